#include "chat/experts/team_storage.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "chat/experts/file_lock.h"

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

bool TeamStorage::Exists() const {
  std::error_code ec;
  return std::filesystem::is_directory(sessionPath_, ec);
}

base::Result<types::TeamMetadata> TeamStorage::GetTeamMetadata() const {
  const std::string path = (std::filesystem::path(sessionPath_) / "metadata.json").string();
  auto lock = TeamFileLock::Take(path + ".lock");
  if (!lock) return base::Fail(lock.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("failed to read metadata: open {}: {}", path, std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return base::Fail("failed to read metadata: read error");
  try {
    return nlohmann::ordered_json::parse(buf.str()).get<types::TeamMetadata>();
  } catch (const std::exception& e) {
    return base::Failf("failed to unmarshal metadata: {}", e.what());
  }
}

bool IsPlainTeamSessionId(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

base::Result<std::string> GetLeaderTeamId(const TeamStorage& storage) {
  auto meta = storage.GetTeamMetadata();
  if (!meta) return base::Fail(meta.error().Wrap("failed to get team metadata"));
  for (const auto& m : meta->Members) {
    if (m.Role == "leader") return m.TeamId;
  }
  return base::Fail("leader not found in team metadata");
}

}  // namespace kemor::chat::experts
