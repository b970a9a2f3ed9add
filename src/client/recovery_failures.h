#ifndef KQS_CLIENT_RECOVERY_FAILURES_H
#define KQS_CLIENT_RECOVERY_FAILURES_H

// The sessions a key export or a backup could not give, one row each: the
// room and session id they were filed under (as given) and the fixed
// message of what was wrong, which R turns into a condition class.

#include <Rinternals.h>

#include <string>
#include <string_view>
#include <vector>

#include "binding/frame.h"
#include "binding/results.h"
#include "client/columns.h"

namespace kqs::client {

class FailureRows {
 public:
  void add(std::string_view room_id, std::string_view session_id, const char* message) {
    rows_.push_back(Row{std::string(room_id), std::string(session_id), message});
  }

  /// A list of three character columns: room_id, session_id, message.
  SEXP columns(binding::Frame& frame) const {
    binding::NamedList out(frame, {"room_id", "session_id", "message"});
    SEXP room = make_column(frame, STRSXP, rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) set_text(room, i, rows_[i].room_id);
    out.adopt(0, room);
    SEXP session = make_column(frame, STRSXP, rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) set_text(session, i, rows_[i].session_id);
    out.adopt(1, session);
    SEXP message = make_column(frame, STRSXP, rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) set_text(message, i, rows_[i].message);
    out.adopt(2, message);
    return out.finish();
  }

 private:
  struct Row {
    std::string room_id, session_id;
    const char* message;
  };
  std::vector<Row> rows_;
};

}  // namespace kqs::client

#endif
