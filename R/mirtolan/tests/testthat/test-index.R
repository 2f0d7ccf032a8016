# The neighbour index (knn_index_build), the tolerance form of the grid (lpo_risk(tol = )) with its
# exact sums (combine_sums), and what the index refuses: the same bits as the calls on x, checks
# in the caller's terms, and no crash on an index that no longer exists.

set.seed(11)
n <- 90L
xs <- matrix(stats::runif(n * 2), n, 2)              # no tied distances
xt <- matrix(sample(0:5, n * 2, replace = TRUE), n, 2) # a lattice: many tied distances
two <- as.double(xs[, 1] + stats::rnorm(n, sd = 0.3) > 0.5)
three <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
resp <- xs[, 2] - xs[, 1]^2 + stats::rnorm(n, sd = 0.1)
ks <- c(1, 4, 7)
ps <- c(1, 9)

cases <- list(two = list(x = xs, y = two, task = "classification", tol = 1e-12),
              three_tied = list(x = xt, y = three, task = "classification", tol = 1e-9),
              regression_tied = list(x = xt, y = resp, task = "regression", tol = 0))

test_that("lpo_risk on an index gives the bits of lpo_risk on x, with and without tol", {
  for (name in names(cases)) {
    case <- cases[[name]]
    ix <- knn_index_build(case$x, threads = 2)
    for (run in list(list(), list(observations = 17:70, threads = 3), list(observations = 90))) {
      for (tol in list(NULL, case$tol)) {
        args <- c(list(y = case$y, k = ks, p = ps, task = case$task, tol = tol), run)
        one <- do.call(lpo_risk, c(list(case$x), args))
        on <- do.call(lpo_risk, c(list(ix), args))
        label <- paste(name, paste(names(run), collapse = ","), is.null(tol))
        expect_identical(on$risk, one$risk, label = label)
        expect_identical(per_observation(on), per_observation(one), label = label)
        expect_identical(attr(on, "observations"), attr(one, "observations"), label = label)
        expect_identical(on$sums, one$sums, label = label)
        expect_identical(attr(on, "depth"), attr(one, "depth"), label = label)
      }
    }
    # The grid without tol is the one lpo_risk always had.
    expect_identical(lpo_risk(ix, case$y, k = ks, p = ps, task = case$task)$risk,
                     lpo_risk(case$x, case$y, k = ks, p = ps, task = case$task, ties = "row")$risk)
  }
})

test_that("tol = 0 keeps the grid's values; tol > 0 stays within tol below every split's mean", {
  exact <- lpo_risk(xs, two, k = ks, p = ps)
  zero <- lpo_risk(xs, two, k = ks, p = ps, tol = 0)
  expect_identical(per_observation(zero), per_observation(exact))
  expect_equal(zero$risk, exact$risk, tolerance = 1e-15)
  expect_identical(attr(zero, "depth"), as.integer(max(ks) + max(ps) - 1))
  expect_identical(attr(zero, "tol"), 0)
  # Brute force on a small sample: every test set of p observations.
  small <- xs[1:9, ]
  y9 <- c(0, 1, 1, 0, 1, 0, 0, 1, 1)
  for (tol in c(0, 0.02, 0.3)) for (kp in list(c(1, 4), c(2, 3), c(3, 5))) {
    got <- lpo_risk(small, y9, k = kp[1], p = kp[2], tol = tol)
    want <- oracle_lpo(small, y9, kp[1], kp[2])
    gap <- want$per - per_observation(got)[, 1]
    label <- paste(tol, kp[1], kp[2])
    expect_true(all(gap >= -1e-12 & gap <= tol + 1e-12), label = label)
    expect_lte(attr(got, "depth"), kp[1] + kp[2] - 1L)
  }
  # A tolerance that cuts: fewer ranks are searched.
  far <- lpo_risk(xs, two, k = 3, p = 60, tol = 1e-6)
  expect_lt(attr(far, "depth"), 3L + 60L - 1L)
  expect_output(print(far), "tol = 1e-06: .*depth searched")
})

