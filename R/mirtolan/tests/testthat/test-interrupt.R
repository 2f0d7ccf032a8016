# Long calls as an R user meets them: Ctrl-C stops them with R's interrupt, and a weighted
# leave-p-out classification predicted to run very long warns before it starts.

test_that("Ctrl-C interrupts a long call within a fraction of a second", {
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  stamp <- tempfile()
  out <- tempfile()
  # The child sends itself SIGINT 1.5 s into a call that would run for days, writing the moment
  # first; it reports when R's interrupt reached it and whether its bar was up.
  child <- sprintf('
    library(mirtolan)
    set.seed(3)
    x <- matrix(runif(5000), ncol = 5); y <- rbinom(1000, 1, 0.5); w <- matrix(runif(1e6), 1000)
    system(sprintf("(sleep 1.5; date +%%%%s.%%%%N > %s; kill -INT %%d)", Sys.getpid()), wait = FALSE)
    got <- tryCatch(suppressWarnings(lpo_risk(x, y, k = 8, p = 100, weights = w)),
                    interrupt = function(e) "interrupt")
    writeLines(c(if (identical(got, "interrupt")) "interrupt" else "finished",
                 format(as.numeric(Sys.time()), digits = 20)), "%s")
  ', stamp, out)
  err <- system2(rscript, c("-e", shQuote(child)), stdout = TRUE, stderr = TRUE)
  result <- readLines(out)
  expect_identical(result[1L], "interrupt")
  waited <- as.numeric(result[2L]) - as.numeric(readLines(stamp))
  # Measured here at a few milliseconds; the bound leaves room for a loaded machine.
  expect_lt(waited, 3)
  expect_true(any(grepl("lpo_risk [", err, fixed = TRUE)), info = paste(err, collapse = "\n"))
})

test_that("a weighted classification predicted to be long warns; a refused one does not", {
  xs <- cbind(c(0, 1, 3, 4.5, 6, 7.5, 9, 10.2), c(0.1, 0.3, 0.2, 1, 0, 0.6, 0.4, 0.9))
  y01 <- c(0, 0, 1, 1, 0, 1, 1, 0)
  old <- options(mirtolan.cost_warning = 20)
  on.exit(options(old))
  # 8 observations times choose(2 + 2 - 1, 2) = 3 subsets each: 24 > 20.
  expect_warning(lpo_risk(xs, y01, k = 2, p = 2, power = 2), "k = 2, p = 2")
  expect_warning(lpo_risk(xs, y01, k = 2, p = 1, power = 2), NA)
  expect_warning(lpo_risk(xs, y01, k = 2, p = 2), NA)  # unweighted: no counting
  options(mirtolan.cost_warning = NULL)
  x80 <- matrix(seq_len(80), ncol = 1)
  expect_error(expect_warning(lpo_risk(x80, rep(0:1, 40), k = 20, p = 50, power = 1), NA),
               "2\\^40")
})
