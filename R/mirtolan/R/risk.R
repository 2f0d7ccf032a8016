# Risks of kNN rules by exact resampling: the R face of the library.

# Codes of the native risk functions (the enum of src/glue.c), by method, task and weighting.
.mirtolan_functions <- list(
  lpo = list(classification = c(none = 0L, matrix = 1L, power = 2L),
             regression = c(none = 3L, matrix = 4L)),
  empirical = list(classification = c(none = 5L, matrix = 6L, power = 7L),
                   regression = c(none = 8L, matrix = 9L, power = 10L)),
  bootstrap = list(classification = c(none = 11L))
)

# The grid functions' rules (MIRTOLAN_GRID_* of the header): NP_BINAIRE, NP_REGRESSION and
# NP_MULTICLASS (the unweighted classifier with any number of classes, used for three or more)
# for mirtolan_lpo_grid; PONDERE_BINAIRE, PUISSANCE_BINAIRE, P_REGRESSION for
# mirtolan_lpo_grid_weighted.
.mirtolan_grid_rules <- list(classification = c(none = 0L, matrix = 2L, power = 3L),
                             regression = c(none = 1L, matrix = 4L),
                             multiclass = c(none = 5L),
                             exact = c(matrix = 6L, power = 7L))

# What per_observation() holds and how the risk follows from it, by method and task.
.meanings <- list(
  lpo = list(classification = c("probability of misclassification when in the test set",
                                "mean of per_observation"),
             regression = c("expected squared error when in the test set",
                            "mean of per_observation")),
  empirical = list(classification = c("share of the vote against the observation's class",
                                      paste("share of per_observation above 1/2, exactly 1/2",
                                            "counting one half")),
                   regression = c("squared residual", "mean of per_observation")),
  bootstrap = list(classification = c("contribution to the risk", "sum of per_observation"))
)
.ordinary_meanings <- list(
  classification = c("expected loss when not drawn in the sample", "mean of per_observation"),
  regression = c("expected squared error when not drawn in the sample", "mean of per_observation"))
# With three classes or more the loss of a vote is 1 - [the true class is among the classes with
# the most votes] / (their number).
.multiclass_meanings <- list(
  lpo = c(paste("expected loss when in the test set (a tie of t classes including the true one",
                "costs 1 - 1/t)"), "mean of per_observation"),
  empirical = c("loss (a tie of t classes including the true one costs 1 - 1/t)",
                "mean of per_observation"))

.fail <- function(fn, ...) stop(paste0(fn, ": ", ...), call. = FALSE)

# Arguments that `...` caught: a misspelt name must not pass silently.
.no_extra <- function(fn, dots) {
  if (length(dots)) {
    nm <- names(dots)
    if (is.null(nm)) nm <- rep("", length(dots))
    shown <- ifelse(nzchar(nm), nm, vapply(dots, function(v) deparse(v)[1L], ""))
    .fail(fn, "unused argument", if (length(dots) > 1L) "s", " ",
          paste(shown, collapse = ", "))
  }
}

# How a non-finite double reads to an R user: NA, NaN, Inf or -Inf.
.shown <- function(v) {
  if (is.na(v) && !is.nan(v)) "NA" else format(v)
}

# Observation-major coordinates (the library's layout) from a matrix, a data frame or a vector,
# every value finite. R matrices are column-major, so the library gets t(x).
.points <- function(x, fn) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (any(bad))
      .fail(fn, "x: column", if (sum(bad) > 1L) "s", " ",
            paste(sQuote(names(x)[bad], FALSE), collapse = ", "),
            if (sum(bad) > 1L) " are" else " is", " not numeric")
    x <- as.matrix(data.frame(lapply(x, as.double), check.names = FALSE))
  }
  if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  if (length(dim(x)) != 2L)
    .fail(fn, "x must be a matrix of n observations by d coordinates, not a ",
          length(dim(x)), "-d array")
  if (!is.numeric(x) && !is.logical(x)) .fail(fn, "x must be numeric, not ", typeof(x))
  storage.mode(x) <- "double"
  if (ncol(x) == 0L) .fail(fn, "x has no columns; each observation needs at least one coordinate")
  bad <- which(!is.finite(x), arr.ind = TRUE)
  if (length(bad)) {
    i <- bad[1L, 1L]
    j <- bad[1L, 2L]
    col <- if (!is.null(colnames(x)) && nzchar(colnames(x)[j])) sQuote(colnames(x)[j], FALSE)
           else j
    .fail(fn, "x has ", .shown(x[i, j]), " in row ", i, ", column ", col,
          "; coordinates must be finite numbers")
  }
  if (nrow(x) < 2L) .fail(fn, "x has ", nrow(x), " observation", if (nrow(x) != 1L) "s",
                          "; at least 2 are needed")
  list(x = as.double(t(x)), n = nrow(x), d = ncol(x))
}

