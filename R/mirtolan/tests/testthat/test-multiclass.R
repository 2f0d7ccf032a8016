# Three classes against brute force: every leave-p-out split; the binary-only rules' refusals.

multi_loss <- function(truth, votes) {
  counts <- table(factor(votes, levels = unique(c(truth, votes))))
  top <- names(counts)[counts == max(counts)]
  1 - (as.character(truth) %in% top) / length(top)
}

set.seed(31)
nm <- 8
xm <- matrix(stats::runif(nm * 2), nm, 2)
ym <- c(0, 1, 2, 2, 1, 0, 2, 1)
labels3 <- factor(c("lo", "mid", "hi")[ym + 1], levels = c("lo", "mid", "hi"))

test_that("three classes: leave-p-out and empirical risks equal their enumeration", {
  o <- oracle_order(xm)
  for (k in 1:3) for (p in c(1, 3)) {
    tests <- utils::combn(nm, p)
    total <- numeric(nm)
    count <- numeric(nm)
    for (s in seq_len(ncol(tests))) for (i in tests[, s]) {
      voters <- setdiff(o$nearest[[i]], tests[, s])[seq_len(k)]
      total[i] <- total[i] + multi_loss(ym[i], ym[voters])
      count[i] <- count[i] + 1
    }
    got <- lpo_risk(xm, labels3, k = k, p = p)
    expect_equal(per_observation(got)[, 1], total / count, tolerance = 1e-12)
    expect_equal(got$risk, mean(total / count), tolerance = 1e-12)
    expect_identical(lpo_risk(xm, labels3, k = k, p = p, threads = 2)$risk, got$risk)
    expect_identical(attr(got, "ties"), "row")
  }
  for (k in 1:4) {
    want <- vapply(seq_len(nm), function(i)
      multi_loss(ym[i], ym[c(i, o$nearest[[i]][seq_len(k - 1)])]), 0)
    got <- empirical_risk(xm, labels3, k = k)
    expect_equal(per_observation(got)[, 1], want, tolerance = 1e-12)
    expect_equal(got$risk, mean(want), tolerance = 1e-12)
  }
  expect_identical(attr(lpo_risk(xm, labels3), "labels"), c("lo", "mid", "hi"))
})

test_that("binary-only rules refuse three classes by name", {
  refusals <- list(
    list(function() lpo_risk(xm, labels3, weights = matrix(1, nm, nm)),
         "lpo_risk: y has 3 distinct values (lo, mid, hi); the matrix-weighted rules handle two"),
    list(function() empirical_risk(xm, labels3, power = 2), "the power-weighted rules handle"),
    list(function() lpo_risk(xm, labels3, ties = "tree"), 'by row order only: use ties = "row"'),
    list(function() bootstrap_risk(xm, labels3), "the bootstrap risk handles two classes only"),
    list(function() lpo_risk(xm, labels3, positive = "hi"), "positive applies to two classes"),
    list(function() select_k(xm, labels3, method = "bootstrap"), "handles two classes only"))
  for (r in refusals) expect_error(r[[1]](), r[[2]], fixed = TRUE)
})
