# Canonical JSON from R values and from text, and the refusals' classes.

test_that("R values convert as jsonlite's auto_unbox mapping, in canonical form", {
  cases <- list(
    list(NULL, "null"),
    list(list(), "[]"),
    list(setNames(list(), character()), "{}"),
    list(TRUE, "true"),
    list(c(TRUE, FALSE), "[true,false]"),
    list(logical(), "[]"),
    list(5L, "5"),
    list(I(5L), "[5]"),
    list(1e5, "100000"),
    list(-0, "0"),
    list(2^53 - 1, "9007199254740991"),
    list(-(2^53 - 1), "-9007199254740991"),
    list(c(1, 2, 3), "[1,2,3]"),
    list("x", "[\"x\"]", I),  # a string value, not text: through I()
    list(list("a\"b\\c/\u00e9\u2028"), "[\"a\\\"b\\\\c/\u00e9\u2028\"]"),
    list(list("\b\t\n\f\r\001\037\177"), "[\"\\b\\t\\n\\f\\r\\u0001\\u001f\177\"]"),
    # Members sort by code point: U+1F600 after U+FFFD, "B" before "a".
    list(setNames(list(1L, 2L, 3L, 4L, 5L), c("\U0001F600", "\ufffd", "a", "B", "aa")),
         "{\"B\":4,\"a\":3,\"aa\":5,\"\ufffd\":2,\"\U0001F600\":1}"),
    list(list(z = list(y = list(x = NULL), b = list()), a = list(1L, list(c = "d"))),
         "{\"a\":[1,{\"c\":\"d\"}],\"z\":{\"b\":[],\"y\":{\"x\":null}}}"),
    # Strings of class "json" are spliced in as JSON text, and canonicalised.
    list(list(signed = structure("{ \"b\" : 2, \"a\" : 1 }", class = "json")),
         "{\"signed\":{\"a\":1,\"b\":2}}"),
    # Latin-1 strings are written as UTF-8.
    list(setNames(list("\xe9"), "caf\xe9"), "{\"caf\u00e9\":\"\u00e9\"}", function(x) {
      names(x) <- `Encoding<-`(names(x), "latin1")
      x[[1]] <- `Encoding<-`(x[[1]], "latin1")
      x
    })
  )
  for (case in cases) {
    value <- if (length(case) == 3L) case[[3]](case[[1]]) else case[[1]]
    expect_identical(canonical_json(value), enc2utf8(case[[2]]), info = case[[2]])
    expect_identical(Encoding(canonical_json(value)) %in% c("UTF-8", "unknown"), TRUE)
  }
})

test_that("JSON text is read, sorted and rewritten", {
  cases <- c(
    "{ \"b\" : 1 , \"a\" : [ 5E3, 7.0, -0, 1e0 ] }" = "{\"a\":[5000,7,0,1],\"b\":1}",
    "\"\\u00E9\\/\\uD83D\\uDE00\"" = "\"\u00e9/\U0001F600\"",
    "[9007199254740991,-9007199254740991]" = "[9007199254740991,-9007199254740991]",
    "{\"\\u0061\":{\"d\":1,\"c\":2}}" = "{\"a\":{\"c\":2,\"d\":1}}"
  )
  for (text in names(cases)) {
    expect_identical(canonical_json(text), enc2utf8(cases[[text]]), info = text)
  }
  # Bytes, as an HTTP body comes, are read as the same text.
  expect_identical(canonical_json(charToRaw(names(cases)[[1]])), cases[[1]])
  # The result is itself canonical: a fixed point.
  for (out in cases) expect_identical(canonical_json(out), enc2utf8(out))
})

test_that("values without one canonical form are refused as kq_seal_error_json", {
  refused <- list(
    list(list(a = NA), "the R value holds NA, which has no JSON form"),
    list(list(NA_character_), "the R value holds NA, which has no JSON form"),
    list(c(1L, NA), "the R value holds NA, which has no JSON form"),
    list(list(NaN), "the R value holds NaN or an infinite number, which have no JSON form"),
    list(list(-Inf), "the R value holds NaN or an infinite number, which have no JSON form"),
    list(list(1.5), "a number is not an integer"),
    list(list(2^53), "an integer is outside -(2^53 - 1) to 2^53 - 1"),
    list(list(-2^53), "an integer is outside -(2^53 - 1) to 2^53 - 1"),
    list(list(as.raw(1:3)), "the R value holds a raw vector: write bytes as base64 text"),
    list(list(factor("a")), paste("the R value holds a factor, data frame or other classed",
                                  "object: convert it to a list or a plain vector first")),
    list(data.frame(a = 1), paste("the R value holds a factor, data frame or other classed",
                                  "object: convert it to a list or a plain vector first")),
    list(list(Sys.Date()), paste("the R value holds a factor, data frame or other classed",
                                 "object: convert it to a list or a plain vector first")),
    list(c(a = 1, b = 2), "the R value holds a named vector: use a named list for an object"),
    list(list(matrix(1:4, 2)), "the R value holds a matrix or array"),
    list(list(1, b = 2), "the R value holds a list whose names are missing or empty"),
    list(list(a = 1, a = 2), "an object has two members of the same name"),
    list(list(1i), "the R value holds a value of a type with no JSON form"),
    list(list(sum), "the R value holds a value of a type with no JSON form"),
    list(list(structure(c("{}", "{}"), class = "json")),
         "the R value holds a json-classed value that is not a single string"),
    list(list(structure("{", class = "json")), "not valid JSON"),
    list(list(`Encoding<-`("\xe9", "bytes")),
         "the R value holds a string in 'bytes' encoding, which is not text"),
    list(Reduce(function(x, i) list(x), 1:129, 1L),
         "arrays and objects nest deeper than 128 levels"),
    list("{\"a\":1,\"a\":2}", "an object has two members of the same name"),
    list("{\"a\":1.5}", "a number is not an integer"),
    list("[9007199254740992]", "an integer is outside -(2^53 - 1) to 2^53 - 1"),
    list("[\"\\uD800\"]", "a string holds an unpaired UTF-16 surrogate"),
    list("{\"a\":1} // comment", "not valid JSON"),
    list("[NaN]", "not valid JSON")
  )
  for (case in refused) {
    e <- expect_error(canonical_json(case[[1]]), class = "kq_seal_error_json")
    expect_identical(e$native_message, case[[2]])
    expect_s3_class(e, "kq_seal_error")
  }
  # A depth of 128 is still written.
  expect_identical(canonical_json(Reduce(function(x, i) list(x), 1:128, 1L)),
                   paste0(strrep("[", 128), "1", strrep("]", 128)))
})

test_that("text arguments are checked in R", {
  expect_error(canonical_json(NA_character_), class = "kq_seal_error_argument")
  expect_error(canonical_json(as.raw(c(0x22, 0xff, 0x22))), class = "kq_seal_error_argument")
  expect_error(canonical_json(), class = "kq_seal_error_argument")
})

test_that("a secret text is written as its string", {
  expect_identical(canonical_json(list(k = kq_secret("abc"))), "{\"k\":\"abc\"}")
  e <- expect_error(canonical_json(list(k = kq_secret(as.raw(1:3)))), class = "kq_seal_error_json")
  expect_match(e$native_message, "classed object")
})