# Classes coded 0, 1, ... by level order: a factor's levels (those in use) as they stand, other
# vectors in sorted order; with two classes `positive` may name the value coded 1. `binary` is
# the refusal of three classes or more, saying what takes two only (NULL: any number from two).
# Returns list(y, labels = the value coded 0, the value coded 1, ...).
.classes <- function(y, n, positive, fn,
                     binary = paste(fn, "handles two classes only")) {
  if (is.data.frame(y)) {
    if (ncol(y) != 1L) .fail(fn, "y must be one column, not ", ncol(y))
    y <- y[[1L]]
  }
  if (!is.null(dim(y)) && sum(dim(y) > 1L) > 1L) .fail(fn, "y must be a vector")
  if (length(y) != n)
    .fail(fn, sprintf("y must hold one value per observation (%d), not %d", n, length(y)))
  if (anyNA(y))
    .fail(fn, sprintf("y has a missing class label (NA) at position %d", which(is.na(y))[1L]))
  f <- if (is.factor(y)) droplevels(y) else factor(as.vector(y))
  lv <- levels(f)
  if (length(lv) == 1L)
    .fail(fn, sprintf("y has a single class (%s); the classifier needs two classes",
                      sQuote(lv, FALSE)))
  if (length(lv) > 2L && !is.null(binary))
    .fail(fn, sprintf("y has %d distinct values (%s%s); %s",
                      length(lv), paste(utils::head(lv, 5L), collapse = ", "),
                      if (length(lv) > 5L) ", ..." else "", binary))
  if (!is.null(positive)) {
    if (length(lv) != 2L) .fail(fn, "positive applies to two classes only")
    if (length(positive) != 1L || is.na(positive))
      .fail(fn, "positive must be a single value of y")
    positive <- as.character(positive)
    if (!positive %in% lv) .fail(fn, sprintf("positive = %s is not a value of y", positive))
    lv <- c(setdiff(lv, positive), positive)
  }
  list(y = as.double(match(as.character(f), lv) - 1L), labels = lv)
}

.responses <- function(y, n, fn) {
  if (is.data.frame(y)) y <- y[[1L]]
  if (!is.numeric(y)) .fail(fn, "y must be numeric for regression, not ", class(y)[1L])
  if (length(y) != n)
    .fail(fn, sprintf("y must hold one value per observation (%d), not %d", n, length(y)))
  bad <- which(!is.finite(y))
  if (length(bad))
    .fail(fn, sprintf("y has %s at position %d; regression responses must be finite numbers",
                      .shown(y[bad[1L]]), bad[1L]))
  as.double(y)
}

# Whole numbers for a grid argument (k, p): a vector, each value fitting a C int.
.grid_ints <- function(v, name, fn) {
  if (!is.numeric(v) || length(v) == 0L)
    .fail(fn, name, " must be whole numbers, not ",
          if (length(v) == 0L) "an empty vector" else class(v)[1L])
  if (anyNA(v)) .fail(fn, name, "[", which(is.na(v))[1L], "] is NA")
  bad <- which(v != trunc(v) | abs(v) > .Machine$integer.max)
  if (length(bad))
    .fail(fn, name, if (length(v) > 1L) paste0("[", bad[1L], "]"), " = ", format(v[bad[1L]]),
          " must be a whole number that fits in a C int")
  as.integer(v)
}

# A single whole number (k of knn_index, threads, power).
.one_int <- function(v, name, fn, hint = "") {
  if (length(v) != 1L)
    .fail(fn, name, " must be a single whole number, not ",
          if (length(v)) paste("a vector of length", length(v)) else "an empty vector", hint)
  if (!is.numeric(v) || is.na(v) || v != trunc(v) || abs(v) > .Machine$integer.max)
    .fail(fn, name, " = ", format(v), " must be a whole number", hint)
  as.integer(v)
}

.one_double <- function(v, name, fn) {
  if (length(v) != 1L)
    .fail(fn, name, " must be a single number, not a vector of length ", length(v))
  if (!is.numeric(v) || is.na(v)) .fail(fn, name, " = ", format(v), " must be a number")
  as.double(v)
}

# Every k (and k with p) within what n observations allow; the first cell outside is named with
# its 1-based place in the grid.
.check_cells <- function(fn, method, n, ks, ps) {
  at <- function(name, i, len) if (len > 1L) sprintf(" (%s[%d])", name, i) else ""
  for (b in seq_along(ks)) {
    k <- ks[b]
    if (k < 1L) .fail(fn, "k = ", k, at("k", b, length(ks)), " must be at least 1")
    if (method != "lpo" && k > n - 1L)
      .fail(fn, sprintf("k = %d%s must be at most n - 1 = %d (n = %d observations)", k,
                        at("k", b, length(ks)), n - 1L, n))
  }
  if (method != "lpo") return(invisible())
  for (a in seq_along(ps)) {
    p <- ps[a]
    if (p < 1L) .fail(fn, "p = ", p, at("p", a, length(ps)), " must be at least 1")
    for (b in seq_along(ks)) {
      k <- ks[b]
      if (k + p > n) {
        cell <- c(if (length(ks) > 1L) sprintf("k[%d]", b), if (length(ps) > 1L)
          sprintf("p[%d]", a))
        .fail(fn, sprintf("k = %d with p = %d%s needs k + p <= n = %d: each training set of ",
                          k, p, if (length(cell)) paste0(" (grid cell ",
                                                        paste(cell, collapse = ", "), ")")
                          else "", n),
              sprintf("n - p = %d observations must hold k neighbours", n - p))
      }
    }
  }
}

.weights <- function(weights, n, fn) {
  weights <- as.matrix(weights)
  if (!identical(dim(weights), c(n, n)))
    .fail(fn, sprintf("weights must be an n x n matrix (%d x %d), not %s", n, n,
                      paste(dim(weights), collapse = " x ")))
  if (!is.numeric(weights) && !is.logical(weights))
    .fail(fn, "weights must be numeric, not ", typeof(weights))
  bad <- which(is.na(weights), arr.ind = TRUE)
  if (length(bad)) {
    i <- bad[1L, 1L]
    j <- bad[1L, 2L]
    .fail(fn, sprintf("weights[%d, %d] is %s (row %d: the weights used to predict observation ",
                      i, j, .shown(weights[i, j]), i),
          sprintf("%d; column %d: the weight of observation %d)", i, j, j))
  }
  as.double(t(weights)) # row i of the matrix: the weights used to predict observation i
}

