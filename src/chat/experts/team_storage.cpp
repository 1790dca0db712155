#include "chat/experts/team_storage.h"

#include <fcntl.h>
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
#include "util/atomic_file.h"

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
  std::string path = (std::filesystem::path(TeamHomeDir()) / ".kemor" / "cache" / "experts" / sessionId).string();
  if (!IsPlainTeamSessionId(sessionId)) return TeamStorage::Refused(std::move(path), sessionId);
  return TeamStorage(std::move(path));
}

TeamStorage TeamStorage::Refused(std::string sessionPath, std::string sessionId) {
  TeamStorage s(std::move(sessionPath));
  s.refusedSessionId_ = sessionId.empty() ? std::string("\"\"") : std::move(sessionId);
  return s;
}

base::Status TeamStorage::usable() const {
  if (!refusedSessionId_.empty()) return base::Failf("invalid team session id: {}", refusedSessionId_);
  return base::Ok();
}

std::string TeamStorage::AgentOutputPath(const std::string& agentId) const {
  return (std::filesystem::path(sessionPath_) / "agents" / (agentId + ".output")).string();
}

base::Status TeamStorage::CreateTeam(const types::TeamMetadata& metadata) const {
  if (auto s = usable(); !s) return s;
  const std::string path = (std::filesystem::path(sessionPath_) / "metadata.json").string();
  std::string text;
  try {
    text = nlohmann::ordered_json(metadata).dump(2);
  } catch (const std::exception& e) {
    return base::Failf("failed to marshal metadata: {}", e.what());
  }
  auto lock = TeamFileLock::Take(path + ".lock");
  if (!lock) return base::Fail(lock.error());
  if (auto s = ::kemor::util::WriteFileAtomic(path, text, 0600); !s) return base::Fail(s.error().Wrap("failed to write metadata"));
  return base::Ok();
}

namespace {

base::Status WriteOutputFile(const std::string& path, const std::string& text, bool append) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return base::Failf("failed to create agents directory: {}", ec.message());
  auto lock = TeamFileLock::Take(path + ".lock");
  if (!lock) return base::Fail(lock.error());
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (append) return base::Failf("failed to open agent output file: {}", std::strerror(errno));
    return base::Failf("open {}: {}", path, std::strerror(errno));
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return base::Failf("write {}: {}", path, std::strerror(e));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return base::Failf("close {}: {}", path, std::strerror(errno));
  return base::Ok();
}

base::Status CheckAgentId(const std::string& agentId) {
  if (!IsPlainTeamSessionId(agentId)) return base::Failf("invalid agent id: {}", agentId.empty() ? "\"\"" : agentId);
  return base::Ok();
}

}  // namespace

base::Status TeamStorage::WriteAgentOutput(const std::string& agentId, const std::string& text) const {
  if (auto s = usable(); !s) return s;
  if (auto s = CheckAgentId(agentId); !s) return s;
  return WriteOutputFile(AgentOutputPath(agentId), text, false);
}

base::Status TeamStorage::AppendAgentOutput(const std::string& agentId, const std::string& text) const {
  if (auto s = usable(); !s) return s;
  if (auto s = CheckAgentId(agentId); !s) return s;
  return WriteOutputFile(AgentOutputPath(agentId), text, true);
}

bool TeamStorage::Exists() const {
  if (!usable()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(sessionPath_, ec);
}

base::Result<types::TeamMetadata> TeamStorage::GetTeamMetadata() const {
  if (auto s = usable(); !s) return base::Fail(s.error().Wrap("failed to read metadata"));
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
