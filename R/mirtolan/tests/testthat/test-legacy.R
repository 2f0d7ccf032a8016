# Every one of the thirteen legacy exports called through .C on the CMake-built libmirtolan.so, as
# a legacy host does, against the package on the same data: the same bits (lpo_risk reaches the
# exports with ties = "tree"; its default, the grid function, is checked against them too).

legacy_library <- function() {
  path <- Sys.getenv("MIRTOLAN_LIBRARY", "")
  if (!nzchar(path)) path <- normalizePath(file.path("..", "..", "..", "..", "build",
                                                     "libmirtolan.so"), mustWork = FALSE)
  if (!file.exists(path)) {
    if (nzchar(Sys.getenv("MIRTOLAN_REQUIRE_LIBRARY")))
      stop("libmirtolan.so not found at ", path, " (set MIRTOLAN_LIBRARY)")
    skip(paste("libmirtolan.so not found at", path))
  }
  path
}

set.seed(99)
n <- 120L
d <- 3L
x <- matrix(stats::rnorm(n * d), n, d)
cls <- as.double(x[, 1] + 0.5 * stats::rnorm(n) > 0)
resp <- x[, 2] - x[, 3]^2 + stats::rnorm(n)
w <- matrix(stats::runif(n * n), n, n)
xt <- as.double(t(x)) # observation-major, as the library reads
wt <- as.double(t(w)) # row i: the weights used when observation i is predicted
power <- 2 # a whole number: the package refuses a fraction the exports would truncate
k <- 7L
p <- 12L

nb <- 30L
dll <- NULL
legacy_n <- function(name, size, ...) {
  out <- .C(name, ..., risk = double(1), errors = double(size), PACKAGE = dll[["name"]])
  list(risk = out$risk, errors = out$errors)
}
legacy <- function(name, ...) legacy_n(name, n, ...)

test_that("the thirteen exports through .C give the package's bits", {
  path <- legacy_library()
  dll <<- dyn.load(path)
  on.exit(dyn.unload(path))
  cases <- list(
    knn_NP_binaire = list(lpo_risk(x, cls, k = k, p = p, ties = "tree"),
                          legacy("knn_NP_binaire", xt, cls, n, d, k, p)),
    knn_Pondere_binaire = list(lpo_risk(x, cls, k = k, p = p, ties = "tree", weights = w),
                               legacy("knn_Pondere_binaire", xt, cls, wt, n, d, k, p)),
    knn_Puissance_binaire = list(lpo_risk(x, cls, k = k, p = p, ties = "tree", power = power),
                                 legacy("knn_Puissance_binaire", xt, cls, power, n, d, k, p)),
    knn_NP_regression = list(lpo_risk(x, resp, k = k, p = p, ties = "tree", task = "regression"),
                             legacy("knn_NP_regression", xt, resp, n, d, k, p)),
    knn_P_regression = list(lpo_risk(x, resp, k = k, p = p, ties = "tree", task = "regression", weights = w / k),
                            legacy("knn_P_regression", xt, resp, as.double(t(w / k)), n, d, k, p)),
    knn_NP_binaire_emp = list(empirical_risk(x, cls, k = k),
                              legacy("knn_NP_binaire_emp", xt, cls, n, d, k)),
    knn_Pondere_binaire_emp = list(empirical_risk(x, cls, k = k, weights = w),
                                   legacy("knn_Pondere_binaire_emp", xt, cls, wt, n, d, k)),
    knn_Puissance_binaire_emp = list(empirical_risk(x, cls, k = k, power = power),
                                     legacy("knn_Puissance_binaire_emp", xt, cls, power, n, d, k)),
    knn_NP_regression_emp = list(empirical_risk(x, resp, k = k, task = "regression"),
                                 legacy("knn_NP_regression_emp", xt, resp, n, d, k)),
    knn_P_regression_emp = list(empirical_risk(x, resp, k = k, task = "regression", weights = w),
                                legacy("knn_P_regression_emp", xt, resp, wt, n, d, k)),
    knn_Puissance_regression_emp = list(
      empirical_risk(x, resp, k = k, task = "regression", power = power),
      legacy("knn_Puissance_regression_emp", xt, resp, power, n, d, k)),
    # The exact bootstrap costs far more per observation: its first nb rows only. A positive
    # epsilon goes through EBootstrap itself (epsilon = 0 through the reordered exact sum, below).
    EBootstrap = list(bootstrap_risk(x[1:nb, ], cls[1:nb], k = k, model = "multiset",
                                     epsilon = 1e-9),
                      legacy_n("EBootstrap", nb, as.double(t(x[1:nb, ])), cls[1:nb], nb, d, k,
                               1e-9)))
  for (name in names(cases)) {
    got <- cases[[name]][[1]]
    raw <- cases[[name]][[2]]
    expect_identical(got$risk, raw$risk, label = name)
    expect_identical(per_observation(got)[, 1], raw$errors, label = name)
  }
  # lpo_risk's default, the grid function with ties by row: on these tie-free data the exports'
  # bits for the classifiers and the weighted regression (unweighted regression agrees to 1e-12).
  by_row <- list(knn_NP_binaire = lpo_risk(x, cls, k = k, p = p),
                 knn_Pondere_binaire = lpo_risk(x, cls, k = k, p = p, weights = w),
                 knn_Puissance_binaire = lpo_risk(x, cls, k = k, p = p, power = power),
                 knn_P_regression = lpo_risk(x, resp, k = k, p = p, task = "regression",
                                             weights = w / k))
  for (name in names(by_row)) {
    raw <- cases[[name]][[2]]
    expect_identical(by_row[[name]]$risk, raw$risk, label = paste(name, "by row"))
    expect_identical(per_observation(by_row[[name]])[, 1], raw$errors, label = name)
  }
  expect_equal(lpo_risk(x, resp, k = k, p = p, task = "regression")$risk,
               cases$knn_NP_regression[[2]]$risk, tolerance = 1e-12)
  # The multiset bootstrap with epsilon = 0 is the library's reordered exact sum, within 1e-12 of
  # EBootstrap's (which rounds its log-factorials to double).
  exact <- bootstrap_risk(x[1:nb, ], cls[1:nb], k = k, model = "multiset")
  raw <- legacy_n("EBootstrap", nb, as.double(t(x[1:nb, ])), cls[1:nb], nb, d, k, 0)
  expect_equal(exact$risk, raw$risk, tolerance = 1e-12)
  expect_equal(per_observation(exact)[, 1], raw$errors, tolerance = 1e-12)
  expect_false(identical(per_observation(exact)[, 1], raw$errors)) # not EBootstrap's own bits
  # The thirteenth: the neighbour index, 1-based numbers observation-major.
  raw <- .C("knn_index", xt, n, d, k, indices = integer(n * k), distances = double(n * k),
            PACKAGE = dll[["name"]])
  got <- knn_index(x, k)
  expect_identical(as.integer(t(got$indices)), raw$indices)
  expect_identical(as.double(t(got$distances)), raw$distances)
  # The status function: a refused call leaves status 1 for the thread.
  bad <- .C("knn_index", xt, n, d, n, integer(1), double(1), PACKAGE = dll[["name"]])
  expect_identical(.C("mirtolan_status", status = integer(1), PACKAGE = dll[["name"]])$status, 1L)
})
