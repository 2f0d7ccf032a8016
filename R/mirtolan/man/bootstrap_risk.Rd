\name{bootstrap_risk}
\alias{bootstrap_risk}
\alias{bootstrap_risk.default}
\alias{bootstrap_risk.formula}
\title{Exact bootstrap risk of the kNN classifier}
\description{
The out-of-bag risk of the unweighted kNN classifier under a bootstrap model, computed exactly
without drawing a sample.
}
\usage{
bootstrap_risk(x, ...)

\method{bootstrap_risk}{default}(x, y, k = 1, epsilon = 0, positive = NULL, ...)

\method{bootstrap_risk}{formula}(formula, data, ..., subset, na.action)
}
\arguments{
\item{x, y, positive, formula, data, subset, na.action}{as for \code{\link{lpo_risk}}
  (classification with two classes only).}
\item{k}{a whole number or a vector of them, \code{1 <= k <= n - 1}.}
\item{epsilon}{a single number, \code{0 <= epsilon < 1}: 0 gives the exact value; a positive
  value lets the library drop the least probable numbers of left-out observations (total
  probability below \code{epsilon}), giving a value no larger and within \code{epsilon} of the
  exact one.}
\item{...}{as for \code{\link{lpo_risk}}.}
}
\details{
Beware the model: every MULTISET of n draws from the n observations is equally likely (there are
\code{choose(2n - 1, n)} of them; the one holding every observation once, which leaves nothing
out, is excluded). This is not the ordinary bootstrap, in which every SEQUENCE of n draws is
equally likely, so that multisets with repeated draws weigh less; the two models give different
risks.

A left-out observation is classified by walking its neighbours nearest first, taking each sampled
observation as often as it was drawn, until k draws have voted. The cost grows steeply with n:
keep it to small samples. Equidistant neighbours are ranked in the order the library's search
meets them.
}
\value{
A \code{mirtolan_risk} data frame (columns \code{k}, \code{risk}, \code{per_observation}) as for
\code{\link{lpo_risk}}: each observation's value is its contribution, and the risk is their SUM.
}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- c(0, 0, 1, 1, 0, 1, 1, 0)
b <- bootstrap_risk(x, y, k = 1:3)
b
colSums(per_observation(b))
}
