#include "acp-sdk/connection/jsonl_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace kemor::acp_sdk::connection {

namespace {

std::string ErrnoMessage(int err) { return std::strerror(err); }

// RFC 3339 with up to nine fractional digits (trailing zeros dropped), in local time with its offset.
std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

Json Entry(const char* direction, std::string_view method, std::string_view sessionId) {
  Json e = Json::object();
  e["timestamp"] = Timestamp();
  e["direction"] = direction;
  e["method"] = std::string(method);
  if (!sessionId.empty()) e["sessionId"] = std::string(sessionId);
  return e;
}

// The JSON of a value as it would travel; fails on what cannot be written.
bool Encodable(const Json& v, std::string& error) {
  try {
    (void)v.dump();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool MkdirAllPrivate(const std::string& dir, std::string& error) {
  if (dir.empty()) return true;
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = fmt::format("mkdir {}: {}", partial, ErrnoMessage(errno));
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = fmt::format("mkdir {}: not a directory", dir);
    return false;
  }
  return true;
}

std::string UserConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') return std::string(h) + "/.config";
  return {};
}

}  // namespace

std::string EscapeHtml(std::string text) {
  size_t extra = 0;
  for (char c : text) {
    if (c == '<' || c == '>' || c == '&') extra += 5;
  }
  if (extra == 0) return text;
  std::string out;
  out.reserve(text.size() + extra);
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

Json MaskSecrets(const Json& params) {
  if (!params.is_object()) return params;
  auto servers = params.find("mcpServers");
  if (servers == params.end() || !servers->is_array()) return params;
  Json out = params;
  for (auto& server : out["mcpServers"]) {
    if (!server.is_object()) continue;
    for (const char* key : {"env", "headers"}) {
      auto list = server.find(key);
      if (list == server.end() || !list->is_array()) continue;
      for (auto& entry : *list) {
        if (entry.is_object() && entry.contains("value")) entry["value"] = "***";
      }
    }
  }
  return out;
}

base::Result<std::unique_ptr<AcpJsonlLogger>> AcpJsonlLogger::New(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Failf("open {}: {}", path, ErrnoMessage(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Failf("open {}: not a regular file", path);
  }
  if ((st.st_mode & 0777) != 0600) (void)::fchmod(fd, 0600);
  return std::unique_ptr<AcpJsonlLogger>(new AcpJsonlLogger(fd, path));
}

base::Result<std::unique_ptr<AcpJsonlLogger>> NewAcpJsonlLogger(const std::string& path) { return AcpJsonlLogger::New(path); }

AcpJsonlLogger::~AcpJsonlLogger() { (void)Close(); }

void AcpJsonlLogger::LogRequest(std::string_view method, std::string_view sessionId, const std::optional<Json>& request) {
  Json e = Entry("request", method, sessionId);
  if (request) {
    std::string err;
    if (!Encodable(*request, err)) {
      logger_.Errorw("failed to marshal request", {common::logging::Str("method", method), common::logging::Str("error", err)});
      return;
    }
    e["request"] = MaskSecrets(*request);
  }
  Write(std::move(e));
}

void AcpJsonlLogger::LogNotification(std::string_view method, std::string_view sessionId, const std::optional<Json>& params) {
  Json e = Entry("notification", method, sessionId);
  if (params) {
    std::string err;
    if (!Encodable(*params, err)) {
      logger_.Errorw("failed to marshal notification params",
                     {common::logging::Str("method", method), common::logging::Str("error", err)});
      return;
    }
    e["request"] = *params;
  }
  e["isNotify"] = true;
  Write(std::move(e));
}

void AcpJsonlLogger::LogResponse(std::string_view method, std::string_view sessionId, const std::optional<Json>& response,
                                 const std::optional<base::Error>& error) {
  Json e = Entry("response", method, sessionId);
  if (response) {
    std::string err;
    if (Encodable(*response, err)) {
      e["response"] = *response;
    } else {
      logger_.Errorw("failed to marshal response", {common::logging::Str("method", method), common::logging::Str("error", err)});
    }
  }
  if (error) e["error"] = error->String();
  Write(std::move(e));
}

void AcpJsonlLogger::Write(Json entry) {
  std::lock_guard lock(mu_);
  if (disabled_) return;
  if (count_ >= maxCount_ && fd_ >= 0) {
    if (::ftruncate(fd_, 0) != 0) {
      logger_.Errorw("failed to truncate log file, disabling logger", {common::logging::Str("error", ErrnoMessage(errno))});
      disabled_ = true;
      return;
    }
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
      logger_.Errorw("failed to seek log file, disabling logger", {common::logging::Str("error", ErrnoMessage(errno))});
      disabled_ = true;
      return;
    }
    count_ = 0;
  }
  std::string line;
  try {
    line = EscapeHtml(entry.dump()) + "\n";
  } catch (const std::exception& e) {
    logger_.Errorw("failed to encode log entry", {common::logging::Str("error", e.what())});
    return;
  }
  if (fd_ < 0) {
    logger_.Errorw("failed to encode log entry", {common::logging::Str("error", "file already closed")});
    return;
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      logger_.Errorw("failed to encode log entry", {common::logging::Str("error", ErrnoMessage(errno))});
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ++count_;
}

base::Status AcpJsonlLogger::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return base::Ok();
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return base::Failf("close {}: {}", path_, ErrnoMessage(errno));
  return base::Ok();
}

std::string DefaultLogDir() {
  std::string base = UserConfigDir();
  if (base.empty()) {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') {
      base = r;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kemor-acp-XXXXXX";
      if (::mkdtemp(tmpl.data()) != nullptr) base = tmpl;  // private (0700) to this user
    }
  }
  if (base.empty()) return {};
  return base + "/Kemor/SharedClientCache/cli/logs";
}

std::shared_ptr<JsonlLogger> OpenJsonlLogger(const std::string& dir, const common::logging::Logger& logger) {
  std::string folder = dir.empty() ? DefaultLogDir() : dir;
  std::string err;
  if (folder.empty()) err = "no folder for the log";
  if (!err.empty() || !MkdirAllPrivate(folder, err)) {
    logger.Warnw("failed to create log directory", {common::logging::Str("path", folder), common::logging::Str("error", err)});
    return nullptr;
  }
  std::string path = folder + "/acp.log";
  auto rec = NewAcpJsonlLogger(path);
  if (!rec) {
    logger.Warnw("failed to create jsonl logger",
                 {common::logging::Str("path", path), common::logging::Str("error", rec.error().String())});
    return nullptr;
  }
  return std::shared_ptr<JsonlLogger>(std::move(*rec));
}

}  // namespace kemor::acp_sdk::connection
