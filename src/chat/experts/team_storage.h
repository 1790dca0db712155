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
  // A storage whose folder was named by a session id that does not name one folder below the experts
  // root: every file operation refuses.
  static TeamStorage Refused(std::string sessionPath, std::string sessionId);
  // The session's folder; nothing is created.
  const std::string& SessionPath() const { return sessionPath_; }
  // True when the session's folder exists.
  bool Exists() const;
  // metadata.json, read under its lock; a missing file is an error.
  base::Result<types::TeamMetadata> GetTeamMetadata() const;
  // Writes metadata.json (made owner-only, folders included) under its lock.
  base::Status CreateTeam(const types::TeamMetadata& metadata) const;
  // agents/<agentId>.output, replaced or appended to under its lock; the folder "agents" is made 0755 and
  // the file 0644. The agent id must name one file: not empty, no separator, no "..".
  base::Status WriteAgentOutput(const std::string& agentId, const std::string& text) const;
  base::Status AppendAgentOutput(const std::string& agentId, const std::string& text) const;
  // <folder>/agents/<agentId>.output (no check).
  std::string AgentOutputPath(const std::string& agentId) const;

 private:
  base::Status usable() const;

  std::string sessionPath_;
  std::string refusedSessionId_;  // set: the folder is not usable
};

// The storage of `sessionId` under the user's home (TMPDIR, else /tmp, when there is none). A session id
// with a separator or ".." gives a storage whose operations fail.
TeamStorage NewTeamStorage(const std::string& sessionId);

// A session (or member) id that names one folder or file below the experts root: not empty, no path
// separator, no "..".
bool IsPlainTeamSessionId(std::string_view sessionId);

// The member id of the team's first "leader".
base::Result<std::string> GetLeaderTeamId(const TeamStorage& storage);

}  // namespace kemor::chat::experts