# The exponent of distance weights: a whole number, never truncated.
.power <- function(power, fn) {
  .one_int(power, "power", fn, hint = paste(
    " (the weights use an integer exponent; a fraction would be truncated toward zero)"))
}

.threads <- function(threads, fn) {
  nt <- .one_int(threads, "threads", fn)
  if (nt == 0L) .fail(fn, "threads = 0: give a number of threads, or -1 for every core")
  if (nt > 1024L) .fail(fn, "threads = ", nt, " must be at most 1024")
  # -1 is every core, -2 all but one, ...; the library takes at most 1024.
  if (nt < 0L) nt <- min(1024L, max(1L, parallel::detectCores() + 1L + nt, na.rm = TRUE))
  as.integer(nt)
}

# observations: consecutive 1-based row numbers; returns the 0-based half-open range.
.range <- function(observations, n, fn) {
  v <- .grid_ints(observations, "observations", fn)
  if (v[1L] < 1L || v[length(v)] > n || any(diff(v) != 1L))
    .fail(fn, sprintf("observations must be consecutive row numbers within 1 ... %d, such as ", n),
          "51:100")
  c(v[1L] - 1L, v[length(v)])
}

# A library refusal in the caller's terms: the R function instead of the C one, x[i * d + j] as
# row and column, w[i * n + j] as weights[i, j], y[i] by position, all 1-based, nan as NA, and the
# k and p of the call that failed.
.translate <- function(message, fn, n, d, k = NULL, p = NULL) {
  message <- sub("^[A-Za-z_0-9]+: ", "", message)
  cell <- function(m, f) {
    hits <- regmatches(message, gregexpr(m, message))[[1L]]
    for (h in hits) {
      flat <- as.numeric(sub(".*\\[([0-9]+)\\]", "\\1", h))
      message <<- sub(h, f(flat), message, fixed = TRUE)
    }
  }
  message <- gsub(" \\(observation [0-9]+, coordinate [0-9]+\\)", "", message)
  cell("\\bx\\[[0-9]+\\]", function(e) sprintf("x[row %d, column %d]", e %/% max(d, 1) + 1,
                                               e %% max(d, 1) + 1))
  cell("\\bw\\[[0-9]+\\]", function(e) sprintf("weights[%d, %d]", e %/% max(n, 1) + 1,
                                               e %% max(n, 1) + 1))
  cell("\\by\\[[0-9]+\\]", function(e) sprintf("y[%d]", e + 1))
  message <- gsub("-nan\\b|\\bnan\\b", "NA", message)
  message <- gsub("-inf\\b", "-Inf", gsub("\\binf\\b", "Inf", message))
  at <- c(if (!is.null(k)) paste("k =", k), if (!is.null(p)) paste("p =", p))
  paste0(fn, ": ", message, if (length(at)) paste0(" (at ", paste(at, collapse = ", "), ")"))
}

.raise <- function(status, message) {
  if (status == 2L) stop("out of memory: ", message, call. = FALSE)
  stop(message, call. = FALSE)
}

# The weighted classifiers count, per observation and test-set rank, the (k - 1)-subsets of the
# nearer neighbours: about choose(k + p - 2, k - 1) per rank when the neighbours hold both classes,
# choose(k + p - 1, k) over the p ranks. The library refuses a pair whose choose(k + p - 2, k - 1)
# exceeds 2^40; above getOption("mirtolan.cost_warning", 1e9) subsets in all this warns first.
.warn_cost <- function(fn, n, ks, ps) {
  keep <- ks >= 2
  ks <- ks[keep]
  ps <- ps[keep]
  if (!length(ks) || any(choose(ks + ps - 2, ks - 1) > 2^40)) return(invisible(NULL))
  each <- choose(ks + ps - 1, ks)
  visits <- n * sum(each)
  if (visits > getOption("mirtolan.cost_warning", 1e9)) {
    at <- which.max(each)
    warning(sprintf(paste0(fn, ": the weighted vote will count about %.2g neighbour subsets ",
                           "(n = %d ",
                           "observations, choose(k + p - 1, k) = %.3g each for k = %d, p = %d), ",
                           "which may take a long time; a smaller k or p costs far less. ",
                           "Ctrl-C stops the call."),
                    visits, n, each[at], ks[at], ps[at]), call. = FALSE)
  }
  invisible(NULL)
}

