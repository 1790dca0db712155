#include "util/offload.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "common/logging/logging.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace kemor::util {
namespace fs = std::filesystem;
namespace log = common::logging;

namespace {

base::Result<std::string> UserHome() {
  const char* h = std::getenv("HOME");
  if (h != nullptr && *h != '\0') return std::string(h);
  struct passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') return std::string(pw->pw_dir);
  return base::Fail(base::Error("$HOME is not defined").Wrap("failed to get user home directory"));
}

base::Result<std::string> ProjectsRoot() {
  auto h = UserHome();
  if (!h) return std::unexpected(h.error());
  return pathx::Join(*h, ".kemor/cache/projects");
}

base::Status CheckSession(const std::string& sessionId) {
  if (!IsValidSessionId(sessionId)) return base::Failf("invalid session id: {:?}", sessionId);
  return base::Ok();
}

std::string Uuid8() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3]);
}

// Go's %v of a decoded JSON number.
std::string FormatNumber(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp = std::stoi(s.substr(e + 1));
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  if (exp < -4 || exp >= 6) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    return fmt::format("{}{}e{}{:02d}", neg ? "-" : "", m, exp < 0 ? '-' : '+', std::abs(exp));
  }
  std::string out;
  if (exp < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    out = digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return (neg ? "-" : "") + out;
}

std::string GoValue(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "<nil>";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::string: return v.get<std::string>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return FormatNumber(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string s = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) s += ' ';
        first = false;
        s += GoValue(e);
      }
      return s + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string s = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) s += ' ';
        first = false;
        s += it.key() + ":" + GoValue(it.value());
      }
      return s + "]";
    }
    default: return "";
  }
}

// Compact JSON with sorted keys and <, >, & escaped.
std::string GoJson(const nlohmann::json& v) {
  std::string s = v.dump();
  std::string out;
  for (char c : s) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

std::string RenderMessages(const std::vector<Message>& messages) {
  std::string b;
  for (const auto& m : messages) {
    if (m.Role == "system") continue;
    if (m.Role == "user") {
      b += "user:\n";
      if (!m.MultiContent.empty()) {
        for (const auto& p : m.MultiContent) {
          if (p.Type == "text" && p.Text.find("<user_query>") != std::string::npos) b += p.Text + "\n";
        }
      } else {
        b += m.Content + "\n";
      }
      b += "\n";
    } else if (m.Role == "tool") {
      b += fmt::format("[Tool result] {}\n\n", m.Name.empty() ? "tool" : m.Name);
    } else if (m.Role == "assistant" && !m.ToolCalls.empty()) {
      bool wrote = false;
      if (!m.ReasoningContent.empty()) {
        b += "assistant:\n<think>\n" + m.ReasoningContent + "\n</think>\n\n";
        wrote = true;
      }
      if (!m.Content.empty()) {
        if (!wrote) b += "assistant:\n";
        b += m.Content + "\n\n";
      }
      for (const auto& tc : m.ToolCalls) {
        b += fmt::format("[Tool call] {}\n", tc.Function.Name);
        b += FormatToolArguments(tc.Function.Arguments);
        b += "\n";
      }
    } else {
      b += m.Role + ":\n";
      if (m.Role == "assistant" && !m.ReasoningContent.empty()) b += "<think>\n" + m.ReasoningContent + "\n</think>\n";
      if (!m.MultiContent.empty()) {
        for (const auto& p : m.MultiContent) {
          if (p.Type == "text") b += p.Text + "\n";
          else if (p.Type == "image_url") b += "[Image]\n";
        }
      } else {
        b += m.Content + "\n";
      }
      b += "\n";
    }
  }
  return b;
}

}  // namespace

bool IsValidSessionId(std::string_view id) {
  if (id.empty() || id.find("..") != std::string_view::npos) return false;
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
  }
  return id != ".";
}

