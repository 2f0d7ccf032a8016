# Brute-force references written from the definitions of the rules: every leave-p-out split, every
# bootstrap multiset. They agree with the library only on data without distance ties.

oracle_order <- function(x) {
  x <- as.matrix(x)
  dist <- as.matrix(stats::dist(x))
  n <- nrow(x)
  list(dist = dist, nearest = lapply(seq_len(n), function(i) {
    others <- setdiff(seq_len(n), i)
    others[order(dist[i, others], others)]
  }))
}

oracle_vote <- function(yi, voters, y, wt) {
  total <- sum(ifelse(y[voters] == 1, wt[voters], -wt[voters]))
  if (total == 0) return(0.5)
  as.numeric((total > 0) != (yi == 1))
}

oracle_lpo <- function(x, y, k, p, task = "classification", w = NULL) {
  o <- oracle_order(x)
  n <- length(y)
  if (is.null(w)) w0 <- matrix(1, n, n) else w0 <- w
  total <- numeric(n)
  count <- numeric(n)
  tests <- utils::combn(n, p)
  for (s in seq_len(ncol(tests))) {
    held <- tests[, s]
    for (i in held) {
      voters <- setdiff(o$nearest[[i]], held)[seq_len(k)]
      loss <- if (task == "classification") oracle_vote(y[i], voters, y, w0[i, ])
              else if (is.null(w)) (y[i] - mean(y[voters]))^2
              else (y[i] - sum(w[i, voters] * y[voters]))^2
      total[i] <- total[i] + loss
      count[i] <- count[i] + 1
    }
  }
  per <- total / count
  list(per = per, risk = mean(per))
}

oracle_empirical <- function(x, y, k, task = "classification", w = NULL, power = NULL) {
  o <- oracle_order(x)
  n <- length(y)
  if (!is.null(power)) w <- 1 / (o$dist + 0.01)^trunc(power)
  if (is.null(w)) w <- matrix(1, n, n)
  per <- decided <- numeric(n)
  for (i in seq_len(n)) {
    v <- c(i, o$nearest[[i]][seq_len(k - 1)])
    if (task == "classification") {
      s1 <- sum(w[i, v] * (y[v] == 1)) / sum(w[i, v])
      per[i] <- if (y[i] == 0) s1 else 1 - s1
      decided[i] <- if (per[i] > 0.5) 1 else if (per[i] == 0.5) 0.5 else 0
    } else {
      per[i] <- (y[i] - sum(w[i, v] * y[v]) / sum(w[i, v]))^2
      decided[i] <- per[i]
    }
  }
  list(per = per, risk = mean(decided))
}

# Every multiset of n draws (count vectors summing to n), all equally likely, the one holding each
# observation once excluded; a left-out observation's contribution is E[error / number left out].
oracle_bootstrap <- function(x, y, k) {
  o <- oracle_order(x)
  n <- length(y)
  counts_all <- list()
  grow <- function(prefix, left) {
    if (length(prefix) == n - 1) {
      counts_all[[length(counts_all) + 1L]] <<- c(prefix, left)
      return(invisible())
    }
    for (c in 0:left) grow(c(prefix, c), left - c)
  }
  grow(integer(0), n)
  contrib <- numeric(n)
  samples <- 0
  for (counts in counts_all) {
    out <- which(counts == 0)
    if (length(out) == 0) next
    samples <- samples + 1
    for (i in out) {
      need <- k
      ones <- 0
      for (j in o$nearest[[i]]) {
        take <- min(counts[j], need)
        ones <- ones + take * (y[j] == 1)
        need <- need - take
        if (need == 0) break
      }
      err <- if (2 * ones == k) 0.5 else as.numeric((2 * ones > k) != (y[i] == 1))
      contrib[i] <- contrib[i] + err / length(out)
    }
  }
  stopifnot(samples == choose(2 * n - 1, n) - 1)
  per <- contrib / samples
  list(per = per, risk = sum(per))
}