# x is the data, or a neighbour index (knn_index_build) for the leave-p-out grid; tol: NULL, or
# the tolerance of the grid's tolerance form (checked by .tol).
.run <- function(method, fn, x, y, k, p, task, weights, power, epsilon, positive,
                 threads = 1, ties = "tree", observations = NULL, exact_votes = FALSE,
                 tol = NULL) {
  task <- match.arg(task, c("classification", "regression"))
  pts <- if (inherits(x, "mirtolan_index")) .index_points(x, fn) else .points(x, fn)
  n <- pts$n
  if (!is.null(weights) && !is.null(power)) .fail(fn, "give either weights or power, not both")
  weighting <- if (!is.null(weights)) "matrix" else if (!is.null(power)) "power" else "none"
  if (!is.null(tol) && weighting != "none")
    .fail(fn, "tol applies to the unweighted rules only: leave out weights and power")
  multi <- FALSE
  if (task == "classification") {
    # The unweighted leave-p-out and empirical classifiers take any number of classes; the
    # weighted ones and the multiset bootstrap take two.
    binary <- if (method == "bootstrap")
                paste0("the multiset bootstrap handles two classes only (model = \"ordinary\" ",
                       "takes any number)")
              else if (weighting != "none")
                paste0("the ", weighting, "-weighted rules handle two classes only (the ",
                       "multi-class rule is unweighted): leave out weights and power")
              else if (method == "lpo" && ties == "tree")
                paste0("the multi-class rule ranks equidistant neighbours by row order only: ",
                       "use ties = \"row\"")
    cl <- .classes(y, n, positive, fn, binary)
    yy <- cl$y
    labels <- cl$labels
    multi <- length(labels) > 2L
  } else {
    if (!is.null(positive)) .fail(fn, "positive applies to classification only")
    yy <- .responses(y, n, fn)
    labels <- NULL
  }
  if (exact_votes && (task != "classification" || weighting == "none"))
    .fail(fn, "exact_votes applies to classification with weights or power only")
  if (!is.null(tol) && task == "regression" && tol != 0)
    .fail(fn, "tol = ", format(tol), ": regression takes tol = 0 only (its squared losses have ",
          "no bound, so no cut of the ranks is certified)")
  code <- .mirtolan_functions[[method]][[task]][weighting]
  if (is.null(code) || is.na(code))
    .fail(fn, sprintf("no %s risk for %s with %s weights", method, task, weighting))
  w <- if (!is.null(weights)) .weights(weights, n, fn)
  if (!is.null(power)) power <- .power(power, fn)
  ks <- .grid_ints(k, "k", fn)
  ps <- if (method == "lpo") .grid_ints(p, "p", fn) else 0L
  .check_cells(fn, method, n, ks, ps)
  grid <- expand.grid(k = ks, p = ps)
  m <- nrow(grid)
  if (method == "lpo" && task == "classification" && weighting != "none" && !exact_votes) {
    # The grid counts each k once, up to the largest p; the exports every (k, p).
    if (ties == "row") .warn_cost(fn, n, ks, rep(max(ps), length(ks)))
    else .warn_cost(fn, n, grid$k, grid$p)
  }
  rows <- seq_len(n)
  if (multi && method == "empirical") {
    res <- .Call(mt_multiclass, pts$x, yy, c(n, pts$d), grid$k)
    if (res[[3L]] != 0L)
      .raise(res[[3L]], .translate(res[[4L]], fn, n, pts$d, if (m > 1L) grid$k[res[[1L]]]))
    risk <- res[[1L]]
    per <- res[[2L]]
  } else if (method == "lpo" && ties == "row") {
    # One call of the grid function: one neighbour search for the whole grid, equidistant
    # neighbours ranked by row. Its layout is k-major (risks[a, b] for ks[a], ps[b];
    # errors[i, a, b]); the rows here are k fastest.
    nt <- .threads(threads, fn)
    range <- if (is.null(observations)) c(0L, n) else .range(observations, n, fn)
    rows <- seq.int(range[1L] + 1L, length.out = range[2L] - range[1L])
    rule <- .mirtolan_grid_rules[[if (exact_votes) "exact" else if (multi) "multiclass"
                                  else task]][[weighting]]
    res <- .Call(mt_grid, rule, pts$x, yy, w, power, c(n, pts$d), ks, ps, range, nt, tol,
                 pts$pointer)
    if (res[[3L]] != 0L) .raise(res[[3L]], .translate(res[[4L]], fn, n, pts$d))
    nk <- length(ks)
    np <- length(ps)
    risk <- as.vector(t(matrix(res[[1L]], np, nk)))
    per <- matrix(aperm(array(res[[2L]], c(np, nk, length(rows))), c(3L, 2L, 1L)),
                  length(rows), m)
    if (!is.null(tol)) {
      # The exact sums, one row per cell in the rows' order (k fastest), each of the library's
      # .sum_words 64-bit words as two doubles (see combine_sums).
      sums <- matrix(aperm(array(res[[5L]], c(2L * .sum_words, np, nk)), c(3L, 2L, 1L)), m,
                     2L * .sum_words)
      depth <- res[[6L]]
    }
  } else {
    res <- .Call(mt_risk, code, pts$x, yy, w, power, c(n, pts$d), grid$k, grid$p,
                 as.double(epsilon))
    if (res[[3L]] != 0L) {
      a <- res[[1L]]
      .raise(res[[3L]], .translate(res[[4L]], fn, n, pts$d, if (m > 1L) grid$k[a],
                                   if (m > 1L && method == "lpo") grid$p[a]))
    }
    risk <- res[[1L]]
    per <- res[[2L]]
  }
  out <- if (method == "lpo") data.frame(k = grid$k, p = grid$p, risk = risk)
         else data.frame(k = grid$k, risk = risk)
  out$per_observation <- t(per)
  if (!is.null(tol)) out$sums <- sums
  meaning <- if (multi) .multiclass_meanings[[method]] else .meanings[[method]][[task]]
  attrs <- list(method = method, task = task, weighting = weighting, labels = labels,
                power = power, epsilon = if (method == "bootstrap") epsilon,
                weight_formula = if (!is.null(power))
                  sprintf(if (method == "lpo") "1/d^%d" else "1/(d + 0.01)^%d", power),
                per_observation_is = meaning[1L], risk_is = meaning[2L],
                ties = if (multi) "row" else ties, observations = rows, n = n,
                tol = tol, depth = if (!is.null(tol)) depth)
  .risk_attributes(out) <- attrs
  out
}

.risk_keys <- c("method", "task", "weighting", "labels", "power", "epsilon", "weight_formula",
                "per_observation_is", "risk_is", "ties", "observations", "n", "tol", "depth")

