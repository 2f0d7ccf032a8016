\name{knn_index}
\alias{knn_index}
\alias{knn_index.default}
\alias{knn_index.mirtolan_index}
\alias{mirtolan_version}
\title{Nearest neighbours of every observation}
\description{
The k nearest other observations of every observation, by Euclidean distance, and the version of
the library compiled into the package.
}
\usage{
knn_index(x, ...)

\method{knn_index}{default}(x, k, threads = 1L, ...)

\method{knn_index}{mirtolan_index}(x, k, threads = 1L, observations = NULL, ...)

mirtolan_version()
}
\arguments{
\item{x}{as for \code{\link{lpo_risk}}, or a neighbour index (\code{\link{knn_index_build}}).}
\item{k}{a single whole number, \code{1 <= k <= n - 1}. The lists for a smaller j are the first
  j columns of these.}
\item{threads}{1 ... 1024 threads sharing the search (\code{-1}: every core); the lists are the
  same, bit for bit, for every count.}
\item{observations}{index only: \code{NULL} (every row), or consecutive row numbers such as
  \code{51:100}, whose lists alone are returned (their neighbours are looked for among all
  rows).}
\item{...}{for the generic, the arguments of the methods; the methods accept no others.}
}
\details{
An observation is never its own neighbour; an exact duplicate of it is, at distance 0.
Equidistant neighbours are kept and ordered as the library's k-d tree search meets them; from an
index they are ranked by row order instead (the lower row first, as \code{\link{lpo_risk}} ranks
them), so the two agree wherever distances do not tie.
}
\value{
\code{knn_index}: \code{list(indices, distances)}, both n x k (from an index with
\code{observations}, one row per observation asked for): 1-based row numbers of \code{x} and
distances, nearest first. \code{mirtolan_version}: the version text.
}
\examples{
knn_index(matrix(c(0, 1, 3, 4.5, 6), ncol = 1), 2)
mirtolan_version()
}
