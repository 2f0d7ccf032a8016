# The package against brute-force enumeration on small tie-free data.

set.seed(20240611)
n <- 8
x <- matrix(stats::runif(n * 2), n, 2)
labels <- c(0, 1, 1, 0, 1, 0, 0, 1)
response <- stats::rnorm(n)
w <- matrix(stats::runif(n * n), n, n) + 0.1

# Even k with p > 1 is where an evenly split vote must count one half.
lpo_cases <- list(
  list("classification", FALSE, 1, 1), list("classification", FALSE, 2, 1),
  list("classification", FALSE, 2, 3), list("classification", FALSE, 4, 3),
  list("classification", FALSE, 3, 2), list("classification", FALSE, 3, 5),
  list("classification", TRUE, 2, 3), list("classification", TRUE, 3, 2),
  list("regression", FALSE, 2, 3), list("regression", FALSE, 4, 4),
  list("regression", TRUE, 3, 2), list("regression", TRUE, 1, 5))

test_that("leave-p-out risks equal the enumeration of every split", {
  for (case in lpo_cases) {
    task <- case[[1]]; weighted <- case[[2]]; k <- case[[3]]; p <- case[[4]]
    y <- if (task == "classification") labels else response
    got <- lpo_risk(x, y, k = k, p = p, task = task, weights = if (weighted) w)
    want <- oracle_lpo(x, y, k, p, task, if (weighted) w)
    label <- paste(task, weighted, k, p)
    expect_equal(per_observation(got)[, 1], want$per, tolerance = 1e-12, label = label)
    expect_equal(got$risk, want$risk, tolerance = 1e-12, label = label)
  }
})

test_that("empirical risks equal their definition", {
  for (task in c("classification", "regression")) for (k in c(1, 2, 3, 5)) {
    y <- if (task == "classification") labels else response
    for (wt in c("none", "matrix", "power")) {
      got <- empirical_risk(x, y, k = k, task = task, weights = if (wt == "matrix") w,
                            power = if (wt == "power") 2)
      want <- oracle_empirical(x, y, k, task, if (wt == "matrix") w, if (wt == "power") 2)
      label <- paste(task, wt, k)
      expect_equal(per_observation(got)[, 1], want$per, tolerance = 1e-12, label = label)
      expect_equal(got$risk, want$risk, tolerance = 1e-12, label = label)
    }
  }
})

test_that("the bootstrap risk equals the average over every multiset", {
  xb <- x[1:6, ]
  yb <- c(1, 0, 0, 1, 1, 0)
  got <- bootstrap_risk(xb, yb, k = 1:4, model = "multiset")
  for (k in 1:4) {
    want <- oracle_bootstrap(xb, yb, k)
    expect_equal(per_observation(got)[, k], want$per, tolerance = 1e-11, label = k)
    expect_equal(got$risk[k], want$risk, tolerance = 1e-11, label = k)
  }
})

test_that("knn_index lists neighbours by increasing distance, 1-based", {
  o <- oracle_order(x)
  got <- knn_index(x, 4)
  expect_equal(got$indices, t(sapply(o$nearest, `[`, 1:4)))
  want <- t(sapply(seq_len(n), function(i) o$dist[i, o$nearest[[i]][1:4]]))
  expect_equal(got$distances, unname(want), tolerance = 1e-15)
  expect_identical(knn_index(x, 4, threads = 3), got)
  expect_error(knn_index(x, 4, threads = 0), "knn_index: threads = 0")
})

test_that("exact_votes gives the default's bits where no vote is near a tie, and needs weights", {
  set.seed(5)
  xr <- matrix(stats::runif(80), 40, 2)
  yr <- rep(c(0, 1), 20)
  wr <- matrix(stats::runif(1600), 40, 40) + 0.1
  for (kw in list(list(weights = wr), list(power = 2))) {
    a <- do.call(lpo_risk, c(list(xr, yr, k = 1:6, p = c(1, 4), exact_votes = TRUE), kw))
    b <- do.call(lpo_risk, c(list(xr, yr, k = 1:6, p = c(1, 4)), kw))
    expect_identical(a$risk, b$risk)
    expect_identical(per_observation(a), per_observation(b))
  }
  expect_error(lpo_risk(xr, yr, k = 2, exact_votes = TRUE), "exact_votes")
  expect_error(lpo_risk(xr, yr, k = 2, weights = wr, ties = "tree", exact_votes = TRUE),
               "exact_votes")
})
