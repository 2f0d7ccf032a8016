\name{per_observation}
\alias{per_observation}
\alias{print.mirtolan_risk}
\alias{[.mirtolan_risk}
\alias{plot.mirtolan_risk}
\title{Per-observation values, printing, subsetting and plotting of a risk result}
\description{
A \code{mirtolan_risk} result is a data frame with one row per (k, p) and a matrix column
\code{per_observation}; these functions read, print, subset and plot it.
}
\usage{
per_observation(result)
\method{print}{mirtolan_risk}(x, ...)
\method{[}{mirtolan_risk}(x, ...)
\method{plot}{mirtolan_risk}(x, y, ..., xlab = "k", ylab = "risk", main = NULL)
}
\arguments{
\item{result, x}{a \code{mirtolan_risk} result.}
\item{y}{unused.}
\item{...}{\code{print}: passed to the data frame's print method. \code{[}: the row and column
  indices, as for a data frame. \code{plot}: graphical parameters for
  \code{\link[graphics]{matplot}}.}
\item{xlab, ylab, main}{plot labels.}
}
\details{
What a value means depends on the risk: for leave-p-out the observation's expected loss when it
is in the test set (the risk is their mean); for empirical classification the share of its vote
against its class (the risk is the share of values above 1/2); for empirical regression its
squared residual (their mean); for the bootstrap its contribution (their sum). The attributes
\code{per_observation_is} and \code{risk_is} of the result say which.

Selecting or reordering rows with \code{[} keeps the values of the rows kept, the class and the
attributes.
}
\value{
\code{per_observation}: an n x \code{nrow(result)} matrix, column j for row j of the result as it
stands; its rows are the observations \code{attr(result, "observations")} (all n unless
\code{observations} was given). \code{print} and \code{plot} return \code{x} invisibly; \code{[}
returns a \code{mirtolan_risk} result when rows are selected.
}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- c(0, 0, 1, 1, 0, 1, 1, 0)
r <- lpo_risk(x, y, k = 1:4, p = c(1, 3))
best <- r[which.min(r$risk), ]
per_observation(best)
plot(r)
}
