\name{bootstrap_risk}
\alias{bootstrap_risk}
\alias{bootstrap_risk.default}
\alias{bootstrap_risk.formula}
\alias{bootstrap_risk.mirtolan_index}
\title{Exact bootstrap risks of the kNN rule}
\description{
Bootstrap estimates of the prediction error of the kNN rule, computed exactly without drawing a
sample: by default the ordinary bootstrap's Err(1), the apparent error, the no-information rate,
.632 and .632+; with \code{model = "multiset"}, the out-of-bag risk under the multiset model.
}
\usage{
bootstrap_risk(x, ...)

\method{bootstrap_risk}{default}(x, y, k = 1, model = c("ordinary", "multiset"),
               task = c("classification", "regression"), epsilon = 0,
               positive = NULL, threads = NULL, ...)

\method{bootstrap_risk}{formula}(formula, data, ..., subset, na.action)

\method{bootstrap_risk}{mirtolan_index}(x, y, k = 1, model = c("ordinary", "multiset"),
               task = c("classification", "regression"), positive = NULL,
               threads = NULL, ...)
}
\arguments{
\item{x, y, positive, formula, data, subset, na.action}{as for \code{\link{lpo_risk}}; \code{x}
  may also be a neighbour index (\code{\link{knn_index_build}}), for the ordinary bootstrap only:
  the same bits as on the data it was built from, without building the search tree again. The
  ordinary bootstrap takes any number of classes (or, with \code{task = "regression"}, finite
  responses); the multiset model takes two classes only.}
\item{k}{a whole number or a vector of them: \code{1 <= k <= n} for the ordinary bootstrap,
  \code{1 <= k <= n - 1} for the multiset model.}
\item{model}{\code{"ordinary"} (the default): every SEQUENCE of n draws equally likely, the
  bootstrap of Efron (1983) and Efron and Tibshirani (1997). \code{"multiset"}: every MULTISET of
  n draws equally likely, the library's exact bootstrap of the unweighted binary classifier.}
\item{task}{\code{"classification"} or, for the ordinary bootstrap, \code{"regression"}
  (squared loss of the mean of the k votes).}
\item{epsilon}{multiset model only: a single number, \code{0 <= epsilon < 1}. 0 gives the exact
  value; a positive value lets the library drop the least probable numbers of left-out
  observations (total probability below \code{epsilon}), giving a value no larger and within
  \code{epsilon} of the exact one.}
\item{threads}{ordinary bootstrap only: \code{NULL} (one thread) or a whole number of threads
  (\code{-1}: every core); the results are the same bits for every count.}
\item{...}{as for \code{\link{lpo_risk}}.}
}
\details{
\strong{Ordinary bootstrap.} A sample is n independent uniform draws; an observation is left out
with probability \eqn{(1 - 1/n)^n}, about 0.368. A drawn observation votes as many times as it
was drawn: the k nearest draws vote, equidistant neighbours ranked by row order. Err(1) is the
mean over the observations of their expected loss when not drawn; \code{apparent} is the
resubstitution error (the observation and its k - 1 nearest others vote); \code{no_information}
is the no-information rate gamma; \code{err632} \eqn{= 0.368 \cdot apparent + 0.632 \cdot
Err(1)}; \code{err632plus} is Efron and Tibshirani's .632+ with the relative overfitting rate
computed from Err(1) capped at gamma. With three classes or more, the classes with the most
votes form the tied set and the loss is \code{1 - [the class is in the set] / (size of the set)}
(a two-class tie costs 1/2).

\strong{Multiset model.} Every multiset of n draws from the n observations is equally likely
(there are \code{choose(2n - 1, n)}; the one holding every observation once is excluded), so
multisets with repeated draws weigh as much as the others: its risks differ from the ordinary
bootstrap's. A left-out observation is classified by walking its neighbours nearest first,
taking each sampled observation as often as it was drawn, until k draws have voted; equidistant
neighbours are ranked in the order the library's search meets them. With \code{epsilon = 0} the
library's reordered exact sum computes it (about n^2 distances: tens of milliseconds at n = 800,
n at most 8196), within about 1e-13 relative of the older exact form; a positive \code{epsilon}
goes through that older form, whose cost grows steeply with n.
}
\value{
A \code{mirtolan_risk} data frame as for \code{\link{lpo_risk}}. Ordinary bootstrap: columns
\code{k}, \code{risk} (Err(1)), \code{apparent}, \code{no_information}, \code{err632},
\code{err632plus} and \code{per_observation}, each observation's expected loss when it is not
drawn (the risk is their MEAN). Multiset model: columns \code{k}, \code{risk},
\code{per_observation}, each observation's contribution (the risk is their SUM).
}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- c(0, 0, 1, 1, 0, 1, 1, 0)
bootstrap_risk(x, y, k = 1:3)
b <- bootstrap_risk(x, y, k = 1:3, model = "multiset")
colSums(per_observation(b))
}
