\name{empirical_risk}
\alias{empirical_risk}
\alias{empirical_risk.default}
\alias{empirical_risk.formula}
\title{Empirical (resubstitution) risk of the kNN rule}
\description{
The risk of the kNN rule trained on the whole sample and evaluated on it: every observation is
predicted from its k voters, itself and its k - 1 nearest other observations.
}
\usage{
empirical_risk(x, ...)

\method{empirical_risk}{default}(x, y, k = 1, task = c("classification", "regression"),
               weights = NULL, power = NULL, positive = NULL, ...)

\method{empirical_risk}{formula}(formula, data, ..., subset, na.action)
}
\arguments{
\item{x, y, task, positive, formula, data, subset, na.action}{as for \code{\link{lpo_risk}}.}
\item{k}{voters, a whole number or a vector of them, \code{1 <= k <= n - 1}.}
\item{weights}{an n x n matrix as for \code{\link{lpo_risk}}; here the vote shares and the
  regression prediction are normalised by the total weight of the k voters.}
\item{power}{a single whole number e: weights \eqn{1/(d + 0.01)^e}, NOT \code{lpo_risk}'s
  \eqn{1/d^e}. The observation votes for itself at distance 0, so its own weight is
  \eqn{100^e}, which outweighs k - 1 neighbours of the other class unless they lie within about
  \eqn{0.01 (k - 1)^{1/e}} of it: on data at unit scale the classification risk is then 0 for
  every k. Both tasks accept both weightings.}
\item{...}{as for \code{\link{lpo_risk}}.}
}
\details{
With three classes or more (unweighted only) the library's multi-class rule is used: the
classes with the most votes form the tied set, the loss is \code{1 - [the class is in the set] /
(size of the set)}, and equidistant neighbours are ranked by row order, as in
\code{\link{lpo_risk}}. With two classes, and for regression, the library has only the legacy
exports, which rank them as its k-d tree search meets them: on data with tied distances the
k - 1 nearest others may then differ from those of row order. The result's attribute
\code{ties} says which (\code{"row"} or \code{"tree"}).
}
\value{
A \code{mirtolan_risk} data frame (columns \code{k}, \code{risk}, \code{per_observation}) as for
\code{\link{lpo_risk}}. Classification: each observation's value is the share of its vote that
goes against its class, and the risk is the share of observations whose value is above 1/2 (exactly
1/2 counting one half), not the mean of the values. Regression: the squared residual; the risk is
their mean. Three classes or more: each value is the observation's loss, and the risk is their
mean. The attributes \code{per_observation_is} and \code{risk_is} say so.
}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- c(0, 0, 1, 1, 0, 1, 1, 0)
empirical_risk(x, y, k = 1:5)
}
