\name{mirtolan}
\alias{mirtolan}
\alias{lpo_risk}
\alias{empirical_risk}
\alias{bootstrap_risk}
\alias{knn_index}
\alias{select_k}
\alias{per_observation}
\alias{mirtolan_version}
\alias{plot.mirtolan_risk}
\title{Exact resampling risks of k-nearest-neighbour rules}
\description{
Risks of kNN classifiers and regressions computed in closed form, without drawing a resample:
the exact leave-p-out cross-validation risk (all \code{choose(n, p)} test sets), the empirical
(resubstitution) risk, an exact bootstrap risk, and each observation's nearest neighbours.
}
\usage{
lpo_risk(x, y, k = 1:30, p = 10, task = c("classification", "regression"),
         weights = NULL, power = NULL, positive = NULL)
empirical_risk(x, y, k = 1:30, task = c("classification", "regression"),
               weights = NULL, power = NULL, positive = NULL)
bootstrap_risk(x, y, k = 1:30, epsilon = 0, positive = NULL)
knn_index(x, k)
select_k(x, y, k = 1:30, method = c("lpo", "empirical", "bootstrap"), ...)
per_observation(result)
mirtolan_version()
\method{plot}{mirtolan_risk}(x, y, ..., xlab = "k", ylab = "risk", main = NULL)
}
\arguments{
\item{x}{numeric matrix or data frame, one row per observation (for \code{plot}, a result).}
\item{y}{responses: for classification two distinct values (factor: the first level is class 0;
  otherwise sorted order), for regression finite numbers.}
\item{k}{neighbours in the vote, a vector of whole numbers.}
\item{p}{test-set sizes for leave-p-out; every pair needs \code{k + p <= n}.}
\item{task}{\code{"classification"} (misclassification, a tied vote counts one half) or
  \code{"regression"} (squared loss).}
\item{weights}{n x n matrix: row i holds the weights used when observation i is predicted.
  Leave-p-out regression predicts \code{sum(w[i, j] * y[j])} (not normalised).}
\item{power}{distance weights: leave-p-out classification \code{1 / d^trunc(power)}, empirical
  risks \code{1 / (d + 0.01)^trunc(power)}.}
\item{positive}{the value of \code{y} coded as class 1.}
\item{epsilon}{bootstrap tolerance in [0, 1): 0 exact; a positive value may drop the least
  probable numbers of left-out observations (result no larger, within epsilon).}
\item{method}{which risk \code{select_k} minimises; \code{...} goes to that function.}
\item{result}{a \code{mirtolan_risk} data frame.}
\item{xlab, ylab, main}{plot labels.}
}
\details{
\code{bootstrap_risk} evaluates the model in which every MULTISET of n draws is equally likely (the
one leaving nothing out excluded). This is not the ordinary bootstrap, in which every SEQUENCE of
draws is equally likely; the two give different risks. Its risk is the sum of the per-observation
contributions.

Library errors (bad shapes, NaN coordinates, k out of range, ...) become R errors carrying the
library's message.

Long calls: every function can be stopped with Ctrl-C (Esc in the GUIs), which raises R's usual
interrupt within a fraction of a second, also in the middle of one (k, p) pair; nothing is
returned. Work that lasts more than about a second draws a progress bar on the console's error
stream; \code{options(mirtolan.progress = FALSE)} turns it off.

Cost of the weighted leave-p-out classifiers (\code{weights} or \code{power}): per observation and
test-set rank the vote counts subsets of the nearer neighbours, about
\code{choose(k + p - 2, k - 1)} of them when the neighbours hold both classes, so about
\code{n * choose(k + p - 1, k)} in all for one (k, p): n = 1000, k = 5, p = 10 takes milliseconds,
k = 8, p = 100 (3e14 subsets) would run for many hours (over 25 s per observation on one core). A pair whose \code{choose(k + p - 2, k - 1)}
exceeds \code{2^40} (for instance k = 20, p = 50) is refused with an error; above
\code{getOption("mirtolan.cost_warning", 1e9)} subsets in all the call warns before it starts.
}
\value{
The risk functions return a data frame of class \code{mirtolan_risk} with columns \code{k}
(\code{p} for leave-p-out) and \code{risk}, one row per (k, p), k varying fastest;
\code{per_observation()} gives the n x rows matrix of per-observation values (expected loss when
tested, vote share against the class, squared residual, or bootstrap contribution).
\code{knn_index} returns \code{list(indices, distances)}, n x k, 1-based, nearest first.
\code{select_k} returns \code{list(k, risk, curve)}, the smallest k on ties.
}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- factor(c("a", "a", "b", "b", "a", "b", "b", "a"))
lpo_risk(x, y, k = 1:3, p = 2)
}