test_that("the exact sums of any split into ranges combine to the one-call bits", {
  whole <- lpo_risk(xs, two, k = ks, p = ps, tol = 1e-12)
  ix <- knn_index_build(xs)
  splits <- list(list(1:30, 31:31, 32:90), list(1:89, 90), list(c(1:45), 46:90))
  for (split in splits) {
    # Some ranges through the index, some on x, on other thread counts.
    parts <- lapply(seq_along(split), function(j) {
      if (j %% 2L == 1L) lpo_risk(ix, two, k = ks, p = ps, tol = 1e-12, observations = split[[j]])
      else lpo_risk(xs, two, k = ks, p = ps, tol = 1e-12, observations = split[[j]], threads = 2)
    })
    expect_identical(combine_sums(parts), whole$risk)
    expect_identical(combine_sums(rev(parts)), whole$risk)
    # The sums alone, as a job would ship them, with n given.
    expect_identical(combine_sums(lapply(parts, function(r) r$sums), n = n), whole$risk)
  }
  expect_identical(combine_sums(whole), whole$risk)
  # A subset of the rows keeps its sums: the combined risks of the rows kept.
  low <- lpo_risk(xs, two, k = ks, p = ps, tol = 1e-12, observations = 1:50)
  high <- lpo_risk(xs, two, k = ks, p = ps, tol = 1e-12, observations = 51:90)
  pick <- whole$p == 9
  expect_identical(combine_sums(list(low[pick, ], high[pick, ])), whole$risk[pick])
  # Three classes (the multi-class rule) split the same way.
  all3 <- lpo_risk(xt, three, k = ks, p = ps, tol = 1e-9)
  expect_identical(combine_sums(list(lpo_risk(xt, three, k = ks, p = ps, tol = 1e-9,
                                              observations = 1:20),
                                     lpo_risk(xt, three, k = ks, p = ps, tol = 1e-9,
                                              observations = 21:90))), all3$risk)
  # Each 64-bit word is two whole doubles: low halves 0 ... 2^32 - 1, high halves signed.
  lo <- whole$sums[, seq(1, 140, 2)]
  hi <- whole$sums[, seq(2, 140, 2)]
  expect_true(all(lo >= 0 & lo < 2^32 & lo == round(lo)))
  expect_true(all(hi >= -2^31 & hi < 2^31 & hi == round(hi)))
  # Words are added as signed 64-bit integers: the sums negated word by word (-v as two halves,
  # with the borrow) cancel, and twice the sums round to twice the risks (doubling is exact).
  s <- unclass(whole$sums)
  neg <- s
  borrow <- lo > 0
  neg[, seq(1, 140, 2)] <- ifelse(borrow, 2^32 - lo, 0)
  neg[, seq(2, 140, 2)] <- ifelse(borrow, -hi - 1, -hi)
  expect_true(any(neg[, seq(2, 140, 2)] < 0))
  expect_identical(combine_sums(list(s, neg), n = n), rep(0, nrow(s)))
  expect_identical(combine_sums(list(s, neg, s, s), n = n), 2 * whole$risk)
})

test_that("combine_sums refuses parts that cannot be one call's", {
  a <- lpo_risk(xs, two, k = ks, p = ps, tol = 0, observations = 1:50)
  b <- lpo_risk(xs, two, k = ks, p = ps, tol = 0, observations = 40:90)
  c <- lpo_risk(xs, two, k = ks, p = 1, tol = 0, observations = 51:90)
  bad <- a$sums
  bad[2, 3] <- 0.5
  refusals <- list(
    list(function() combine_sums(list(a, b)), "both hold observation 40"),
    list(function() combine_sums(list(a, c)), "parts\\[\\[2\\]\\] has other k and p"),
    list(function() combine_sums(list(a, lpo_risk(xs, two, k = ks, p = ps, tol = 1e-9,
                                                  observations = 51:90))),
         "parts\\[\\[2\\]\\] has another tol, task or labels .*tol = 1e-09, not 0"),
    list(function() combine_sums(list(lpo_risk(xs, two, k = 1))), "holds no exact sums"),
    list(function() combine_sums(list(a$sums)), "n, the number of observations"),
    list(function() combine_sums(list(bad), n = n), "parts\\[\\[1\\]\\] does not hold exact sums"),
    list(function() combine_sums(list(a, "x")), "parts\\[\\[2\\]\\] is neither"),
    list(function() combine_sums(list()), "parts must be a list"),
    list(function() combine_sums(list(a$sums[, 1:10]), n = n), "140 columns"))
  for (r in refusals) expect_error(r[[1]](), paste0("^combine_sums: .*", r[[2]]))
})

test_that("bootstrap_risk, knn_index and select_k on an index give the bits on x", {
  for (name in names(cases)) {
    case <- cases[[name]]
    ix <- knn_index_build(case$x)
    for (threads in list(NULL, 3)) {
      one <- bootstrap_risk(case$x, case$y, k = c(5, 1, 12, 5), task = case$task,
                            threads = threads)
      on <- bootstrap_risk(ix, case$y, k = c(5, 1, 12, 5), task = case$task, threads = threads)
      for (col in c("risk", "apparent", "no_information", "err632", "err632plus"))
        expect_identical(on[[col]], one[[col]], label = paste(name, col))
      expect_identical(per_observation(on), per_observation(one))
    }
    s <- select_k(ix, case$y, p = 3, task = case$task)
    expect_identical(s[1:2], select_k(case$x, case$y, p = 3, task = case$task)[1:2])
    b <- select_k(ix, case$y, k = 1:6, method = "bootstrap", task = case$task)
    expect_identical(b$curve$risk, select_k(case$x, case$y, k = 1:6, method = "bootstrap",
                                            task = case$task)$curve$risk)
  }
  # Neighbours: untied data give knn_index's lists; tied data are ranked by row.
  ix <- knn_index_build(xs, threads = 2)
  expect_identical(knn_index(ix, 5), knn_index(xs, 5))
  expect_identical(knn_index(ix, 5, observations = 20:29, threads = 2),
                   lapply(knn_index(xs, 5), function(m) m[20:29, ]))
  tied <- knn_index(knn_index_build(xt), 6)
  o <- oracle_order(xt)
  expect_identical(tied$indices, t(vapply(o$nearest, function(v) as.integer(v[1:6]), integer(6))))
  expect_equal(tied$distances, unname(t(vapply(seq_len(n), function(i)
    o$dist[i, o$nearest[[i]][1:6]], numeric(6)))), tolerance = 1e-15)
})

