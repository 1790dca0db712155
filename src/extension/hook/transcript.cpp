#include "extension/hook/transcript.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/logging/logging.h"

namespace kemor::extension::hook {

namespace fs = std::filesystem;
namespace log = common::logging;

std::string TranscriptProjectsRoot() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir) {
    home = pw->pw_dir;
  } else if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    home = t;
  } else {
    home = "/tmp";
  }
  return (fs::path(home) / ".kemor" / "projects").string();
}

void ClearSessionTranscriptFiles(const std::string& sessionId) {
  if (sessionId.empty()) return;
  if (sessionId.find_first_of("/\\") != std::string::npos || sessionId.find("..") != std::string::npos) {
    log::Warnf("[hook] invalid sessionId for transcript cleanup, contains path separator: {}", sessionId);
    return;
  }
  const fs::path root = TranscriptProjectsRoot();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_directory(e)) continue;
    const fs::path file = it->path() / "transcript" / (sessionId + ".jsonl");
    if (!fs::exists(fs::symlink_status(file, e))) continue;
    if (!fs::remove(file, e) || e) {
      log::Warnf("[hook] failed to remove transcript file: {}, error: {}", file.string(), e.message());
      continue;
    }
    log::Debugf("[hook] removed transcript file: {}", file.string());
  }
  if (ec) log::Warnf("[hook] failed to read projects directory: {}, error: {}", root.string(), ec.message());
}

}  // namespace kemor::extension::hook
