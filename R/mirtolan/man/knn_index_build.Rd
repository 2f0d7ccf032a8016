\name{knn_index_build}
\alias{knn_index_build}
\alias{knn_index_free}
\alias{print.mirtolan_index}
\alias{mirtolan_index}
\title{A neighbour index built once for many calls}
\description{
\code{knn_index_build} copies the data into the library and builds its search tree once;
\code{\link{lpo_risk}}, \code{\link{bootstrap_risk}}, \code{\link{select_k}} and
\code{\link{knn_index}} take the index in place of \code{x} and reuse both, so that many grids,
responses or ranges of observations on one data set skip the construction (most of the cost of a
call over a short range of a large data set). The results are the bits of the same calls on the
data.
}
\usage{
knn_index_build(x, threads = 1)

knn_index_free(index)

\method{print}{mirtolan_index}(x, ...)
}
\arguments{
\item{x}{\code{knn_index_build}: as for \code{\link{lpo_risk}} (a numeric matrix or data frame,
  one row per observation, every value finite). \code{print}: an index.}
\item{threads}{threads building the tree (\code{-1}: every core); the tree, and so every result,
  is the same for every count.}
\item{index}{a \code{knn_index_build} result.}
\item{...}{ignored.}
}
\details{
The index is an object of class \code{mirtolan_index} holding an external pointer to the
library's handle: R releases the handle when the object is collected, or when the session ends;
\code{knn_index_free} releases it at once (a second call does nothing). Copies of the object share
the one handle.

The handle lives in the memory of the R session that built it. An index saved and restored
(\code{saveRDS}/\code{readRDS}, \code{save}/\code{load}, \code{serialize}), or one released by
\code{knn_index_free}, is no longer valid: every function given it stops with an error saying so
(build it again from the data). It is never read.

The responses are given to each call, one per row of the data the index was built from, in the
same order; their length is checked. The index serves the unweighted leave-p-out rules (two
classes, more, or regression, with \code{ties = "row"} and \code{tol}), the ordinary bootstrap,
and neighbour lists with ties ranked by row; the weighted rules, \code{ties = "tree"}, the
multiset bootstrap and \code{\link{empirical_risk}} need the data.

Memory: about \code{16 n d + 52 n} bytes for n observations of d coordinates (the copy of the
data, the tree's copy in tree order, and point records).
}
\value{
\code{knn_index_build}: the index, a list of class \code{mirtolan_index} (elements
\code{pointer}, \code{n}, \code{d}). \code{knn_index_free} and \code{print}: \code{NULL} and
\code{x}, invisibly.
}
\seealso{\code{\link{combine_sums}} for the ranges of one job.}
\examples{
x <- matrix(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), ncol = 1)
y <- c(0, 0, 1, 1, 0, 1, 1, 0)
ix <- knn_index_build(x)
ix
stopifnot(identical(lpo_risk(ix, y, k = 1:3, p = 2)$risk, lpo_risk(x, y, k = 1:3, p = 2)$risk))
bootstrap_risk(ix, y, k = 1:3)
knn_index(ix, 2, observations = 3:5)
knn_index_free(ix)
}
