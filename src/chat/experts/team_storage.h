#pragma once
// The experts team's files of one session: <home>/.kemor/cache/experts/<session id>.
#include <string>

namespace kemor::chat::experts {

class TeamStorage {
 public:
  explicit TeamStorage(std::string sessionPath) : sessionPath_(std::move(sessionPath)) {}
  // The session's folder; nothing is created.
  const std::string& SessionPath() const { return sessionPath_; }

 private:
  std::string sessionPath_;
};

// The storage of `sessionId` under the user's home (TMPDIR, else /tmp, when there is none).
TeamStorage NewTeamStorage(const std::string& sessionId);

}  // namespace kemor::chat::experts
