#' Several store changes as one
#'
#' `store_transaction()` runs `expr` as one database transaction on the
#' store: every change that the store functions make inside it is committed
#' together when `expr` returns, or none of them when it fails (the original
#' condition is raised again, unchanged) or is interrupted. The transaction
#' holds the store's write lock from its start, so other processes wait for
#' it rather than interleave their changes; keep it short.
#'
#' Transactions nest: an inner `store_transaction()` (and every store
#' function that writes, each being a transaction of its own) becomes a
#' savepoint of the outer one. When an inner one fails and the failure is
#' caught inside the outer one, only the inner changes are undone; nothing
#' is committed until the outermost transaction ends.
#'
#' @param store A crypto store ([crypto_store()]).
#' @param expr The code to run.
#' @return The value of `expr`.
#' @section Errors:
#' `kq_seal_error_argument` for a `store` that is not one;
#' `kq_seal_error_store` for a database failure (`kq_seal_error_store_busy`
#' when another process holds the store for too long); any condition that
#' `expr` raises. See [kq_seal_errors].
#' @examplesIf requireNamespace("RSQLite", quietly = TRUE)
#' store <- crypto_store(tempfile(fileext = ".sqlite"), pickle_key())
#' rooms <- c("!a:example.org", "!b:example.org")
#' # Both rooms get their new session, or neither does.
#' store_transaction(store, {
#'   for (room in rooms) store_save_outbound_session(store, megolm_outbound_new(), room)
#' })
#' nrow(store_outbound_sessions(store))
#'
#' try(store_transaction(store, {
#'   store_save_outbound_session(store, megolm_outbound_new(), "!c:example.org")
#'   stop("something went wrong")
#' }))
#' nrow(store_outbound_sessions(store))
#' store_close(store)
#' @export
store_transaction <- function(store, expr) {
  call <- current_call()
  check_store(store, call = call)
  in_transaction(store, expr, call)
}
