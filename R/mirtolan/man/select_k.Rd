\name{select_k}
\alias{select_k}
\alias{select_k.default}
\alias{select_k.formula}
\alias{select_k.mirtolan_index}
\title{Choose k by an exact risk}
\description{
The k with the smallest risk, the smallest such k when several tie, and the whole curve.
}
\usage{
select_k(x, ...)

\method{select_k}{default}(x, y, k = NULL, method = c("lpo", "empirical", "bootstrap"), ...)

\method{select_k}{formula}(formula, data, ..., subset, na.action)

\method{select_k}{mirtolan_index}(x, y, k = NULL, method = c("lpo", "bootstrap"), ...)
}
\arguments{
\item{x, y, formula, data, subset, na.action}{as for \code{\link{lpo_risk}}; \code{x} may be a
  neighbour index (\code{\link{knn_index_build}}) for \code{method = "lpo"} or
  \code{"bootstrap"}.}
\item{k}{the candidates; by default 1 ... 30, cut to what n allows (\code{k <= n - p} for
  leave-p-out, \code{k <= n - 1} otherwise).}
\item{method}{the risk minimised: \code{"lpo"} (\code{\link{lpo_risk}}, a single \code{p},
  default 1), \code{"empirical"} or \code{"bootstrap"}.}
\item{...}{further arguments of the chosen risk function (for the formula method, also
  \code{k} and \code{method}).}
}
\value{
\code{list(k, risk, curve)}, \code{curve} the \code{mirtolan_risk} result.
}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- c(0, 0, 1, 1, 0, 1, 1, 0)
select_k(x, y, p = 2)$k
}
