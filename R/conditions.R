#' Errors raised by kq.seal
#'
#' Every error a kq.seal function raises is a condition whose class vector
#' runs from a precise class to `kq_seal_error`, then `error` and
#' `condition`, so that `tryCatch()` can tell the cases apart:
#'
#' * `kq_seal_error_argument`: an R argument of the wrong type, length or
#'   value (`NA`, a factor, a number where text is expected, a vector of
#'   length 2, text that is not valid UTF-8, an object of another kind).
#'   Field `arg` names the argument.
#' * `kq_seal_error_released`: an object restored from a saved workspace, a
#'   serialised object or a parallel worker: its native state did not come
#'   along. Keep objects with [pickle()] and [unpickle()] instead.
#' * `kq_seal_error_key`: a malformed key text (or IV, hash or signature
#'   text, or a recovery key with a bad character, length, prefix or
#'   parity), a key that cannot be used for key agreement, or a
#'   secret-storage key that fails its key description's check.
#' * `kq_seal_error_bad_message`: a ciphertext that does not parse, or a
#'   key export file, backup entry, key description or stored secret that
#'   breaks its format (including a file or description asking for more
#'   PBKDF2 rounds than allowed).
#' * `kq_seal_error_authentication`: a MAC, hash or signature check failed,
#'   or an Olm message that this session or account cannot open.
#' * `kq_seal_error_passphrase`: a passphrase that does not open a key
#'   export file ([read_key_export()]) or does not give the key of a
#'   secret-storage key description ([secret_storage_key()]); for a key
#'   export also a file whose contents were altered, which its MAC cannot
#'   tell apart from a wrong passphrase.
#' * `kq_seal_error_unknown_index`: a Megolm message older than the
#'   session's first known index. Fields `message_index` (the message's) and
#'   `first_known_index` (the session's); a key shared earlier in the room's
#'   history (for example from a key backup) can decrypt it.
#' * `kq_seal_error_state`: an object used in the wrong order (a SAS
#'   verification used before or after its one key agreement).
#' * `kq_seal_error_json`: a value with no canonical JSON form (text that is
#'   not JSON, a duplicate member name, a number that is not an integer in
#'   range, an R value such as `NA` that has no single JSON form); see
#'   [canonical_json()].
#' * `kq_seal_error_pickle`: a pickle that cannot be read: a wrong key,
#'   damaged text, or a pickle of another kind.
#' * `kq_seal_error_store`: a crypto store ([crypto_store()]) that failed: a
#'   database error (field `db_message` keeps the driver's message), a
#'   closed store, a schema newer than this version knows, a refused save,
#'   a store or store file used in a process forked from its opener.
#'   Subclasses: `kq_seal_error_store_busy` (another process held the store
#'   for longer than the busy timeout) and `kq_seal_error_store_missing` (the
#'   store lacks the account or session an operation needs). A stored row
#'   that cannot be read is a `kq_seal_error_pickle` whose field `key` names
#'   the row; functions that load many rows leave such rows out with a
#'   `kq_seal_warning_damaged_row` warning (field `keys`).
#' * `kq_seal_error_internal`: a failure inside the library (a bug; please
#'   report it).
#'
#' Functions that read many sessions at once ([read_key_export()],
#' [backup_decrypt()]) do not stop at one that fails: they leave it out, list
#' it with its class in the result's `"failures"` attribute and warn with a
#' condition of class `kq_seal_warning_failures`.
#'
#' Every condition carries `call` (the call of the kq.seal function), and
#' the ones raised by the native library also `native_message`, the
#' library's own message, unchanged.
#'
#' @examples
#' reader <- megolm_inbound_new(megolm_outbound_info(megolm_outbound_new())$session_key)
#' result <- tryCatch(
#'   megolm_decrypt(reader, "AwgA"),
#'   kq_seal_error_bad_message = function(e) conditionMessage(e)
#' )
#' result
#' tryCatch(account_sign(account_new(), NA), kq_seal_error_argument = function(e) e$arg)
#' @name kq_seal_errors
NULL

# Builds and raises one kq.seal error. `class` is the precise class (with any
# subclasses in front of it), `fn` the user's function name, `...` the
# condition's fields.
kq_abort <- function(message, class, call = NULL, ...) {
  fn <- call_name(call)
  text <- if (is.null(fn)) message else sprintf("`%s()`: %s", fn, message)
  condition <- errorCondition(text, ..., call = call, class = c(class, "kq_seal_error"))
  stop(condition)
}

# The condition's message already names the function, so R's own error
# printing shows it once, not twice; the call stays in `e$call`.
#' @export
conditionCall.kq_seal_error <- function(c) NULL

# The name of the function of `call`, without a package prefix.
call_name <- function(call) {
  if (!is.call(call)) return(NULL)
  head <- call[[1]]
  if (is.call(head) && length(head) == 3L && as.character(head[[1]]) %in% c("::", ":::")) {
    head <- head[[3]]
  }
  if (is.name(head)) as.character(head) else NULL
}

# The call of frame `frame`, with the name of the exported function as its
# head even where it was called under another name (`FUN` in lapply(), the
# function itself in do.call()). Frame numbers come from sys.parent() or
# sys.nframe(), which find a function's frame by its environment, so this
# works also when evaluated lazily deeper in the stack.
user_call <- function(frame) {
  call <- sys.call(frame)
  fn <- sys.function(frame)
  ns <- asNamespace("kq.seal")
  name <- call_name(call)
  if (is.null(name) || !exists(name, envir = ns, inherits = FALSE) ||
      !identical(get(name, envir = ns), fn)) {
    exports <- getNamespaceExports(ns)
    found <- Filter(function(n) identical(get(n, envir = ns), fn), exports)
    if (length(found)) call[[1]] <- as.name(found[[1]])
  }
  call
}

# The call of the function that calls current_call().
current_call <- function() user_call(sys.parent())

# Raises an argument error: "`fn()`: `arg` must be <what>, not <value>."
abort_argument <- function(arg, what, value, call) {
  message <- if (missing(value)) {
    sprintf("`%s` must be %s.", arg, what)
  } else {
    sprintf("`%s` must be %s, not %s.", arg, what, describe_value(value))
  }
  kq_abort(message, "kq_seal_error_argument", call = call, arg = arg)
}

# How an argument's value is named in an error message.
describe_value <- function(x) {
  if (inherits(x, "kq_object")) return(paste("a", object_kind(x)))
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.list(x)) {
    return(if (length(x) == 1L) "a list" else sprintf("a list of length %d", length(x)))
  }
  if (is.atomic(x)) {
    type <- c(logical = "logical", integer = "number", double = "number", complex = "number",
              character = "string", raw = "raw vector")[[typeof(x)]]
    if (length(x) == 1L && is.na(x) && !is.raw(x)) return("NA")
    if (type == "raw vector") return(sprintf("a raw vector of %d bytes", length(x)))
    if (length(x) == 1L) {
      return(switch(type, logical = sprintf("`%s`", x), number = format(x), string = "a string"))
    }
    plural <- c(logical = "logical vector", number = "numeric vector", string = "character vector")
    return(sprintf("a %s of length %d", plural[[type]], length(x)))
  }
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  sprintf("an object of type '%s'", typeof(x))
}
