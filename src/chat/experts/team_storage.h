#pragma once
// The experts team's files of one session: <home>/.kemor/cache/experts/<session id>.
#include <string>
#include <string_view>

#include "base/result.h"
#include "chat/experts/types/team_metadata.h"

namespace kemor::chat::experts {

class TeamStorage {
 public:
  explicit TeamStorage(std::string sessionPath) : sessionPath_(std::move(sessionPath)) {}
  // The session's folder; nothing is created.
  const std::string& SessionPath() const { return sessionPath_; }
  // True when the session's folder exists.
  bool Exists() const;
  // metadata.json, read under its lock; a missing file is an error.
  base::Result<types::TeamMetadata> GetTeamMetadata() const;

 private:
  std::string sessionPath_;
};

// The storage of `sessionId` under the user's home (TMPDIR, else /tmp, when there is none).
TeamStorage NewTeamStorage(const std::string& sessionId);

// A session id that names one folder below the experts root: not empty, no path separator, no "..".
bool IsPlainTeamSessionId(std::string_view sessionId);

// The member id of the team's first "leader".
base::Result<std::string> GetLeaderTeamId(const TeamStorage& storage);

}  // namespace kemor::chat::experts
