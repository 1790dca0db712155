#include "chat/experts/team_storage.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kemor::chat::experts {

namespace {

std::string TeamHomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir) {
    return pw->pw_dir;
  }
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') return t;
  return "/tmp";
}

}  // namespace

TeamStorage NewTeamStorage(const std::string& sessionId) {
  return TeamStorage((std::filesystem::path(TeamHomeDir()) / ".kemor" / "cache" / "experts" / sessionId).string());
}

}  // namespace kemor::chat::experts
