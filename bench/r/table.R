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

# Median, floor and ratio cells of one layer.
layer_cells <- function(op, floor, target, below, error = NULL) {
  if (!is.null(error)) return(c("failed (below)", "-", "-", "-"))
  ratio <- if (is.na(op) || is.na(floor)) NA else op / floor
  c(format_seconds(op), format_seconds(floor), format_ratio(ratio, target, below),
    format_target(target, below))
}

engine_cells <- function(row, engine) {
  name <- function(kind, n) if (n == "-") NA_character_ else paste0(kind, ":", n)
  op_name <- name("op", row$engine_op)
  floor_name <- name("floor", row$engine_floor)
  error <- c(engine$errors[op_name], engine$errors[floor_name])
  error <- error[!is.na(error)]
  if (length(error)) return(layer_cells(NA, NA, NA, FALSE, error[[1]]))
  get <- function(n) if (is.na(n) || !n %in% names(engine$seconds)) NA else engine$seconds[[n]]
  layer_cells(get(op_name), get(floor_name), row$engine_target, row$below)
}

r_cells <- function(row, r_results) {
  result <- r_results[[row$row]]
  if (is.null(result)) return(layer_cells(NA, NA, NA, FALSE))
  if (!is.null(result$error)) return(layer_cells(NA, NA, NA, FALSE, result$error))
  layer_cells(result$op, result$floor, row$r_target, row$below)
}

format_table <- function(rows, engine, r_results) {
  header <- c("operation", "engine", "floor", "ratio", "target", "from R", "floor", "ratio",
              "target")
  body <- lapply(seq_len(nrow(rows)), function(i) {
    row <- rows[i, ]
    c(row$label, engine_cells(row, engine), r_cells(row, r_results))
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
                              rate(engine$seconds[paste0("op:", row)]),
                              rate(engine$seconds[paste0("floor:", row)]),
                              rate(r_results[[row]]$op), rate(r_results[[row]]$floor)))
  }
  lines
}

# The message of each measurement that failed, by row.
error_lines <- function(rows, engine, r_results) {
  lines <- character(0)
  for (i in seq_len(nrow(rows))) {
    row <- rows[i, ]
    names <- paste0(c("op:", "floor:"), c(row$engine_op, row$engine_floor))
    engine_error <- engine$errors[names[names %in% names(engine$errors)]]
    if (length(engine_error)) {
      lines <- c(lines, sprintf("%s, engine: %s", trimws(row$label), engine_error[[1]]))
    }
    r_error <- r_results[[row$row]]$error
    if (!is.null(r_error)) lines <- c(lines, sprintf("%s, from R: %s", trimws(row$label), r_error))
  }
  if (length(lines)) c("failed measurements:", paste0("  ", lines)) else character(0)
}
