# Risks of kNN rules by exact resampling: the R face of the library.

# Codes of the native risk functions (the enum of src/glue.c), by method, task and weighting.
.mirtolan_functions <- list(
  lpo = list(classification = c(none = 0L, matrix = 1L, power = 2L),
             regression = c(none = 3L, matrix = 4L)),
  empirical = list(classification = c(none = 5L, matrix = 6L, power = 7L),
                   regression = c(none = 8L, matrix = 9L, power = 10L)),
  bootstrap = list(classification = c(none = 11L))
)

# Observation-major coordinates (the library's layout) from a matrix, a data frame or a vector.
# R matrices are column-major, so the library gets t(x).
.points <- function(x) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (any(bad))
      stop("x: column(s) ", paste(sQuote(names(x)[bad], FALSE), collapse = ", "),
           " are not numeric", call. = FALSE)
    x <- as.matrix(data.frame(lapply(x, as.double)))
  }
  if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  if (length(dim(x)) != 2L)
    stop("x must be a matrix of n observations by d coordinates", call. = FALSE)
  if (!is.numeric(x) && !is.logical(x)) stop("x must be numeric", call. = FALSE)
  list(x = as.double(t(x)), n = nrow(x), d = ncol(x))
}

# Two classes coded 0/1: a factor's first (used) level is 0; other vectors in sorted order, unless
# `positive` names the value coded 1. Returns list(y, labels = c(value of 0, value of 1)).
.classes <- function(y, n, positive = NULL) {
  if (is.data.frame(y)) {
    if (ncol(y) != 1L) stop("y must be one column", call. = FALSE)
    y <- y[[1L]]
  }
  if (length(y) != n)
    stop(sprintf("y must hold one value per observation (%d), not %d", n, length(y)),
         call. = FALSE)
  if (anyNA(y)) stop(sprintf("y[%d] is NA; class labels must be two distinct values",
                             which(is.na(y))[1L]), call. = FALSE)
  f <- if (is.factor(y)) droplevels(y) else factor(y)
  lv <- levels(f)
  if (length(lv) > 2L)
    stop(sprintf("y has %d distinct values (%s); the classifiers need two classes", length(lv),
                 paste(utils::head(lv, 5L), collapse = ", ")), call. = FALSE)
  if (!is.null(positive)) {
    positive <- as.character(positive)
    if (!positive %in% lv) stop(sprintf("positive = %s is not a value of y", positive),
                                call. = FALSE)
    lv <- c(setdiff(lv, positive), positive)
  }
  if (length(lv) == 1L) lv <- c(lv, NA)
  list(y = as.double(as.character(f) == lv[2L] & !is.na(lv[2L])), labels = lv)
}

.responses <- function(y, n) {
  if (is.data.frame(y)) y <- y[[1L]]
  if (!is.numeric(y)) stop("y must be numeric for regression", call. = FALSE)
  if (length(y) != n)
    stop(sprintf("y must hold one value per observation (%d), not %d", n, length(y)),
         call. = FALSE)
  as.double(y)
}

.integers <- function(v, name) {
  if (!is.numeric(v) || length(v) == 0L || anyNA(v) || any(v != trunc(v)))
    stop(name, " must be whole numbers", call. = FALSE)
  if (any(abs(v) > .Machine$integer.max)) stop(name, " does not fit in a C int", call. = FALSE)
  as.integer(v)
}

# The weighted classifiers count, per observation and test-set rank, the (k - 1)-subsets of the
# nearer neighbours: about choose(k + p - 2, k - 1) per rank when the neighbours hold both classes,
# choose(k + p - 1, k) over the p ranks. The library refuses a pair whose choose(k + p - 2, k - 1)
# exceeds 2^40; above getOption("mirtolan.cost_warning", 1e9) subsets in all this warns first.
.warn_cost <- function(n, ks, ps) {
  keep <- ks >= 2
  ks <- ks[keep]
  ps <- ps[keep]
  if (!length(ks) || any(choose(ks + ps - 2, ks - 1) > 2^40)) return(invisible(NULL))
  each <- choose(ks + ps - 1, ks)
  visits <- n * sum(each)
  if (visits > getOption("mirtolan.cost_warning", 1e9)) {
    at <- which.max(each)
    warning(sprintf(paste0("the weighted vote will count about %.2g neighbour subsets (n = %d ",
                           "observations, choose(k + p - 1, k) = %.3g each for k = %d, p = %d), ",
                           "which may take a long time; a smaller k or p costs far less. ",
                           "Ctrl-C stops the call."),
                    visits, n, each[at], ks[at], ps[at]), call. = FALSE)
  }
  invisible(NULL)
}