test_that("an index that no longer exists is refused, never read", {
  ix <- knn_index_build(xs)
  path <- tempfile(fileext = ".rds")
  saveRDS(ix, path)
  restored <- readRDS(path)
  copied <- unserialize(serialize(ix, NULL))
  forged <- structure(list(pointer = 1, n = n, d = 2L), class = "mirtolan_index")
  uses <- list(lpo_risk = function(i) lpo_risk(i, two, k = 3),
               bootstrap_risk = function(i) bootstrap_risk(i, two),
               knn_index = function(i) knn_index(i, 2),
               select_k = function(i) select_k(i, two))
  for (dead in list(restored, copied, forged))
    for (fn in names(uses))
      expect_error(uses[[fn]](dead), paste0("^", fn, ": the index is no longer valid: .*",
                                            "knn_index_build\\(x\\)"))
  expect_output(print(restored), "no longer valid")
  expect_output(print(ix), "90 observations x 2 coordinates")
  # A copy of the object shares the handle: freeing one frees both; freeing twice is harmless.
  same <- ix
  knn_index_free(ix)
  knn_index_free(ix)
  expect_error(lpo_risk(same, two), "^lpo_risk: the index is no longer valid")
  expect_error(knn_index_free(list()), "^knn_index_free: index must be")
  # Collected indexes are released by their finaliser (and a freed one is not freed again).
  for (i in 1:50) knn_index_build(xs)
  rm(ix, same)
  expect_silent(invisible(gc()))
})

test_that("the index and tol refuse what they do not serve, in the caller's terms", {
  ix <- knn_index_build(xs)
  refusals <- list(
    list(function() lpo_risk(ix, two[-1]), "^lpo_risk: y must hold one value per observation \\(90\\), not 89"),
    list(function() bootstrap_risk(ix, resp[1:10], task = "regression"),
         "^bootstrap_risk: y must hold one value per observation \\(90\\), not 10"),
    list(function() lpo_risk(ix, two, weights = diag(n)), "^lpo_risk: weights needs the data"),
    list(function() lpo_risk(ix, two, power = 2), "^lpo_risk: power needs the data"),
    list(function() lpo_risk(ix, two, ties = "tree"), "^lpo_risk: the index ranks equidistant"),
    list(function() lpo_risk(ix, two, spam = 1), "^lpo_risk: unused argument spam"),
    list(function() lpo_risk(ix, two, k = 90), "^lpo_risk: k = 90 with p = 1 needs k \\+ p <= n = 90"),
    list(function() lpo_risk(ix, two, observations = 80:95), "^lpo_risk: observations must be"),
    list(function() bootstrap_risk(ix, two, model = "multiset"),
         "^bootstrap_risk: model = \"multiset\" has no index form"),
    list(function() bootstrap_risk(ix, two, epsilon = 0.1), "^bootstrap_risk: epsilon applies"),
    list(function() bootstrap_risk(ix, two, k = 91), "^bootstrap_risk: k = 91 must be between 1 and n = 90"),
    list(function() knn_index(ix, 90), "^knn_index: k = 90 must be between 1 and n - 1 = 89"),
    list(function() knn_index(ix, 2, observations = 0:3), "^knn_index: observations must be"),
    list(function() empirical_risk(ix, two), "^empirical_risk: the index serves"),
    list(function() select_k(ix, two, method = "empirical"), "^select_k: method = \"empirical\""),
    list(function() knn_index_build(rbind(xs, c(NA, 1))), "^knn_index_build: x has NA in row 91"),
    list(function() knn_index_build(xs, threads = 0), "^knn_index_build: threads = 0"),
    list(function() lpo_risk(xs, two, tol = 1), "^lpo_risk: tol = 1 must be at least 0 and below 1"),
    list(function() lpo_risk(ix, two, tol = NaN), "^lpo_risk: tol = NaN must be a number"),
    list(function() lpo_risk(xs, two, tol = c(0, 1)), "^lpo_risk: tol must be a single number"),
    list(function() lpo_risk(xs, resp, task = "regression", tol = 1e-9),
         "^lpo_risk: tol = 1e-09: regression takes tol = 0 only"),
    list(function() lpo_risk(xs, two, tol = 0, ties = "tree"), "^lpo_risk: tol needs ties = \"row\""),
    list(function() lpo_risk(xs, two, tol = 0, power = 2), "^lpo_risk: tol applies to the unweighted"))
  for (r in refusals) expect_error(r[[1]](), r[[2]])
})
