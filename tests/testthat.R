library(testthat)
library(kq.seal)

test_check("kq.seal")
