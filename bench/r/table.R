# Formats the results as one table.

format_seconds <- function(s) {
  if (is.na(s)) return("-")
  units <- list(c(1, "s"), c(1e-3, "ms"), c(1e-6, "us"), c(1e-9, "ns"))
  for (u in units) {
    scale <- as.numeric(u[[1]])
    if (s >= scale || u[[2]] == "ns") return(sprintf("%s %s", formatC(s / scale, digits = 3, format = "fg"), u[[2]]))
  }
}

# "1.07", with "!" when the target is missed.
format_ratio <- function(ratio, target, below) {
  if (is.na(ratio)) return("-")
  missed <- !is.na(target) && (if (below) ratio >= target else ratio > target)
  paste0(formatC(ratio, digits = 2, format = "f", width = 5), if (missed) "!" else " ")
}

format_target <- function(target, below) {
  if (is.na(target)) return("-")
  paste0(if (below) "<" else "<=", formatC(target, digits = 2, format = "f"))
}

# Median, floor, ratio and target cells of one layer, from a result
# list(op, floor, ratio) or list(error), or NULL for no measurement.
layer_cells <- function(result, target, below) {
  if (is.null(result)) return(c("-", "-", "-", format_target(target, below)))
  if (!is.null(result$error)) return(c("failed (below)", "-", "-", "-"))
  c(format_seconds(result$op), format_seconds(result$floor),
    format_ratio(result$ratio, target, below), format_target(target, below))
}

format_table <- function(rows, engine, r_results) {
  header <- c("operation", "engine", "floor", "ratio", "target", "from R", "floor", "ratio",
              "target")
  body <- lapply(seq_len(nrow(rows)), function(i) {
    row <- rows[i, ]
    c(row$label, layer_cells(engine$rows[[row$row]], row$engine_target, row$below),
      layer_cells(r_results[[row$row]], row$r_target, row$below))
  })
  cells <- do.call(rbind, c(list(header), body))
  widths <- apply(cells, 2, function(column) max(nchar(column)))
  lines <- apply(cells, 1, function(cells_of_row) {
    padded <- vapply(seq_along(cells_of_row), function(j) {
      formatC(cells_of_row[[j]], width = widths[[j]], flag = if (j == 1) "-" else " ")
    }, "")
    paste(padded, collapse = "  ")
  })
  rule <- strrep("-", nchar(lines[[1]]))
  c(lines[[1]], rule, lines[-1])
}

# Throughput of the attachment rows, in GB/s (10^9 bytes).
throughput_lines <- function(engine, r_results) {
  size <- 64 * 1024^2
  lines <- character(0)
  for (what in c("encrypt", "decrypt")) {
    row <- sprintf("attachment_%s_64MiB", what)
    rate <- function(s) if (is.null(s) || is.na(s)) "-" else sprintf("%.2f GB/s", size / s / 1e9)
    lines <- c(lines, sprintf("attachment %s: engine %s (floor %s), from R %s (floor %s)", what,
                              rate(engine$rows[[row]]$op), rate(engine$rows[[row]]$floor),
                              rate(r_results[[row]]$op), rate(r_results[[row]]$floor)))
  }
  lines
}

# The message of each measurement that failed, by row.
error_lines <- function(rows, engine, r_results) {
  lines <- character(0)
  for (i in seq_len(nrow(rows))) {
    row <- rows[i, ]
    for (layer in list(list("engine", engine$rows), list("from R", r_results))) {
      error <- layer[[2]][[row$row]]$error
      if (!is.null(error)) {
        lines <- c(lines, sprintf("  %s, %s: %s", trimws(row$label), layer[[1]], error))
      }
    }
  }
  if (length(lines)) c("failed measurements:", lines) else character(0)
}

# Engine benchmarks that are not rows (a program added without rows of its
# own, say), listed with their CPU time per iteration, and rows that the
# table does not name: none is dropped.
other_engine_lines <- function(rows, engine) {
  unnamed <- setdiff(names(engine$rows), rows$row)
  lines <- c(
    vapply(unnamed, function(r) {
      result <- engine$rows[[r]]
      if (!is.null(result$error)) return(sprintf("  row:%-46s failed: %s", r, result$error))
      sprintf("  row:%-46s %s, floor %s, ratio %.2f", r, format_seconds(result$op),
              format_seconds(result$floor), result$ratio)
    }, ""),
    sprintf("  %-50s %s", names(engine$others),
            vapply(engine$others, format_seconds, ""))
  )
  if (!length(lines)) return(character(0))
  c("other engine benchmarks:", lines)
}