.run <- function(method, x, y, k, p, task, weights, power, epsilon, positive) {
  task <- match.arg(task, c("classification", "regression"))
  pts <- .points(x)
  n <- pts$n
  if (task == "classification") {
    cl <- .classes(y, n, positive)
    yy <- cl$y
    labels <- cl$labels
  } else {
    yy <- .responses(y, n)
    labels <- NULL
  }
  if (!is.null(weights) && !is.null(power)) stop("give either weights or power, not both",
                                                 call. = FALSE)
  weighting <- if (!is.null(weights)) "matrix" else if (!is.null(power)) "power" else "none"
  code <- .mirtolan_functions[[method]][[task]][weighting]
  if (is.null(code) || is.na(code))
    stop(sprintf("no %s risk for %s with %s weights", method, task, weighting), call. = FALSE)
  w <- NULL
  if (!is.null(weights)) {
    weights <- as.matrix(weights)
    if (!identical(dim(weights), c(n, n)))
      stop(sprintf("weights must be an n x n matrix (%d x %d)", n, n), call. = FALSE)
    w <- as.double(t(weights)) # row i of the matrix: the weights used to predict observation i
  }
  if (!is.null(power)) power <- as.double(power)[1L]
  ks <- .integers(k, "k")
  ps <- if (method == "lpo") .integers(p, "p") else 0L
  grid <- expand.grid(k = ks, p = ps)
  if (method == "lpo" && task == "classification" && weighting != "none")
    .warn_cost(n, grid$k, grid$p)
  res <- .Call(mt_risk, code, pts$x, yy, w, power, c(n, pts$d), grid$k, grid$p,
               as.double(epsilon))
  out <- if (method == "lpo") data.frame(k = grid$k, p = grid$p, risk = res[[1L]])
         else data.frame(k = grid$k, risk = res[[1L]])
  attr(out, "per_observation") <- res[[2L]]
  attr(out, "labels") <- labels
  attr(out, "method") <- method
  attr(out, "task") <- task
  attr(out, "weighting") <- weighting
  class(out) <- c("mirtolan_risk", "data.frame")
  out
}

#' Exact leave-p-out risk of the kNN rule, in closed form (all choose(n, p) splits, none drawn).
#' x: matrix or data frame, one row per observation. y: two classes (factor, character, logical,
#' numeric) or, with task = "regression", numbers. k, p: vectors; every pair needs k + p <= n.
#' weights: n x n matrix, row i the weights used when observation i is predicted; power:
#' classification weights 1 / distance^trunc(power). Returns a data frame (k, p, risk) of class
#' "mirtolan_risk"; per_observation() gives each observation's expected loss when tested.
lpo_risk <- function(x, y, k = 1:30, p = 10, task = c("classification", "regression"),
                     weights = NULL, power = NULL, positive = NULL) {
  .run("lpo", x, y, k, p, task, weights, power, 0, positive)
}

#' Empirical (resubstitution) risk: every observation predicted from itself and its k - 1 nearest
#' others, 1 <= k <= n - 1. Power weights are 1 / (distance + 0.01)^trunc(power).
empirical_risk <- function(x, y, k = 1:30, task = c("classification", "regression"),
                           weights = NULL, power = NULL, positive = NULL) {
  .run("empirical", x, y, k, NULL, task, weights, power, 0, positive)
}

#' Exact out-of-bag risk of the unweighted kNN classifier when every MULTISET of n draws is
#' equally likely (the one leaving nothing out excluded). This is not the ordinary bootstrap, in
#' which every SEQUENCE of draws is equally likely. epsilon in [0, 1): 0 is exact; a positive
#' value drops the least probable numbers of left-out observations (a value within epsilon, no
#' larger). The risk is the sum of the per-observation contributions.
bootstrap_risk <- function(x, y, k = 1:30, epsilon = 0, positive = NULL) {
  .run("bootstrap", x, y, k, NULL, "classification", NULL, NULL, epsilon, positive)
}

#' Per-observation values of a mirtolan_risk result: an n x nrow(result) matrix, column j for row j.
per_observation <- function(result) attr(result, "per_observation")

#' The k nearest other observations of every observation: list(indices, distances), n x k
#' matrices, indices 1-based row numbers of x, nearest first.
knn_index <- function(x, k) {
  pts <- .points(x)
  res <- .Call(mt_index, pts$x, c(pts$n, pts$d), .integers(k, "k")[1L])
  list(indices = t(res[[1L]]), distances = t(res[[2L]]))
}

#' The k with the smallest risk (the smallest such k on ties) and the whole curve.
select_k <- function(x, y, k = 1:30, method = c("lpo", "empirical", "bootstrap"), ...) {
  method <- match.arg(method)
  fn <- switch(method, lpo = lpo_risk, empirical = empirical_risk, bootstrap = bootstrap_risk)
  curve <- fn(x, y, k = k, ...)
  if (!is.null(curve$p) && length(unique(curve$p)) > 1L)
    stop("select_k takes a single p", call. = FALSE)
  best <- which.min(curve$risk) # the first minimum
  list(k = curve$k[best], risk = curve$risk[best], curve = curve)
}

mirtolan_version <- function() .Call(mt_version)

#' Risk against k, one line per p.
plot.mirtolan_risk <- function(x, y, ..., xlab = "k", ylab = "risk", main = NULL) {
  ps <- if (is.null(x$p)) NA else sort(unique(x$p))
  ks <- sort(unique(x$k))
  risk <- vapply(ps, function(p) {
    rows <- if (is.na(p)) x else x[x$p == p, ]
    rows$risk[match(ks, rows$k)]
  }, numeric(length(ks)))
  if (is.null(main))
    main <- switch(attr(x, "method"), lpo = "Exact leave-p-out risk",
                   empirical = "Empirical risk", bootstrap = "Exact bootstrap risk")
  matplot(ks, risk, type = "b", pch = 20, lty = 1, col = seq_along(ps), xlab = xlab,
          ylab = ylab, main = main, ...)
  if (!all(is.na(ps)))
    legend("topright", legend = paste("p =", ps), col = seq_along(ps), lty = 1, pch = 20)
  invisible(x)
}