`.risk_attributes<-` <- function(x, value) {
  for (key in names(value)) attr(x, key) <- value[[key]]
  class(x) <- c("mirtolan_risk", "data.frame")
  x
}

# The formula interface: the response and the predictors of a model frame, every predictor
# numeric (a factor would need a coding of its own before distances mean anything). Missing values
# are kept so that the checks of the default methods name their row and column.
.from_formula <- function(call, env, fn) {
  m <- match(c("formula", "data", "subset", "na.action"), names(call), 0L)
  mf <- call[c(1L, m)]
  mf[[1L]] <- quote(stats::model.frame)
  if (is.null(mf$na.action)) mf$na.action <- quote(stats::na.pass)
  mf <- eval(mf, env)
  tt <- attr(mf, "terms")
  if (attr(tt, "response") == 0L) .fail(fn, "the formula has no response (y ~ x1 + x2)")
  vars <- mf[-1L]
  bad <- !vapply(vars, function(v) is.numeric(v) || is.logical(v), logical(1))
  if (any(bad))
    .fail(fn, "x: column", if (sum(bad) > 1L) "s", " ", paste(sQuote(names(vars)[bad], FALSE),
                                                            collapse = ", "),
          if (sum(bad) > 1L) " are" else " is", " not numeric; code it as numbers first")
  attr(tt, "intercept") <- 0L
  x <- stats::model.matrix(tt, mf)
  attr(x, "assign") <- NULL
  list(x = x, y = stats::model.response(mf))
}

# The risk functions are generics: a matrix or data frame with y, or a formula with data.
lpo_risk <- function(x, ...) UseMethod("lpo_risk")

lpo_risk.default <- function(x, y, k = 1, p = 1, task = c("classification", "regression"),
                             weights = NULL, power = NULL, positive = NULL, threads = 1,
                             ties = c("row", "tree"), observations = NULL,
                             exact_votes = FALSE, tol = NULL, ...) {
  fn <- "lpo_risk"
  .no_extra(fn, list(...))
  if (!(isTRUE(exact_votes) || isFALSE(exact_votes)))
    .fail(fn, "exact_votes must be TRUE or FALSE")
  if (length(ties) != 1L && !identical(ties, c("row", "tree")))
    .fail(fn, "ties must be \"row\" or \"tree\", not a vector of length ", length(ties))
  ties <- match.arg(ties)
  threads <- .threads(if (is.null(threads)) 1 else threads, fn)
  if (ties == "tree") {
    # The legacy exports, one (k, p) at a time on the calling thread.
    if (threads != 1L)
      .fail(fn, "threads = ", threads, " needs ties = \"row\": ties = \"tree\" calls the ",
            "legacy exports one (k, p) at a time on the calling thread")
    if (!is.null(observations))
      .fail(fn, "observations needs ties = \"row\" (the grid function evaluates a range)")
    if (exact_votes)
      .fail(fn, "exact_votes needs ties = \"row\" (the exact counts are grid rules)")
    if (!is.null(tol))
      .fail(fn, "tol needs ties = \"row\" (the tolerance form is a grid function)")
  }
  tol <- .tol(tol, fn)
  if (!is.null(tol) && exact_votes)
    .fail(fn, "tol applies to the unweighted rules only; exact_votes to the weighted ones")
  .run("lpo", fn, x, y, k, p, task, weights, power, 0, positive, threads, ties, observations,
       exact_votes, tol)
}

# NULL, or the grid's tolerance: a single number, 0 <= tol < 1.
.tol <- function(tol, fn) {
  if (is.null(tol)) return(NULL)
  tol <- .one_double(tol, "tol", fn)
  if (!(tol >= 0 && tol < 1))
    .fail(fn, "tol = ", format(tol), " must be at least 0 and below 1 (0: every rank kept)")
  tol
}

# MIRTOLAN_SUM_WORDS: the 64-bit words of one exact sum.
.sum_words <- 70L

lpo_risk.formula <- function(formula, data, ..., subset, na.action) {
  xy <- .from_formula(match.call(expand.dots = FALSE), parent.frame(), "lpo_risk")
  lpo_risk.default(xy$x, xy$y, ...)
}

empirical_risk <- function(x, ...) UseMethod("empirical_risk")

empirical_risk.default <- function(x, y, k = 1, task = c("classification", "regression"),
                                   weights = NULL, power = NULL, positive = NULL, ...) {
  .no_extra("empirical_risk", list(...))
  .run("empirical", "empirical_risk", x, y, k, NULL, task, weights, power, 0, positive)
}

empirical_risk.formula <- function(formula, data, ..., subset, na.action) {
  xy <- .from_formula(match.call(expand.dots = FALSE), parent.frame(), "empirical_risk")
  empirical_risk.default(xy$x, xy$y, ...)
}

bootstrap_risk <- function(x, ...) UseMethod("bootstrap_risk")

bootstrap_risk.default <- function(x, y, k = 1, model = c("ordinary", "multiset"),
                                   task = c("classification", "regression"), epsilon = 0,
                                   positive = NULL, threads = NULL, ...) {
  fn <- "bootstrap_risk"
  .no_extra(fn, list(...))
  model <- match.arg(model)
  epsilon <- .one_double(epsilon, "epsilon", fn)
  if (model == "multiset") {
    task <- match.arg(task)
    if (task != "classification")
      .fail(fn, 'model = "multiset" is a classifier\'s risk: task must be "classification"')
    if (!is.null(threads)) .fail(fn, 'threads applies to model = "ordinary" only')
    return(.run("bootstrap", fn, x, y, k, NULL, "classification", NULL, NULL, epsilon,
                positive))
  }
  if (epsilon != 0) .fail(fn, 'epsilon applies to model = "multiset" only')
  .ordinary(x, y, k, match.arg(task), positive, threads, fn)
}

