# Inputs R users hand over (data frames, factors, matrices) and the errors bad input must raise.

xs <- cbind(a = c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), b = c(0.1, 0.3, 0.2, 1, 0, 0.6, 0.4, 0.9))
y01 <- c(0, 0, 1, 1, 0, 1, 1, 0)
n <- length(y01)

test_that("data frames, factors, characters and logicals give the same risks", {
  ref <- lpo_risk(xs, y01, k = 1:3, p = 2)
  expect_s3_class(ref, "mirtolan_risk")
  expect_s3_class(ref, "data.frame")
  expect_identical(names(ref), c("k", "p", "risk", "per_observation"))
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
w_na <- matrix(1, n, n)
w_na[2, 7] <- NA
# Each refusal in the caller's terms: the R function, the argument, 1-based rows and columns, NA
# rather than nan, the k and p at fault; never a C name such as knn_NP_binaire or a flat x[i].
bad <- list(
  "three classes, weighted" = list(
    function() lpo_risk(xs, rep(1:3, length.out = n), k = 1, p = 1, power = 1),
    "lpo_risk: y has 3 distinct values (1, 2, 3); the power-weighted rules handle two classes"),
  "one class" = list(function() lpo_risk(xs, rep("a", n)),
                     "lpo_risk: y has a single class ('a'); the classifier needs two classes"),
  "one class of a factor with two levels" = list(
    function() empirical_risk(xs, factor(rep("a", n), levels = c("a", "b"))), "single class"),
  "y too short" = list(function() lpo_risk(xs, y01[-1], k = 1, p = 1), "one value per"),
  "y NA" = list(function() lpo_risk(xs, c(y01[1], NA, y01[-(1:2)]), k = 1, p = 1),
                "lpo_risk: y has a missing class label (NA) at position 2"),
  "x NaN" = list(function() lpo_risk(nan_x, y01, k = 1, p = 1),
                 "lpo_risk: x has NaN in row 3, column 'b'"),
  "x NA" = list(function() empirical_risk(na_x, y01, k = 2),
                "empirical_risk: x has NA in row 2, column 'a'"),
  "x Inf, no names" = list(function() bootstrap_risk(matrix(c(1:7, Inf), n), y01),
                           "bootstrap_risk: x has Inf in row 8, column 1"),
  "x text column" = list(function() lpo_risk(data.frame(a = letters[1:n]), y01, k = 1, p = 1),
                         "x: column 'a' is not numeric"),
  "x 3-d" = list(function() lpo_risk(array(0, c(2, 2, 2)), y01, k = 1, p = 1), "matrix"),
  "x one row" = list(function() lpo_risk(matrix(1, 1, 2), 1), "x has 1 observation"),
  "k zero" = list(function() lpo_risk(xs, y01, k = 0, p = 1), "lpo_risk: k = 0 must be"),
  "k + p above n, one cell" = list(function() lpo_risk(xs, y01, k = 5, p = 4),
                                   "lpo_risk: k = 5 with p = 4 needs k + p <= n = 8"),
  "k + p above n in a grid" = list(function() lpo_risk(xs, y01, k = 1:5, p = c(1, 4)),
                                   "k = 5 with p = 4 (grid cell k[5], p[2]) needs k + p <= n"),
  "k fraction" = list(function() lpo_risk(xs, y01, k = c(1, 1.5), p = 1),
                      "lpo_risk: k[2] = 1.5 must be a whole number"),
  "k NA" = list(function() lpo_risk(xs, y01, k = c(1, NA)), "lpo_risk: k[2] is NA"),
  "k = n empirical" = list(function() empirical_risk(xs, y01, k = n),
                           "empirical_risk: k = 8 must be at most n - 1 = 7"),
  "k = n bootstrap" = list(function() bootstrap_risk(xs, y01, k = n, model = "multiset"),
                           "bootstrap_risk: k = 8"),
  "k = n index" = list(function() knn_index(xs, n), "knn_index: k = 8 must be between 1"),
  "k vector index" = list(function() knn_index(xs, 1:2),
                          "knn_index: k must be a single whole number, not a vector of length 2"),
  "k above n ordinary bootstrap" = list(
    function() bootstrap_risk(xs, y01, k = c(1, n + 1)),
    "bootstrap_risk: k = 9 (k[2]) must be between 1 and n = 8"),
  "epsilon 1" = list(function() bootstrap_risk(xs, y01, k = 1, epsilon = 1, model = "multiset"),
                     "bootstrap_risk: epsilon"),
  "epsilon vector" = list(function() bootstrap_risk(xs, y01, epsilon = c(0, 0.1)),
                          "epsilon must be a single number"),
  "power vector" = list(function() lpo_risk(xs, y01, power = 1:2), "power must be a single"),
  "power fraction" = list(function() empirical_risk(xs, y01, power = 1.5),
                          "empirical_risk: power = 1.5 must be a whole number"),
  "threads vector" = list(function() lpo_risk(xs, y01, threads = c(1, 2)),
                          "threads must be a single whole number"),
  "threads with ties tree" = list(function() lpo_risk(xs, y01, threads = 2, ties = "tree"),
                                  'lpo_risk: threads = 2 needs ties = "row"'),
  "observations with ties tree" = list(
    function() lpo_risk(xs, y01, observations = 1:4, ties = "tree"), "observations needs ties"),
  "ties misspelt" = list(function() lpo_risk(xs, y01, ties = "rows"), "'arg' should be one of"),
  "threads above 1024" = list(function() lpo_risk(xs, y01, threads = 2000),
                              "lpo_risk: threads = 2000 must be at most 1024"),
  "formula without predictors" = list(function() lpo_risk(y ~ 1, data = data.frame(y = y01)),
                                      "lpo_risk: x has no columns"),
  "observations not consecutive" = list(function() lpo_risk(xs, y01, observations = c(1, 3)),
                                        "observations must be consecutive row numbers"),
  "observations past n" = list(function() lpo_risk(xs, y01, observations = 5:9),
                               "within 1 ... 8"),
  "positive vector" = list(function() lpo_risk(xs, y01, positive = c(0, 1)), "positive must"),
  "misspelt argument" = list(function() lpo_risk(xs, y01, K = 3), "lpo_risk: unused argument K"),
  "regression Inf" = list(function() lpo_risk(xs, c(Inf, y01[-1]), k = 1, p = 1,
                                              task = "regression"),
                          "lpo_risk: y has Inf at position 1"),
  "regression NA" = list(function() empirical_risk(xs, c(y01[-1], NA), task = "regression"),
                         "empirical_risk: y has NA at position 8"),
  "weights shape" = list(function() lpo_risk(xs, y01, k = 1, p = 1, weights = diag(3)),
                         "n x n"),
  "weights NA" = list(function() lpo_risk(xs, y01, k = 1, p = 1, weights = w_na),
                      "lpo_risk: weights[2, 7] is NA (row 2: the weights used to predict"),
  "weights and power" = list(function() lpo_risk(xs, y01, k = 1, p = 1, weights = diag(n),
                                                 power = 1), "not both"),
  "formula with a factor predictor" = list(
    function() lpo_risk(y ~ ., data = data.frame(a = xs[, 1], f = factor(y01), y = y01)),
    "lpo_risk: x: column 'f' is not numeric"),
  "one observation" = list(function() knn_index(matrix(1, 1, 2), 1), "knn_index: x has 1"))

test_that("bad input raises an error in the caller's terms", {
  for (name in names(bad)) {
    msg <- tryCatch({
      bad[[name]][[1]]()
      "no error"
    }, error = conditionMessage)
    expect_true(grepl(bad[[name]][[2]], msg, fixed = TRUE), label = paste(name, ":", msg))
    expect_false(grepl("knn_[A-Z]|EBootstrap|nan|\\b[xw]\\[[0-9]+\\]", msg),
                 label = paste(name, msg))
  }
})

test_that("a refusal the library words itself comes back in R's terms", {
  # The weighted classifier's cost cap is the library's own check: the message names the call.
  msg <- tryCatch(lpo_risk(matrix(seq_len(120), 120), rep(0:1, 60), k = 20, p = 50,
                           weights = matrix(1, 120, 120)), error = conditionMessage)
  expect_match(msg, "^lpo_risk: ")
  expect_false(grepl("knn_Pondere_binaire", msg, fixed = TRUE))
  # The translation itself: flat indices as 1-based rows and columns, nan as NA, the pair named.
  expect_identical(
    mirtolan:::.translate("knn_NP_binaire: x[7] = nan (observation 2, coordinate 1) is not finite",
               "lpo_risk", 4L, 3L, k = 2, p = 3),
    "lpo_risk: x[row 3, column 2] = NA is not finite (at k = 2, p = 3)")
  expect_identical(mirtolan:::.translate("knn_Pondere_binaire: w[9] is NaN", "lpo_risk", 4L, 3L),
                   "lpo_risk: weights[3, 2] is NaN")
})
