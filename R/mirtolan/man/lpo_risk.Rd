\name{lpo_risk}
\alias{lpo_risk}
\alias{lpo_risk.default}
\alias{lpo_risk.formula}
\alias{lpo_risk.mirtolan_index}
\alias{mirtolan}
\title{Exact leave-p-out risk of the kNN rule}
\description{
The leave-p-out cross-validation risk of the k-nearest-neighbour classifier or regression, in
closed form: every one of the \code{choose(n, p)} test sets of p observations is accounted for, and
none is drawn or enumerated.
}
\usage{
lpo_risk(x, ...)

\method{lpo_risk}{default}(x, y, k = 1, p = 1, task = c("classification", "regression"),
         weights = NULL, power = NULL, positive = NULL, threads = 1,
         ties = c("row", "tree"), observations = NULL, exact_votes = FALSE,
         tol = NULL, ...)

\method{lpo_risk}{formula}(formula, data, ..., subset, na.action)

\method{lpo_risk}{mirtolan_index}(x, y, k = 1, p = 1,
         task = c("classification", "regression"), positive = NULL, threads = 1,
         observations = NULL, tol = NULL, ...)
}
\arguments{
\item{x}{numeric matrix or data frame of numeric columns, one row per observation (a vector is n
  observations of one coordinate). Every value must be finite: an \code{NA}, \code{NaN} or
  \code{Inf} is refused with its row and column. Or a neighbour index
  (\code{\link{knn_index_build}}) of such data: the unweighted rules with \code{ties = "row"},
  the same bits as on the data, without building the search tree again.}
\item{y}{the responses, one per row of \code{x}. Classification: a factor (its levels in use,
  in level order: the first is class 0), characters, logicals or numbers (sorted order), with two
  classes or, for the unweighted rule, more; a single class or an \code{NA} is refused, and so are
  three classes or more with \code{weights} or \code{power}. Regression: finite numbers.}
\item{k}{neighbours in the vote: a whole number or a vector of them.}
\item{p}{test-set sizes: a whole number or a vector of them. Every pair needs \code{k + p <= n},
  so that each training set of n - p observations holds k neighbours.}
\item{task}{\code{"classification"} (misclassification loss; an exactly even vote counts one
  half) or \code{"regression"} (squared loss, the prediction the mean of the k responses or, with
  \code{weights}, the weighted sum).}
\item{weights}{an n x n matrix: row i holds the weights used when observation i is predicted,
  column j the weight of observation j as a neighbour. Classification: class-1 neighbours vote
  +w, class-0 neighbours -w. Regression: the prediction is \code{sum(w[i, j] * y[j])} over the
  k neighbours, not normalised.}
\item{power}{classification only: distance weights \eqn{1/d^e}, d the Euclidean distance and e =
  \code{power}, a single whole number (2 or 2.0; 2.5 is refused rather than truncated). A
  neighbour at distance 0 gets an infinite weight. \code{\link{empirical_risk}}'s \code{power}
  means \eqn{1/(d + 0.01)^e} instead.}
\item{positive}{the value of \code{y} coded as class 1 (classification with two classes).}
\item{threads}{threads of the grid call: a whole number, 1 by default, \code{-1} for every core
  (\code{-2} all but one, ...), at most 1024. The results are the same bits for every count.}
\item{ties}{how equidistant neighbours are ranked. \code{"row"} (the default): by row order,
  the lower row of \code{x} first; the whole grid of k and p is one call of the library's grid
  function, from one neighbour search. \code{"tree"}: as the library's k-d tree search meets
  them, the order of the legacy exports (\code{knn_NP_binaire}, ...), called once per (k, p) on
  the calling thread; two classes only, \code{threads = 1}, no \code{observations}.}
\item{exact_votes}{\code{FALSE} (the default) or \code{TRUE}, for classification with
  \code{weights} or \code{power} and \code{ties = "row"} only: decide every weighted vote on the
  exact sum of its weights (the library's exact grid rules) instead of adding them in double, so
  that a vote within rounding of a tie is counted as its mathematical sum says. Wherever no vote
  lies within rounding of a tie the risks are the same bits. Much faster for k of 4 and more
  with large p (k = 5, p = 100: 40 to 60 times), slower for large k with small p.}
\item{observations}{\code{NULL}, or consecutive row numbers such as \code{51:100}: only these
  observations are evaluated, and the risk is their share,
  \code{sum(values) / n}, so that the risks of disjoint ranges add up to the whole risk; a job can
  be split across processes. With \code{tol}, \code{\link{combine_sums}} adds the ranges' exact
  sums into the one-call risks, bit for bit.}
\item{tol}{\code{NULL} (the default: the grid as above), or a single number, \code{0 <= tol <
  1}, for the tolerance form of the grid (unweighted rules, \code{ties = "row"}): an
  observation's value for (k, p) sums, over the ranks of the k-th training neighbour, their
  probability times the loss; the largest ranks whose probabilities add up to at most \code{tol}
  are left out, and the search goes only as deep as the kept ranks reach. Each value, and each
  risk, is then below the exact one by at most \code{tol}; \code{tol = 0} keeps every rank (the
  values of the grid, bit for bit). The risks are the exact sum of the values rounded once, the
  same bits however the observations are split into ranges or threads (they may differ from the
  grid's risks, which add the values in row order, in the last bits). Regression takes
  \code{tol = 0} only (its losses have no bound).}
\item{...}{for the generic, the arguments of the methods. For the formula method, the arguments
  of the default method (\code{k}, \code{p}, \code{task}, ...). The default method accepts no
  others: a misspelt argument is an error, not ignored.}
\item{formula}{\code{response ~ predictors}, as for \code{\link[stats]{lm}}: \code{type ~ .}
  takes every other column of \code{data}. The predictors must be numeric; their model matrix,
  without intercept, gives the coordinates.}
\item{data, subset, na.action}{as for \code{\link[stats]{model.frame}}. Missing values are kept
  by default (\code{na.action = na.pass}) and then refused with their row and column; pass
  \code{na.action = na.omit} to drop those rows instead.}
}
\details{
\strong{Three classes or more.} The k nearest training observations vote; the classes with the
most votes form the tied set, and an observation's loss is \code{1 - [its class is in the set] /
(size of the set)} (two classes: a tie costs 1/2, as in the binary rule). These go through the
library's multi-class grid rule, with ties by row order.

\strong{Ties.} Tied distances are resolved by row order (the lower row first) unless
\code{ties = "tree"} asks for the legacy exports' k-d tree order. On data with tied distances
(duplicated rows, coordinates on a lattice) the two can use different neighbours and give
different risks; on data without ties they agree, with the same bits for the classifiers and
weighted regression, while unweighted regression through the grid sums each observation's
neighbours' responses relative to its own and agrees with the export to about 1e-12 of the squared
responses (it is the closer of the two to the exact value). The result's attribute
\code{ties} says which ranking was used.

\strong{Cost.} The weighted classifier (\code{weights} or \code{power}) counts vote subsets at a
cost that grows like \code{choose(k + p - 2, k - 1)} per observation; the library refuses pairs
with \code{choose(k + p - 2, k - 1) > 2^40} (for example k = 20, p = 50).

With \code{ties = "tree"} the computation is interruptible between (k, p) pairs.

Long calls: every function can be stopped with Ctrl-C (Esc in the GUIs), which raises R's usual
interrupt within a fraction of a second, also in the middle of one (k, p) pair; nothing is
returned. Work that lasts more than about a second draws a progress bar on the console's error
stream; \code{options(mirtolan.progress = FALSE)} turns it off.

Cost of the weighted leave-p-out classifiers (\code{weights} or \code{power}): per observation and
test-set rank the vote counts subsets of the nearer neighbours, about
\code{choose(k + p - 2, k - 1)} of them when the neighbours hold both classes, so about
\code{n * choose(k + p - 1, k)} in all for one (k, p): n = 1000, k = 5, p = 10 takes milliseconds,
k = 8, p = 100 (3e14 subsets) would run for many hours (over 25 s per observation on one core).
A pair whose \code{choose(k + p - 2, k - 1)}
exceeds \code{2^40} (for instance k = 20, p = 50) is refused with an error; above
\code{getOption("mirtolan.cost_warning", 1e9)} subsets in all the call warns before it starts.
}
\value{
A data frame of class \code{mirtolan_risk}, one row per (k, p) pair, k varying fastest: columns
\code{k}, \code{p}, \code{risk}, and \code{per_observation}, a matrix column whose row j holds
the n values of row j. Each value is the observation's expected loss when it is in the test set
(its probability of misclassification, or its expected squared error); the risk is their mean.
\code{\link{per_observation}} returns them as an n x rows matrix, and they follow any subsetting
of the rows. Attributes: \code{method}, \code{task}, \code{weighting}, \code{labels} (the values
coded 0 and 1), \code{power} and \code{weight_formula} (such as \code{"1/d^2"}),
\code{per_observation_is}, \code{risk_is} (what the values and the risk are, in words),
\code{ties} (\code{"row"} or \code{"tree"}),
\code{observations} (the rows evaluated) and \code{n}.

With \code{tol}: the attributes \code{tol} and \code{depth} (the depth of the neighbour search:
the largest k + ranks kept - 1), and a matrix column \code{sums}, row j holding the exact sum of
row j's values, lossless: the library's 70 64-bit words (digits of the sum, then counts of
infinite and NaN values), word w in columns \code{2w + 1} (its low 32 bits, 0 ... 2^32 - 1) and
\code{2w + 2} (its high 32 bits as a signed number, -2^31 ... 2^31 - 1), the word being
\code{high * 2^32 + low}. R has no 64-bit integers; doubles hold these halves exactly, survive
\code{saveRDS}, and follow subsetting of the rows. \code{\link{combine_sums}} adds them.
}
\seealso{\code{\link{empirical_risk}}, \code{\link{bootstrap_risk}}, \code{\link{select_k}},
  \code{\link{per_observation}}, \code{\link{knn_index}}, \code{\link{knn_index_build}},
  \code{\link{combine_sums}}.}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- factor(c("a", "a", "b", "b", "a", "b", "b", "a"))
lpo_risk(x, y, k = 1:3, p = 2)
lpo_risk(x, y, k = 1:3, p = c(1, 2), ties = "tree")
d <- data.frame(x1 = c(x), x2 = c(2, 1, 0, 1, 2, 1, 0, 1), y = y)
r <- lpo_risk(y ~ x1 + x2, data = d, k = 1:3, p = 2)
per_observation(r[r$k == 2, ])
t <- lpo_risk(x, y, k = 1:3, p = 2, tol = 1e-12)
attr(t, "depth")
}