# The ordinary bootstrap (every sequence of n draws equally likely): Err(1), the apparent error,
# the no-information rate, .632 and .632+ for every k, from one call of mirtolan_bootstrap632.
.ordinary <- function(x, y, k, task, positive, threads, fn) {
  pts <- if (inherits(x, "mirtolan_index")) .index_points(x, fn) else .points(x, fn)
  n <- pts$n
  if (task == "classification") {
    cl <- .classes(y, n, positive, fn, binary = NULL)
    yy <- cl$y
    labels <- cl$labels
  } else {
    if (!is.null(positive)) .fail(fn, "positive applies to classification only")
    yy <- .responses(y, n, fn)
    labels <- NULL
  }
  ks <- .grid_ints(k, "k", fn)
  if (length(ks) > n) .fail(fn, sprintf("k has %d values; at most n = %d", length(ks), n))
  for (b in seq_along(ks))
    if (ks[b] < 1L || ks[b] > n)
      .fail(fn, sprintf("k = %d%s must be between 1 and n = %d", ks[b],
                        if (length(ks) > 1L) sprintf(" (k[%d])", b) else "", n))
  nt <- if (is.null(threads)) 1L else .threads(threads, fn)
  # MIRTOLAN_OOB_CLASSIFIER = 0 (any number of classes), MIRTOLAN_OOB_REGRESSION = 1.
  res <- .Call(mt_bootstrap632, if (task == "classification") 0L else 1L, pts$x, yy,
               c(n, pts$d), ks, nt, pts$pointer)
  if (res[[3L]] != 0L) .raise(res[[3L]], .translate(res[[4L]], fn, n, pts$d))
  est <- matrix(res[[1L]], 5L, length(ks)) # column a: the five estimates for ks[a]
  out <- data.frame(k = ks, risk = est[1L, ], apparent = est[2L, ], no_information = est[3L, ],
                    err632 = est[4L, ], err632plus = est[5L, ])
  out$per_observation <- matrix(res[[2L]], length(ks), n) # element i*nk + a: row a, column i
  meaning <- .ordinary_meanings[[task]]
  .risk_attributes(out) <- list(method = "ordinary bootstrap", task = task, weighting = "none",
                                labels = labels, per_observation_is = meaning[1L],
                                risk_is = meaning[2L], observations = seq_len(n), n = n)
  out
}

bootstrap_risk.formula <- function(formula, data, ..., subset, na.action) {
  xy <- .from_formula(match.call(expand.dots = FALSE), parent.frame(), "bootstrap_risk")
  bootstrap_risk.default(xy$x, xy$y, ...)
}

# Keeps the result's class and attributes through row selection and ordering, so that the
# per-observation matrix column and the meanings go along with the rows kept.
`[.mirtolan_risk` <- function(x, ...) {
  attrs <- attributes(x)[intersect(.risk_keys, names(attributes(x)))]
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  .risk_attributes(out) <- attrs
  out
}

print.mirtolan_risk <- function(x, ...) {
  shown <- as.data.frame(unclass(x)[setdiff(names(x), c("per_observation", "sums"))],
                         row.names = attr(x, "row.names"))
  print(shown, ...)
  if (!is.null(x$per_observation))
    cat(sprintf("per_observation(): %d observations x %d rows, each the %s; risk = %s\n",
                ncol(x$per_observation), nrow(x), attr(x, "per_observation_is"),
                attr(x, "risk_is")))
  if (!is.null(attr(x, "tol")))
    cat(sprintf(paste0("tol = %g: each value at most tol below the exact one; depth searched %d; ",
                       "exact sums in $sums (combine_sums adds ranges)\n"),
                attr(x, "tol"), attr(x, "depth")))
  invisible(x)
}

# Per-observation values of a mirtolan_risk result: an n x nrow(result) matrix, column j for
# row j of the result as it stands (after any subsetting); its rows are the observations
# attr(result, "observations").
per_observation <- function(result) {
  if (!inherits(result, "mirtolan_risk") || is.null(result$per_observation))
    stop("per_observation: result must be a mirtolan_risk data frame with its per_observation ",
         "column", call. = FALSE)
  t(unclass(result$per_observation))
}

knn_index <- function(x, ...) UseMethod("knn_index")

# k of knn_index: a single whole number, 1 <= k <= n - 1.
.knn_k <- function(k, n, fn) {
  kv <- .one_int(k, "k", fn, hint = paste0(
    "; knn_index lists the k nearest neighbours, and the first j columns of knn_index(x, k) ",
    "are the j nearest"))
  if (kv < 1L || kv > n - 1L)
    .fail(fn, sprintf("k = %d must be between 1 and n - 1 = %d (n = %d observations)",
                      kv, n - 1L, n))
  kv
}

knn_index.default <- function(x, k, threads = 1L, ...) {
  fn <- "knn_index"
  .no_extra(fn, list(...))
  pts <- .points(x, fn)
  kv <- .knn_k(k, pts$n, fn)
  res <- .Call(mt_index, pts$x, c(pts$n, pts$d), kv, .threads(threads, fn), NULL,
               c(0L, pts$n))
  if (res[[3L]] != 0L) .raise(res[[3L]], .translate(res[[4L]], fn, pts$n, pts$d))
  list(indices = t(res[[1L]]), distances = t(res[[2L]]))
}

select_k <- function(x, ...) UseMethod("select_k")

