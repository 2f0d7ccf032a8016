\name{combine_sums}
\alias{combine_sums}
\title{The risks of the union of observation ranges, bit for bit}
\description{
Adds the exact sums of \code{\link{lpo_risk}(..., tol = , observations = )} results over
disjoint ranges of observations (computed in one session or many, on the data or on an index)
and rounds them once: the risks of one call over the union of the ranges, the same bits.
}
\usage{
combine_sums(parts, n = NULL)
}
\arguments{
\item{parts}{a list of \code{lpo_risk} results with \code{tol} (one result is taken as a list of
  one), all of the same data set and the same rows of k and p; or a list of their \code{sums}
  matrices.}
\item{n}{the number of observations of the data set: taken from the results, needed for
  \code{sums} matrices.}
}
\details{
Each sum is the library's exact sum of the values, as 64-bit integer words (see the value of
\code{\link{lpo_risk}}); the words of the parts are added as 64-bit integers (exact for up to
2^31 parts, in any order and grouping), rounded once to the nearest double, and multiplied by
\code{1 / n}. Results that share an observation are refused, and so are sums that are not whole
numbers in the halves' ranges.
}
\value{
A numeric vector, one risk per row of the parts.
}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- c(0, 0, 1, 1, 0, 1, 1, 0)
whole <- lpo_risk(x, y, k = 1:3, p = 2, tol = 0)
parts <- list(lpo_risk(x, y, k = 1:3, p = 2, tol = 0, observations = 1:3),
              lpo_risk(x, y, k = 1:3, p = 2, tol = 0, observations = 4:8))
stopifnot(identical(combine_sums(parts), whole$risk))
}
