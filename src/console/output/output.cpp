#include "console/output/output.h"

#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "base/clock.h"
#include "util/json_lenient.h"

namespace kemor::console::output {

namespace {

std::mutex g_mu;  // guards the format and the writers (not the writes)
std::string g_format = "human";
Writer g_stdout;
Writer g_stderr;

void WriteFd(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

base::Result<std::string> Encode(const nlohmann::ordered_json& j) {
  try {
    return kemor::util::lenient::EscapeHtmlInJson(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const std::exception& e) {
    return base::Fail(std::string(e.what()));
  }
}

std::tm LocalNow(int64_t* gmtoff) {
  std::time_t t = std::chrono::system_clock::to_time_t(base::Now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  if (gmtoff) *gmtoff = tm.tm_gmtoff;
  return tm;
}

std::string Rfc3339Now() {
  int64_t off = 0;
  std::tm tm = LocalNow(&off);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return s + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::string TextNow() {
  std::tm tm = LocalNow(nullptr);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string HumanPrefix(const std::string& level) {
  if (level == LevelInfo) return "\u2139\uFE0F ";
  if (level == LevelStep) return "\u25B6\uFE0F ";
  if (level == LevelSuccess) return "\u2713";
  if (level == LevelWarning) return "\u26A0\uFE0F ";
  if (level == LevelError) return "\u274C";
  return "";
}

// Prints a json line, or the encoder's failure on standard error.
void PrintJson(const base::Result<std::string>& line) {
  if (!line) {
    WriteStderr(fmt::format("Failed to encode JSON: {}\n", line.error().String()));
    return;
  }
  WriteStdout(*line + "\n");
}

}  // namespace

base::Status SetOutputFormat(const std::string& format) {
  if (format != "human" && format != "json" && format != "text") {
    return base::Failf("unknown output format: {} (valid: human, json, text)", format);
  }
  std::lock_guard lock(g_mu);
  g_format = format;
  return base::Ok();
}

std::string GetOutputFormat() {
  std::lock_guard lock(g_mu);
  return g_format;
}

void SetStdoutWriter(Writer w) {
  std::lock_guard lock(g_mu);
  g_stdout = std::move(w);
}
void SetStderrWriter(Writer w) {
  std::lock_guard lock(g_mu);
  g_stderr = std::move(w);
}
void WriteStdout(std::string_view s) {
  Writer w;
  {
    std::lock_guard lock(g_mu);
    w = g_stdout;
  }
  if (w) {
    w(s);
  } else {
    WriteFd(1, s);
  }
}
void WriteStderr(std::string_view s) {
  Writer w;
  {
    std::lock_guard lock(g_mu);
    w = g_stderr;
  }
  if (w) {
    w(s);
  } else {
    WriteFd(2, s);
  }
}

base::Result<std::string> EncodeMessage(const Message& m) {
  nlohmann::ordered_json j;
  j["timestamp"] = m.Timestamp;
  j["level"] = m.Level;
  j["category"] = m.Category;
  j["message"] = m.Message;
  if (m.Data.is_object() && !m.Data.empty()) {
    // nlohmann::json keeps object keys sorted, nested ones included
    j["data"] = nlohmann::ordered_json::parse(nlohmann::json(m.Data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return Encode(j);
}

base::Result<std::string> EncodeIndexingStatus(const IndexingStatus& s) {
  nlohmann::ordered_json j;
  j["workspacePath"] = s.WorkspacePath;
  j["fileCount"] = s.FileCount;
  j["autoIndex"] = s.AutoIndex;
  j["progress"] = s.Progress;
  j["vectorProgress"] = s.VectorProgress;
  j["graphProgress"] = s.GraphProgress;
  j["action"] = s.Action;
  j["message"] = s.Message;
  return Encode(j);
}

base::Result<std::string> EncodeProjectStatus(const ProjectStatus& s) {
  nlohmann::ordered_json j;
  j["projectPath"] = s.ProjectPath;
  j["projectName"] = s.ProjectName;
  j["status"] = s.Status;
  if (!s.Error.empty()) j["error"] = s.Error;
  j["message"] = s.Message;
  return Encode(j);
}

void Print(const Level& level, const std::string& category, const std::string& message, const Data& data) {
  std::string format = GetOutputFormat();
  if (format == "json") {
    Message m{Rfc3339Now(), level, category, message, data.is_object() ? data : Data::object()};
    PrintJson(EncodeMessage(m));
  } else if (format == "text") {
    WriteStdout(fmt::format("[{}] [{}] [{}] {}\n", TextNow(), level, category, message));
  } else {
    std::string prefix = HumanPrefix(level);
    WriteStdout(prefix.empty() ? message + "\n" : fmt::format("{} {}\n", prefix, message));
  }
}

void PrintIndexingStatus(const IndexingStatus& s) {
  std::string format = GetOutputFormat();
  if (format == "json") {
    PrintJson(EncodeIndexingStatus(s));
  } else if (format == "text") {
    WriteStdout(fmt::format("[INDEXING] workspace={} files={} autoIndex={} progress={} action={}\n", s.WorkspacePath, s.FileCount,
                            s.AutoIndex, s.Progress, s.Action));
  } else {
    std::string out = fmt::format("\n[Indexing] {}\n", s.Message);
    if (s.FileCount > 0) out += fmt::format("  Files: {}\n", s.FileCount);
    if (!s.Progress.empty()) out += fmt::format("  Progress: {}\n", s.Progress);
    WriteStdout(out);
  }
}

void PrintProjectStatus(const ProjectStatus& s) {
  std::string format = GetOutputFormat();
  if (format == "json") {
    PrintJson(EncodeProjectStatus(s));
  } else if (format == "text") {
    if (!s.Error.empty()) {
      WriteStdout(fmt::format("[PROJECT] name={} status={} error={}\n", s.ProjectName, s.Status, s.Error));
    } else {
      WriteStdout(fmt::format("[PROJECT] name={} status={}\n", s.ProjectName, s.Status));
    }
  } else if (s.Status == "failed") {
    WriteStdout(fmt::format("\u274C Failed to load project: {}\n\n", s.Error));
  } else if (s.Status == "loaded") {
    WriteStdout("\u2713 Project loaded successfully\n\n");
  } else if (s.Status == "loading") {
    WriteStdout(fmt::format("\n--- Loading project: {} ---\n", s.ProjectName));
  }
}

void ResultOutput::AddAnalysis(const std::string& requestId, const std::string& line) {
  std::lock_guard lock(mu_);
  analysisResult_[requestId].push_back(line);
}

void ResultOutput::AddAnalysisArray(const std::string& requestId, const std::vector<std::string>& lines) {
  std::lock_guard lock(mu_);
  auto& list = analysisResult_[requestId];
  for (const auto& l : lines) {
    if (realTimeOutput_) {
      WriteStdout(l + "\n");
    } else {
      list.push_back(l);
    }
  }
}

void ResultOutput::AddChat(const std::string& requestId, const std::string& piece) {
  std::lock_guard lock(mu_);
  chatResult_[requestId].push_back(piece);
}

void ResultOutput::AddChatArray(const std::string& requestId, const std::vector<std::string>& pieces) {
  std::lock_guard lock(mu_);
  auto& list = chatResult_[requestId];
  for (const auto& p : pieces) {
    if (realTimeOutput_) {
      WriteStdout(p);
    } else {
      list.push_back(p);
    }
  }
}

void ResultOutput::RenderResult(const std::string& requestId) {
  std::lock_guard lock(mu_);
  RenderLocked(requestId);
}

void ResultOutput::RenderLocked(const std::string& requestId) {
  std::string out = fmt::format("=== Analysis Results for Request: {} ===\n", requestId);
  if (auto it = analysisResult_.find(requestId); it != analysisResult_.end()) {
    for (const auto& l : it->second) out += l + "\n";
  }
  if (auto it = chatResult_.find(requestId); it != chatResult_.end() && !it->second.empty()) {
    out += fmt::format("=== Chat Results for Request: {} ===\n", requestId);
    for (const auto& p : it->second) out += p;
    out += "\r\n=== End of Chat Results ===\n";
  }
  out += "=== End of Analysis Results ===\n\r\n\r\n";
  WriteStdout(out);
  analysisResult_.erase(requestId);
  chatResult_.erase(requestId);
  if (auto it = std::find(completedOrder_.begin(), completedOrder_.end(), requestId); it != completedOrder_.end()) {
    completedOrder_.erase(it);
  }
}

void ResultOutput::SetRealTimeOutput(bool on) {
  std::lock_guard lock(mu_);
  realTimeOutput_ = on;
}

void ResultOutput::MarkCompleted(const std::string& requestId) {
  std::lock_guard lock(mu_);
  if (std::find(completedOrder_.begin(), completedOrder_.end(), requestId) == completedOrder_.end()) {
    completedOrder_.push_back(requestId);
  }
}

bool ResultOutput::RenderNextCompleted() {
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (completedOrder_.empty()) return false;
    id = completedOrder_.front();
  }
  RenderResult(id);
  return true;
}

void ResultOutput::RenderAllCompleted() {
  while (RenderNextCompleted()) {
  }
}

std::vector<std::string> ResultOutput::CompletedOrder() {
  std::lock_guard lock(mu_);
  return completedOrder_;
}

ResultOutput& QuorvelOutput() {
  static ResultOutput* out = new ResultOutput();  // never destroyed: printers may run during exit
  return *out;
}

}  // namespace kemor::console::output