select_k.default <- function(x, y, k = NULL, method = c("lpo", "empirical", "bootstrap"), ...) {
  method <- match.arg(method)
  fn <- switch(method, lpo = lpo_risk.default, empirical = empirical_risk.default,
               bootstrap = bootstrap_risk.default)
  .select(x, y, k, method, NROW(x), fn, ...)
}

# The smallest risk of fn's curve over k (by default 1 ... 30, cut to what n allows).
.select <- function(x, y, k, method, n, fn, ...) {
  options <- list(...)
  if (method == "lpo" && length(options$p) > 1L)
    .fail("select_k", "select_k takes a single p, not ", length(options$p))
  if (is.null(k)) {
    top <- if (method == "lpo") n - (if (is.null(options$p)) 1 else options$p) else n - 1
    if (top < 1) .fail("select_k", sprintf("n = %d observations leave no k to try", n))
    k <- seq_len(min(30, top))
  }
  curve <- fn(x, y, k = k, ...)
  best <- which.min(curve$risk) # the first minimum: the smallest k on ties
  list(k = curve$k[best], risk = curve$risk[best], curve = curve)
}

select_k.formula <- function(formula, data, ..., subset, na.action) {
  xy <- .from_formula(match.call(expand.dots = FALSE), parent.frame(), "select_k")
  select_k.default(xy$x, xy$y, ...)
}

mirtolan_version <- function() .Call(mt_version)

plot.mirtolan_risk <- function(x, y, ..., xlab = "k", ylab = "risk", main = NULL) {
  ps <- if (is.null(x$p)) NA else sort(unique(x$p))
  ks <- sort(unique(x$k))
  risk <- vapply(ps, function(p) {
    rows <- if (is.na(p)) x else x[x$p == p, ]
    rows$risk[match(ks, rows$k)]
  }, numeric(length(ks)))
  if (is.null(main))
    main <- switch(attr(x, "method"), lpo = "Exact leave-p-out risk",
                   empirical = "Empirical risk", bootstrap = "Exact multiset bootstrap risk",
                   "ordinary bootstrap" = "Exact bootstrap Err(1)")
  matplot(ks, risk, type = "b", pch = 20, lty = 1, col = seq_along(ps), xlab = xlab,
          ylab = ylab, main = main, ...)
  if (!all(is.na(ps)))
    legend("topright", legend = paste("p =", ps), col = seq_along(ps), lty = 1, pch = 20)
  invisible(x)
}

# The neighbour index: the library's copy of x and its search tree, built once and read by every
# call given it. An external pointer owns the handle; its finaliser releases it when R collects
# the object (or the session ends), knn_index_free() at once. Saved and restored (saveRDS/readRDS,
# save/load, serialize), the pointer comes back null: every use then refuses.
knn_index_build <- function(x, threads = 1) {
  fn <- "knn_index_build"
  pts <- .points(x, fn)
  res <- .Call(mt_index_new, pts$x, c(pts$n, pts$d), .threads(threads, fn))
  if (res[[3L]] != 0L) .raise(res[[3L]], .translate(res[[4L]], fn, pts$n, pts$d))
  structure(list(pointer = res[[1L]], n = pts$n, d = pts$d), class = "mirtolan_index")
}

knn_index_free <- function(index) {
  if (!inherits(index, "mirtolan_index") || typeof(index$pointer) != "externalptr")
    .fail("knn_index_free", "index must be a knn_index_build() result")
  .Call(mt_index_free, index$pointer)
  invisible(NULL)
}

# The index's n and d as the library holds them (the list's n and d are only shown), or the
# refusal of a released or restored one.
.index_points <- function(index, fn) {
  ptr <- if (is.list(index)) index$pointer
  dims <- if (typeof(ptr) == "externalptr") .Call(mt_index_info, ptr)
  if (is.null(dims))
    .fail(fn, "the index is no longer valid: it was released by knn_index_free(), or saved and ",
          "restored (saveRDS/readRDS, save/load), and an index lives only in the R session that ",
          "built it; build it again with knn_index_build(x)")
  list(x = NULL, n = dims[1L], d = dims[2L], pointer = ptr)
}

print.mirtolan_index <- function(x, ...) {
  ptr <- if (is.list(x)) x$pointer
  dims <- if (typeof(ptr) == "externalptr") .Call(mt_index_info, ptr)
  if (is.null(dims)) cat("<mirtolan_index, no longer valid: build it again with knn_index_build(x)>\n")
  else cat(sprintf("<mirtolan_index of %d observations x %d coordinates>\n", dims[1L], dims[2L]))
  invisible(x)
}

# What the index does not serve, refused by name; anything else unknown as .no_extra does.
.index_extras <- function(fn, dots) {
  for (name in intersect(names(dots), c("weights", "power", "exact_votes")))
    .fail(fn, name, " needs the data: the index serves the unweighted rules; call ", fn,
          "(x, y, ", name, " = ...) with the matrix x")
  if (!is.null(dots$ties)) {
    if (!identical(dots$ties, "row"))
      .fail(fn, "the index ranks equidistant neighbours by row only (ties = \"row\"); ",
            "ties = \"tree\" needs the data x")
    dots$ties <- NULL
  }
  .no_extra(fn, dots)
}

lpo_risk.mirtolan_index <- function(x, y, k = 1, p = 1, task = c("classification", "regression"),
                                    positive = NULL, threads = 1, observations = NULL,
                                    tol = NULL, ...) {
  fn <- "lpo_risk"
  .index_extras(fn, list(...))
  .index_points(x, fn)
  threads <- .threads(if (is.null(threads)) 1 else threads, fn)
  .run("lpo", fn, x, y, k, p, task, NULL, NULL, 0, positive, threads, "row", observations,
       FALSE, .tol(tol, fn))
}

