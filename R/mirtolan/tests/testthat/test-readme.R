# The README's R examples, run as they stand, so that they cannot rot.

test_that("every R block of README.md runs", {
  readme <- Sys.getenv("MIRTOLAN_README", "")
  if (!nzchar(readme)) readme <- file.path("..", "..", "..", "..", "README.md")
  if (!file.exists(readme)) skip("README.md not found (set MIRTOLAN_README)")
  lines <- readLines(readme)
  old <- setwd(dirname(normalizePath(readme))) # the examples read data/ from the repository root
  on.exit(setwd(old))
  starts <- which(lines == "```r")
  expect_gt(length(starts), 0)
  ends <- which(lines == "```")
  for (s in starts) {
    e <- min(ends[ends > s])
    code <- lines[(s + 1):(e - 1)]
    env <- new.env()
    pdf(NULL) # plots go nowhere
    expect_no_error(eval(parse(text = code), envir = env), message = paste(code, collapse = "\n"))
    grDevices::dev.off()
  }
})
