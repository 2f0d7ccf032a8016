# Three classes and the ordinary bootstrap against brute force: every leave-p-out split, every
# sample of the ordinary bootstrap (each count vector with its multinomial probability).

multi_loss <- function(truth, votes) {
  counts <- table(factor(votes, levels = unique(c(truth, votes))))
  top <- names(counts)[counts == max(counts)]
  1 - (as.character(truth) %in% top) / length(top)
}

set.seed(31)
nm <- 8
xm <- matrix(stats::runif(nm * 2), nm, 2)
ym <- c(0, 1, 2, 2, 1, 0, 2, 1)
labels3 <- factor(c("lo", "mid", "hi")[ym + 1], levels = c("lo", "mid", "hi"))

test_that("three classes: leave-p-out and empirical risks equal their enumeration", {
  o <- oracle_order(xm)
  for (k in 1:3) for (p in c(1, 3)) {
    tests <- utils::combn(nm, p)
    total <- numeric(nm)
    count <- numeric(nm)
    for (s in seq_len(ncol(tests))) for (i in tests[, s]) {
      voters <- setdiff(o$nearest[[i]], tests[, s])[seq_len(k)]
      total[i] <- total[i] + multi_loss(ym[i], ym[voters])
      count[i] <- count[i] + 1
    }
    got <- lpo_risk(xm, labels3, k = k, p = p)
    expect_equal(per_observation(got)[, 1], total / count, tolerance = 1e-12)
    expect_equal(got$risk, mean(total / count), tolerance = 1e-12)
    expect_identical(lpo_risk(xm, labels3, k = k, p = p, threads = 2)$risk, got$risk)
    expect_identical(attr(got, "ties"), "row")
  }
  for (k in 1:4) {
    want <- vapply(seq_len(nm), function(i)
      multi_loss(ym[i], ym[c(i, o$nearest[[i]][seq_len(k - 1)])]), 0)
    got <- empirical_risk(xm, labels3, k = k)
    expect_equal(per_observation(got)[, 1], want, tolerance = 1e-12)
    expect_equal(got$risk, mean(want), tolerance = 1e-12)
  }
  expect_identical(attr(lpo_risk(xm, labels3), "labels"), c("lo", "mid", "hi"))
})

# Every count vector c (sum n) of the ordinary bootstrap with its probability n! / prod(c!) / n^n.
ordinary_samples <- function(n) {
  out <- list()
  grow <- function(prefix, left) {
    if (length(prefix) == n - 1) {
      out[[length(out) + 1L]] <<- c(prefix, left)
      return(invisible())
    }
    for (c in 0:left) grow(c(prefix, c), left - c)
  }
  grow(integer(0), n)
  lapply(out, function(c) list(counts = c, prob = exp(lfactorial(n) - sum(lfactorial(c)) -
                                                        n * log(n))))
}

oracle_ordinary <- function(x, y, k, task) {
  o <- oracle_order(x)
  n <- length(y)
  loss <- function(i, voters) if (task == "classification") multi_loss(y[i], y[voters])
                              else (y[i] - mean(y[voters]))^2
  num <- den <- numeric(n)
  for (s in ordinary_samples(n)) for (i in which(s$counts == 0)) {
    voters <- unlist(lapply(o$nearest[[i]], function(j) rep(j, s$counts[j])))[seq_len(k)]
    num[i] <- num[i] + s$prob * loss(i, voters)
    den[i] <- den[i] + s$prob
  }
  per <- num / den
  err1 <- mean(per)
  resub <- lapply(seq_len(n), function(i) c(i, o$nearest[[i]][seq_len(k - 1)]))
  apparent <- mean(vapply(seq_len(n), function(i) loss(i, resub[[i]]), 0))
  if (task == "classification") {
    classes <- sort(unique(y))
    q <- rowMeans(vapply(resub, function(v) {
      counts <- table(factor(y[v], levels = classes))
      (counts == max(counts)) / sum(counts == max(counts))
    }, numeric(length(classes))))
    pc <- as.vector(table(factor(y, levels = classes))) / n
    gamma <- sum(pc * (1 - q))
  } else {
    yhat <- vapply(resub, function(v) mean(y[v]), 0)
    gamma <- mean(outer(y, yhat, function(a, b) (a - b)^2))
  }
  e1 <- min(err1, gamma)
  r <- if (e1 > apparent && gamma > apparent) (e1 - apparent) / (gamma - apparent) else 0
  w <- 0.632 / (1 - 0.368 * r)
  list(per = per, est = c(err1, apparent, gamma, 0.368 * apparent + 0.632 * err1,
                          (1 - w) * apparent + w * e1))
}

test_that("the ordinary bootstrap's five estimates equal the average over every sample", {
  nb <- 6
  xb <- xm[1:nb, ]
  cases <- list(list(y = ym[1:nb], task = "classification"),
                list(y = c(0, 1, 1, 0, 1, 0), task = "classification"),
                list(y = stats::rnorm(nb), task = "regression"))
  for (case in cases) for (k in 1:3) {
    want <- oracle_ordinary(xb, case$y, k, case$task)
    got <- bootstrap_risk(xb, case$y, k = k, task = case$task)
    label <- paste(case$task, length(unique(case$y)), k)
    expect_equal(unlist(got[1, c("risk", "apparent", "no_information", "err632", "err632plus")],
                        use.names = FALSE), want$est, tolerance = 1e-12, label = label)
    expect_equal(per_observation(got)[, 1], want$per, tolerance = 1e-12, label = label)
  }
  # A grid of k is the same as one k at a time, on any number of threads.
  grid <- bootstrap_risk(xb, ym[1:nb], k = 1:4, threads = 2)
  expect_identical(grid$risk[3], bootstrap_risk(xb, ym[1:nb], k = 3)$risk)
  expect_identical(attr(grid, "risk_is"), "mean of per_observation")
})

test_that("binary-only rules refuse three classes by name", {
  refusals <- list(
    list(function() lpo_risk(xm, labels3, weights = matrix(1, nm, nm)),
         "lpo_risk: y has 3 distinct values (lo, mid, hi); the matrix-weighted rules handle two"),
    list(function() empirical_risk(xm, labels3, power = 2), "the power-weighted rules handle"),
    list(function() lpo_risk(xm, labels3, ties = "tree"), 'by row order only: use ties = "row"'),
    list(function() bootstrap_risk(xm, labels3, model = "multiset"),
         "the multiset bootstrap handles two classes only"),
    list(function() bootstrap_risk(xm, labels3, epsilon = 0.1),
         'epsilon applies to model = "multiset"'),
    list(function() bootstrap_risk(xm, ym, model = "multiset", task = "regression"),
         'task must be "classification"'),
    list(function() lpo_risk(xm, labels3, positive = "hi"), "positive applies to two classes"),
    list(function() select_k(xm, labels3, method = "bootstrap", model = "multiset"),
         "handles two classes only"))
  for (r in refusals) expect_error(r[[1]](), r[[2]], fixed = TRUE)
})
