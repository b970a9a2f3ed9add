# A store belongs to the process that opened it. A process made by fork()
# (parallel::mcparallel(), future's multicore plan) gets a copy of the
# parent's open database connections, and of what SQLite keeps per process
# about the locks the process holds on each database file, but not the
# locks themselves: POSIX file locks belong to the process that took them.
# In the child SQLite then counts locks as held that are not, for the
# inherited connection and for any connection the child opens on the same
# file. The parent's connection, finding no lock of the child's, takes
# itself for the last one when it closes: it folds the write-ahead log into
# the database and deletes it, and what the child commits afterwards goes
# to the deleted log and is lost (for an outbound Megolm session: message
# indices handed out again). So a child refuses both: a store opened before
# the fork, and opening a file that such a store has open. A store closed
# before the fork leaves nothing behind.

# The SQLite files held open by path-opened stores: for each path, the
# process id of every store open on it (one entry per store). A child
# inherits this along with the connections.
open_sqlite_files <- new.env(parent = emptyenv())

note_file_opened <- function(path) {
  open_sqlite_files[[path]] <- c(open_sqlite_files[[path]], Sys.getpid())
}

note_file_closed <- function(path) {
  held <- open_sqlite_files[[path]]
  mine <- match(Sys.getpid(), held)
  if (is.na(mine)) return(invisible(NULL))
  held <- held[-mine]
  if (length(held)) open_sqlite_files[[path]] <- held else rm(list = path, envir = open_sqlite_files)
  invisible(NULL)
}

# Refuses to open `path` in a process forked while a store had it open.
check_file_not_inherited <- function(path, call) {
  if (any(open_sqlite_files[[path]] != Sys.getpid())) {
    kq_abort(sprintf(paste("the SQLite file %s was open in a store of the process this one",
                           "was forked from, and SQLite's locks do not survive fork(): close",
                           "the store before forking, or use processes started afresh."), path),
             "kq_seal_error_store", call = call)
  }
}

# Whether `store` was opened by this process.
store_in_this_process <- function(store) identical(store$pid, Sys.getpid())