std::string FormatToolArguments(const std::string& arguments) {
  nlohmann::json j = nlohmann::json::parse(arguments, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "  " + arguments + "\n";
  std::string out;
  for (auto it = j.begin(); it != j.end(); ++it) {  // keys come sorted
    const std::string& k = it.key();
    const auto& v = it.value();
    if (v.is_array()) {
      std::string js = GoJson(v);
      if (js.size() <= 200) out += fmt::format("  {}: {}\n", k, js);
      else out += fmt::format("  {}: [{} items]\n", k, v.size());
    } else if (v.is_string()) {
      std::string s = v.get<std::string>();
      if (s.size() > 500) s = std::string(TruncateUtf8(s, 500)) + "...[truncated]";  // never split a character
      if (s.find('\n') == std::string::npos) {
        out += fmt::format("  {}: {}\n", k, s);
      } else {
        out += fmt::format("  {}: |\n", k);
        size_t i = 0;
        while (true) {
          size_t nl = s.find('\n', i);
          out += "    " + s.substr(i, nl == std::string::npos ? std::string::npos : nl - i) + "\n";
          if (nl == std::string::npos) break;
          i = nl + 1;
        }
      }
    } else {
      out += fmt::format("  {}: {}\n", k, GoValue(v));
    }
  }
  return out;
}

base::Result<std::string> GetOffloadProjectDir(const std::string& workspacePath) {
  auto root = ProjectsRoot();
  if (!root) return std::unexpected(root.error());
  std::string hash = CalProjectLocationHash(workspacePath).substr(0, 8);
  return pathx::Join(*root, pathx::Base(workspacePath) + "-" + hash);
}

base::Result<std::string> GetOffloadAgentToolsDir(const std::string& workspacePath) {
  auto p = GetOffloadProjectDir(workspacePath);
  if (!p) return p;
  return pathx::Join(*p, "agent-tools");
}

base::Result<std::string> GetOffloadConversationDir(const std::string& workspacePath) {
  auto p = GetOffloadProjectDir(workspacePath);
  if (!p) return p;
  return pathx::Join(*p, "conversation-history");
}

base::Result<std::string> GenerateOffloadToolCallFilePath(const std::string& workspacePath,
                                                          const std::string& sessionId) {
  if (auto s = CheckSession(sessionId); !s) return std::unexpected(s.error());
  auto d = GetOffloadAgentToolsDir(workspacePath);
  if (!d) return d;
  return pathx::Join(pathx::Join(*d, sessionId), Uuid8() + ".txt");
}

base::Result<std::string> GetConversationOffloadFilePath(const std::string& workspacePath,
                                                         const std::string& sessionId) {
  try {
    if (auto s = CheckSession(sessionId); !s) return std::unexpected(s.error());
    auto d = GetOffloadConversationDir(workspacePath);
    if (!d) return d;
    return pathx::Join(*d, sessionId + ".txt");
  } catch (const std::exception& e) {
    return base::Failf("panic in GetConversationOffloadFilePath: {}", e.what());
  }
}

std::string TryOffloadTerminalOutput(const std::string& content, int lineLimit, int lengthLimit,
                                     const std::string& workspacePath, const std::string& sessionId) {
  try {
    if (content.empty() || workspacePath.empty()) return "";
    long lines = static_cast<long>(std::count(content.begin(), content.end(), '\n')) + 1;
    if (lines <= lineLimit && static_cast<long>(content.size()) <= lengthLimit) return "";
    auto path = GenerateOffloadToolCallFilePath(workspacePath, sessionId);
    if (!path) {
      log::Warnf("[offload] Failed to generate terminal offload file path: {}", path.error().String());
      return "";
    }
    if (auto s = MakePrivateDirs(pathx::Dir(*path)); !s) {
      log::Warnf("[offload] Failed to create terminal offload directory: {}", s.error().String());
      return "";
    }
    if (auto s = WritePrivateFile(*path, content, O_TRUNC); !s) {
      log::Warnf("[offload] Failed to write terminal offload file: {}", s.error().String());
      return "";
    }
    double kb = static_cast<double>(content.size()) / 1024.0;
    log::Infof("[offload] Terminal output offloaded: {} ({:.1f} KB, {} lines)", *path, kb, lines);
    return fmt::format("Full output saved to: {} ({:.1f} KB, {} lines, use grep_code to search for specific content if needed)\n",
                       *path, kb, lines);
  } catch (const std::exception& e) {
    log::Warnf("[offload] panic in TryOffloadTerminalOutput: {}", e.what());
    return "";
  }
}

base::Result<ConversationOffloadResult> OffloadConversationHistory(const std::string& workspacePath,
                                                                   const std::string& sessionId,
                                                                   const std::string& requestId,
                                                                   const std::vector<Message>& messages) {
  if (messages.empty()) return base::Fail(std::string("no messages to offload"));
  auto path = GetConversationOffloadFilePath(workspacePath, sessionId);
  if (!path) return std::unexpected(path.error().Wrap("failed to get conversation offload file path"));
  if (auto s = MakePrivateDirs(pathx::Dir(*path)); !s) {
    return std::unexpected(s.error().Wrap("failed to create conversation offload directory"));
  }
  std::string section = fmt::format("\n--- Request: {} ---\n\n", requestId) + RenderMessages(messages);
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Fail(base::Error(std::strerror(errno)).Wrap("failed to open conversation offload file"));
  }
  ::fchmod(fd, 0600);
  ssize_t n = ::write(fd, section.data(), section.size());
  if (n < 0 || static_cast<size_t>(n) != section.size()) {
    int e = n < 0 ? errno : EIO;
    ::close(fd);
    return base::Fail(base::Error(std::strerror(e)).Wrap("failed to append to conversation offload file"));
  }
  ::close(fd);
  ConversationOffloadResult r{*path, static_cast<int>(messages.size()), 0};
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) r.FileSizeKB = static_cast<double>(st.st_size) / 1024.0;
  log::Infof("[offload] Conversation history appended: {} (total {:.1f} KB, {} messages in this request)", *path,
             r.FileSizeKB, r.MessageCount);
  return r;
}

