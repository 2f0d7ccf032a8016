# What an R user reaches for besides a matrix: formulas, Python's defaults, the grid on threads,
# observation ranges, and results that keep their per-observation values through subsetting.

set.seed(7)
n <- 40
frame <- data.frame(a = stats::rnorm(n), b = stats::rnorm(n), c = stats::runif(n))
frame$type <- factor(ifelse(frame$a + frame$b + stats::rnorm(n, sd = 0.5) > 0, "yes", "no"))
frame$resp <- frame$a - frame$c^2 + stats::rnorm(n, sd = 0.1)
xm <- as.matrix(frame[c("a", "b", "c")])

test_that("a formula gives the risks of its model matrix", {
  want <- lpo_risk(xm, frame$type, k = 1:4, p = 2)
  got <- lpo_risk(type ~ a + b + c, data = frame, k = 1:4, p = 2)
  expect_identical(got$risk, want$risk)
  expect_identical(per_observation(got), per_observation(want))
  expect_identical(lpo_risk(type ~ . - resp, data = frame, k = 1:4, p = 2)$risk, want$risk)
  # Transformed terms and subset = follow model.frame's rules.
  expect_identical(empirical_risk(resp ~ a + log(c), data = frame, k = 3, task = "regression",
                                  subset = b > 0)$risk,
                   empirical_risk(cbind(frame$a, log(frame$c))[frame$b > 0, ],
                                  frame$resp[frame$b > 0], k = 3, task = "regression")$risk)
  expect_identical(bootstrap_risk(type ~ a + b, data = frame[1:12, ], k = 3)$risk,
                   bootstrap_risk(xm[1:12, 1:2], frame$type[1:12], k = 3)$risk)
  s <- select_k(type ~ a + b + c, data = frame)
  expect_identical(s$curve$k, 1:30)
  expect_identical(s$k, select_k(xm, frame$type)$k)
})

test_that("the defaults are Python's: k = 1, p = 1, select_k's k = 1 ... 30 cut to what n allows", {
  expect_identical(lpo_risk(xm, frame$type)$risk, lpo_risk(xm, frame$type, k = 1, p = 1)$risk)
  expect_identical(nrow(empirical_risk(xm, frame$type)), 1L)
  expect_identical(empirical_risk(xm, frame$type)$k, 1L)
  expect_identical(select_k(xm[1:10, ], frame$type[1:10])$curve$k, 1:9)
  expect_identical(select_k(xm[1:10, ], frame$type[1:10], p = 3)$curve$k, 1:7)
  expect_identical(select_k(xm[1:10, ], frame$type[1:10], method = "empirical")$curve$k, 1:9)
})

test_that("the grid (ties = \"row\", any threads, observation ranges) has the exports' bits", {
  ks <- c(1, 3, 5, 8)
  ps <- c(1, 4, 7)
  cases <- list(list(y = frame$type), list(y = frame$type, weights = exp(-as.matrix(dist(xm)))),
                list(y = frame$type, power = 2),
                list(y = frame$resp, task = "regression", weights = matrix(0.1, n, n)))
  for (case in cases) {
    # No tied distances here: both rankings give the same neighbours.
    one <- do.call(lpo_risk, c(list(xm, k = ks, p = ps, ties = "tree"), case))
    expect_identical(attr(one, "ties"), "tree")
    for (threads in c(1, 3, -1)) {
      grid <- do.call(lpo_risk, c(list(xm, k = ks, p = ps, threads = threads), case))
      expect_identical(grid$risk, one$risk, label = paste(names(case), threads))
      expect_identical(per_observation(grid), per_observation(one))
    }
    # Disjoint ranges of observations add up to the whole risk, and hold those rows' values.
    low <- do.call(lpo_risk, c(list(xm, k = ks, p = ps, observations = 1:15), case))
    high <- do.call(lpo_risk, c(list(xm, k = ks, p = ps, observations = 16:40, threads = 2),
                                case))
    expect_equal(low$risk + high$risk, one$risk, tolerance = 1e-14)
    expect_identical(rbind(per_observation(low), per_observation(high)), per_observation(one))
    expect_identical(attr(high, "observations"), 16:40)
  }
  # Unweighted regression's grid sums centred responses: equal to about 1e-12, not in bits.
  one <- lpo_risk(xm, frame$resp, k = ks, p = ps, task = "regression", ties = "tree")
  grid <- lpo_risk(xm, frame$resp, k = ks, p = ps, task = "regression", threads = 2)
  expect_equal(grid$risk, one$risk, tolerance = 1e-12)
})

test_that("per_observation follows subsetting and ordering of the result", {
  r <- lpo_risk(xm, frame$type, k = 1:5, p = c(1, 3))
  all <- per_observation(r)
  expect_identical(dim(all), c(as.integer(n), 10L))
  pick <- r[r$p == 3 & r$k %in% c(2, 4), ]
  expect_s3_class(pick, "mirtolan_risk")
  expect_identical(per_observation(pick), all[, c(7, 9)])
  sorted <- r[order(r$risk), ]
  expect_identical(per_observation(sorted), all[, order(r$risk)])
  expect_identical(per_observation(utils::head(r, 2)), all[, 1:2])
  expect_identical(attr(pick, "labels"), c("no", "yes"))
  expect_equal(colMeans(per_observation(pick)), pick$risk, tolerance = 1e-15)
  expect_output(print(pick), "per_observation\\(\\): 40 observations x 2 rows")
})

test_that("the result says what per_observation holds and what power means", {
  lpo <- lpo_risk(xm, frame$type, k = 3, p = 2, power = 2)
  emp <- empirical_risk(xm, frame$type, k = 3, power = 2)
  boot <- bootstrap_risk(xm[1:10, ], frame$type[1:10], k = 3, model = "multiset")
  expect_identical(attr(lpo, "weight_formula"), "1/d^2")
  expect_identical(attr(emp, "weight_formula"), "1/(d + 0.01)^2")
  expect_identical(attr(lpo, "risk_is"), "mean of per_observation")
  expect_identical(attr(boot, "risk_is"), "sum of per_observation")
  expect_identical(sum(per_observation(boot)), boot$risk)
  expect_match(attr(emp, "per_observation_is"), "share of the vote")
  # The empirical rule's risk is the share of observations whose vote share against them is
  # above one half (one half counting half), not the mean of the shares.
  e <- empirical_risk(xm, frame$type, k = 4)
  share <- per_observation(e)[, 1]
  expect_equal(e$risk, mean((share > 0.5) + 0.5 * (share == 0.5)))
})