bootstrap_risk.mirtolan_index <- function(x, y, k = 1, model = c("ordinary", "multiset"),
                                          task = c("classification", "regression"),
                                          positive = NULL, threads = NULL, ...) {
  fn <- "bootstrap_risk"
  dots <- list(...)
  if ("epsilon" %in% names(dots))
    .fail(fn, 'epsilon applies to model = "multiset", which has no index form')
  .no_extra(fn, dots)
  .index_points(x, fn)
  model <- match.arg(model)
  if (model == "multiset")
    .fail(fn, 'model = "multiset" has no index form: give the data, ',
          'bootstrap_risk(x, y, model = "multiset")')
  .ordinary(x, y, k, match.arg(task), positive, threads, fn)
}

knn_index.mirtolan_index <- function(x, k, threads = 1L, observations = NULL, ...) {
  fn <- "knn_index"
  .no_extra(fn, list(...))
  pts <- .index_points(x, fn)
  kv <- .knn_k(k, pts$n, fn)
  range <- if (is.null(observations)) c(0L, pts$n) else .range(observations, pts$n, fn)
  res <- .Call(mt_index, NULL, c(pts$n, pts$d), kv, .threads(threads, fn), pts$pointer, range)
  if (res[[3L]] != 0L) .raise(res[[3L]], .translate(res[[4L]], fn, pts$n, pts$d))
  list(indices = t(res[[1L]]), distances = t(res[[2L]]))
}

empirical_risk.mirtolan_index <- function(x, ...) {
  .fail("empirical_risk", "the index serves lpo_risk, bootstrap_risk, select_k and knn_index; ",
        "the empirical risk needs the data: empirical_risk(x, y, ...)")
}

select_k.mirtolan_index <- function(x, y, k = NULL, method = c("lpo", "bootstrap"), ...) {
  if (identical(method, "empirical"))
    .fail("select_k", 'method = "empirical" needs the data x: the index serves "lpo" and ',
          '"bootstrap"')
  method <- match.arg(method)
  n <- .index_points(x, "select_k")$n
  fn <- switch(method, lpo = lpo_risk.mirtolan_index, bootstrap = bootstrap_risk.mirtolan_index)
  .select(x, y, k, method, n, fn, ...)
}

# The risks of the union of disjoint observation ranges, from the exact sums of lpo_risk(...,
# tol = ) over each range: added word by word as 64-bit integers and rounded once
# (mirtolan_sum_round), then times 1/n: the bits of one call over the union.
combine_sums <- function(parts, n = NULL) {
  fn <- "combine_sums"
  if (inherits(parts, "mirtolan_risk") || is.matrix(parts)) parts <- list(parts)
  if (!is.list(parts) || !length(parts))
    .fail(fn, "parts must be a list of lpo_risk(..., tol = ) results (or their sums)")
  sums <- vector("list", length(parts))
  first <- NULL
  seen <- integer(0)
  for (j in seq_along(parts)) {
    part <- parts[[j]]
    if (inherits(part, "mirtolan_risk")) {
      if (is.null(part$sums))
        .fail(fn, sprintf("parts[[%d]] holds no exact sums: call lpo_risk with tol = (0 keeps ", j),
              "every rank)")
      if (is.null(first)) first <- part
      if (!identical(part$k, first$k) || !identical(part$p, first$p))
        .fail(fn, sprintf("parts[[%d]] has other k and p than the first part", j))
      if (!identical(attr(part, "tol"), attr(first, "tol")) ||
          !identical(attr(part, "task"), attr(first, "task")) ||
          !identical(attr(part, "labels"), attr(first, "labels")))
        .fail(fn, sprintf(paste0("parts[[%d]] has another tol, task or labels than the first ",
                                 "part (tol = %g, not %g): one call has one of each"), j,
                          attr(part, "tol"), attr(first, "tol")))
      if (!is.null(n) && n != attr(part, "n"))
        .fail(fn, sprintf("parts[[%d]] is of %d observations, not %d", j, attr(part, "n"), n))
      n <- attr(part, "n")
      both <- intersect(attr(part, "observations"), seen)
      if (length(both))
        .fail(fn, sprintf("parts[[%d]] and an earlier part both hold observation %d: ", j,
                          both[1L]), "the ranges must be disjoint")
      seen <- c(seen, attr(part, "observations"))
      s <- unclass(part$sums)
    } else if (is.matrix(part) && is.numeric(part)) {
      s <- part
    } else {
      .fail(fn, sprintf("parts[[%d]] is neither an lpo_risk result nor a matrix of sums", j))
    }
    if (ncol(s) != 2L * .sum_words || (j > 1L && nrow(s) != nrow(sums[[1L]])))
      .fail(fn, sprintf("parts[[%d]]: sums must have %d columns and as many rows as the first ",
                        j, 2L * .sum_words), "part's")
    sums[[j]] <- matrix(as.double(s), nrow(s))
  }
  if (is.null(n)) .fail(fn, "n, the number of observations of the data set, is needed")
  n <- .one_int(n, "n", fn)
  if (n < 1L) .fail(fn, "n = ", n, " must be at least 1")
  out <- .Call(mt_sum_round, sums)
  if (is.integer(out))
    .fail(fn, sprintf("parts[[%d]] does not hold exact sums (whole numbers: low halves in ", out),
          "0 ... 2^32 - 1, high halves in -2^31 ... 2^31 - 1)")
  (1 / n) * out
}