namespace {
std::string Rfc3339(time_t t) {
  struct tm tmv {};
  ::localtime_r(&t, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tmv);
  std::string s = buf;
  if (s.size() > 5) s.insert(s.size() - 2, ":");
  return s;
}

void RemoveEmptyDir(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec || it != fs::directory_iterator()) return;
  if (::rmdir(dir.c_str()) != 0) {
    log::Debugf("[offload] Failed to remove empty directory {}: {}", dir, std::strerror(errno));
    return;
  }
  log::Debugf("[offload] Removed empty directory: {}", dir);
}

std::vector<fs::directory_entry> List(const std::string& dir, std::error_code& ec) {
  std::vector<fs::directory_entry> out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}
}  // namespace

base::Result<int> CleanupOldToolCallOffloadFiles(int maxAgeDays) {
  auto cutoff = base::Now() - std::chrono::hours(24) * maxAgeDays;
  auto root = ProjectsRoot();
  if (!root) return std::unexpected(root.error().Wrap("failed to get offload root path"));
  struct stat st {};
  if (::stat(root->c_str(), &st) != 0) {
    log::Debugf("[offload] Projects directory does not exist: {}", *root);
    return 0;
  }
  std::error_code ec;
  auto projects = List(*root, ec);
  if (ec) return base::Fail(base::Error(ec.message()).Wrap("failed to read projects directory"));
  int removed = 0;
  for (const auto& proj : projects) {
    std::error_code e1;
    if (!proj.is_directory(e1) || proj.is_symlink(e1)) continue;
    std::string tools = pathx::Join(proj.path().string(), "agent-tools");
    if (!fs::is_directory(fs::symlink_status(tools, e1))) continue;
    std::error_code e2;
    auto sessions = List(tools, e2);
    if (e2) {
      log::Warnf("[offload] Failed to read agent-tools directory {}: {}", tools, e2.message());
      continue;
    }
    for (const auto& sess : sessions) {
      std::error_code e3;
      if (!fs::is_directory(sess.symlink_status(e3))) continue;
      std::string sdir = sess.path().string();
      auto files = List(sdir, e3);
      if (e3) {
        log::Warnf("[offload] Failed to cleanup files in {}: {}", sdir, e3.message());
        continue;
      }
      for (const auto& f : files) {
        std::string fp = f.path().string();
        struct stat fst {};
        if (::lstat(fp.c_str(), &fst) != 0) {
          log::Warnf("[offload] Failed to get file info for {}: {}", fp, std::strerror(errno));
          continue;
        }
        if (S_ISDIR(fst.st_mode)) continue;
        auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(fst.st_mtim.tv_sec) + std::chrono::nanoseconds(fst.st_mtim.tv_nsec)));
        if (mtime >= cutoff) continue;
        if (::unlink(fp.c_str()) != 0) {
          log::Warnf("[offload] Failed to remove old file {}: {}", fp, std::strerror(errno));
          continue;
        }
        ++removed;
        log::Debugf("[offload] Removed old offload file: {} (modified: {})", fp,
                    Rfc3339(fst.st_mtim.tv_sec));
      }
      RemoveEmptyDir(sdir);
    }
    RemoveEmptyDir(tools);
  }
  return removed;
}

void ClearSessionOffloadFiles(const std::string& sessionId) {
  if (sessionId.empty()) return;
  if (!IsValidSessionId(sessionId)) {
    log::Warnf("[offload] invalid sessionId for cleanup, contains path separator: {}", sessionId);
    return;
  }
  auto root = ProjectsRoot();
  if (!root) {
    log::Warnf("[offload] failed to get offload root path: {}", root.error().String());
    return;
  }
  std::error_code ec;
  if (!fs::exists(*root, ec)) return;
  auto projects = List(*root, ec);
  if (ec) {
    log::Warnf("[offload] failed to read projects directory: {}", ec.message());
    return;
  }
  int removed = 0;
  for (const auto& proj : projects) {
    std::error_code e1;
    if (!proj.is_directory(e1)) continue;
    std::string tools = pathx::Join(proj.path().string(), "agent-tools");
    std::string sdir = pathx::Join(tools, sessionId);
    struct stat st {};
    if (::lstat(sdir.c_str(), &st) != 0) {
      if (errno != ENOENT) log::Debugf("[offload] failed to stat session offload dir: {}, error: {}", sdir, std::strerror(errno));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    fs::remove_all(sdir, e1);
    if (e1) {
      log::Warnf("[offload] failed to remove session offload dir: {}, error: {}", sdir, e1.message());
      continue;
    }
    ++removed;
    log::Debugf("[offload] removed session offload dir: {}", sdir);
    RemoveEmptyDir(tools);
  }
  if (removed > 0) log::Infof("[offload] cleared offload files for session: {}, removed {} directories", sessionId, removed);
}

}  // namespace kemor::util
