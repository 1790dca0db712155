#include "chat/agents/coder/session_title.h"

namespace kemor::chat::agents::coder {

// Least form: the title the session was created with stays; only the arguments are checked.
base::Status SyncSessionTitle(const base::Context&, const std::string& sessionId, const std::string& title,
                              const std::string&) {
  if (sessionId.empty()) return base::Fail("sessionId not found");
  if (title.empty()) return base::Fail("sessionTitle not found");
  return base::Ok();
}

}  // namespace kemor::chat::agents::coder
