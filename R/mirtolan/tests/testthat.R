library(testthat)
library(mirtolan)
test_check("mirtolan")
