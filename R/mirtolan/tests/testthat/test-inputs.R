# Inputs R users hand over (data frames, factors, matrices) and the errors bad input must raise.

xs <- cbind(a = c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), b = c(0.1, 0.3, 0.2, 1, 0, 0.6, 0.4, 0.9))
y01 <- c(0, 0, 1, 1, 0, 1, 1, 0)
n <- length(y01)

test_that("data frames, factors, characters and logicals give the same risks", {
  ref <- lpo_risk(xs, y01, k = 1:3, p = 2)
  expect_s3_class(ref, "mirtolan_risk")
  expect_s3_class(ref, "data.frame")
  expect_identical(names(ref), c("k", "p", "risk"))
  f <- factor(ifelse(y01 == 1, "yes", "no"))
  for (y in list(f, as.character(f), y01 == 1, as.integer(y01))) {
    got <- lpo_risk(as.data.frame(xs), y, k = 1:3, p = 2)
    expect_identical(got$risk, ref$risk)
  }
  expect_identical(attr(lpo_risk(xs, f, k = 1, p = 1), "labels"), c("no", "yes"))
  # A factor keeps its own level order: the first level is class 0.
  g <- factor(ifelse(y01 == 1, "yes", "no"), levels = c("yes", "no"))
  expect_identical(attr(lpo_risk(xs, g, k = 1, p = 1), "labels"), c("yes", "no"))
  expect_identical(attr(lpo_risk(xs, f, k = 1, p = 1, positive = "no"), "labels"),
                   c("yes", "no"))
})

test_that("the grid is k fastest, then p, with one column of per-observation values per row", {
  r <- lpo_risk(xs, y01, k = 1:3, p = c(1, 4))
  expect_identical(r$k, rep(1:3, 2))
  expect_identical(r$p, rep(c(1L, 4L), each = 3))
  expect_identical(dim(per_observation(r)), c(n, 6L))
  one <- lpo_risk(xs, y01, k = 2, p = 4)
  expect_identical(r$risk[5], one$risk)
  expect_identical(per_observation(r)[, 5], per_observation(one)[, 1])
})

test_that("plot draws one line per p", {
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  expect_invisible(plot(lpo_risk(xs, y01, k = 1:4, p = c(1, 3))))
  grDevices::dev.off()
  expect_gt(file.size(path), 0)
})

test_that("select_k picks the smallest risk, the smallest k on ties", {
  s <- select_k(xs, y01, k = 1:5, method = "empirical")
  expect_identical(s$k, s$curve$k[which(s$curve$risk == min(s$curve$risk))[1]])
})

nan_x <- xs
nan_x[3, 2] <- NaN
na_x <- xs
na_x[2, 1] <- NA
bad <- list(
  "three classes" = list(function() lpo_risk(xs, rep(1:3, length.out = n), k = 1, p = 1),
                         "3 distinct values"),
  "y too short" = list(function() lpo_risk(xs, y01[-1], k = 1, p = 1), "one value per"),
  "y NA" = list(function() lpo_risk(xs, c(NA, y01[-1]), k = 1, p = 1), "NA"),
  "x NaN" = list(function() lpo_risk(nan_x, y01, k = 1, p = 1), "knn_NP_binaire"),
  "x NA" = list(function() empirical_risk(na_x, y01, k = 2), "knn_NP_binaire_emp"),
  "x text column" = list(function() lpo_risk(data.frame(a = letters[1:n]), y01, k = 1, p = 1),
                         "not numeric"),
  "x 3-d" = list(function() lpo_risk(array(0, c(2, 2, 2)), y01, k = 1, p = 1), "matrix"),
  "k zero" = list(function() lpo_risk(xs, y01, k = 0, p = 1), "knn_NP_binaire: k"),
  "k + p above n" = list(function() lpo_risk(xs, y01, k = 5, p = 4), "knn_NP_binaire"),
  "k fraction" = list(function() lpo_risk(xs, y01, k = 1.5, p = 1), "whole numbers"),
  "k = n empirical" = list(function() empirical_risk(xs, y01, k = n), "knn_NP_binaire_emp"),
  "k = n bootstrap" = list(function() bootstrap_risk(xs, y01, k = n), "EBootstrap"),
  "k = n index" = list(function() knn_index(xs, n), "knn_index: k"),
  "epsilon 1" = list(function() bootstrap_risk(xs, y01, k = 1, epsilon = 1), "epsilon"),
  "regression Inf" = list(function() lpo_risk(xs, c(Inf, y01[-1]), k = 1, p = 1,
                                              task = "regression"), "knn_NP_regression"),
  "weights shape" = list(function() lpo_risk(xs, y01, k = 1, p = 1, weights = diag(3)),
                         "n x n"),
  "weights NaN" = list(function() lpo_risk(xs, y01, k = 1, p = 1,
                                           weights = matrix(NaN, n, n)), "knn_Pondere_binaire"),
  "weights and power" = list(function() lpo_risk(xs, y01, k = 1, p = 1, weights = diag(n),
                                                 power = 1), "not both"),
  "one observation" = list(function() knn_index(matrix(1, 1, 2), 1), "knn_index"))

test_that("bad input raises an error with the library's message", {
  for (name in names(bad)) {
    expect_error(bad[[name]][[1]](), bad[[name]][[2]], fixed = TRUE, label = name)
  }
})
