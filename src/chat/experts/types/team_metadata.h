#pragma once
// The agent team's description in its folder's metadata.json.
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::chat::experts::types {

struct TeamMember {
  std::string TeamId;  // names the member's inbox file
  std::string Name;
  std::string Model;
  std::string Description;
  std::string Role;  // "leader" or "expert"
  KEMOR_FIELDS(io("teamId", s.TeamId); io("name", s.Name); io("model", s.Model); io("description", s.Description);
               io("role", s.Role);)
};
KEMOR_RECORD(TeamMember);

struct TeamMetadata {
  std::string Name;
  std::string Description;
  std::string Version;
  std::string SessionId;
  std::vector<TeamMember> Members;
  KEMOR_FIELDS(io("name", s.Name); io("description", s.Description); io("version", s.Version);
               io("sessionId", s.SessionId); io.list("members", s.Members);)
};
KEMOR_RECORD(TeamMetadata);

}  // namespace kemor::chat::experts::types
