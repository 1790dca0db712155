#include "extension/rule/rule_file.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "util/file_io.h"

namespace kemor::extension::rule {

namespace fs = std::filesystem;
namespace lg = ::kemor::common::logging;
namespace errs = ::kemor::core::errors;

namespace {

constexpr int64_t kCodeFormat = 70001;
constexpr int64_t kCodeFieldMissing = 70400;

std::string TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ValidTrigger(const std::string& t) {
  return t == "manual" || t == "glob" || t == "model_decision" || t == "always_on";
}

// True when path lies inside dir (both made absolute and normal; no file-system access).
bool InsideFolder(const fs::path& dir, const fs::path& path) {
  const fs::path d = fs::absolute(dir).lexically_normal();
  const fs::path p = fs::absolute(path).lexically_normal();
  auto rel = p.lexically_relative(d);
  if (rel.empty()) return false;
  const std::string first = rel.begin()->string();
  return first != ".." && first != ".";
}

// True when the file's real path (links resolved) lies inside the real folder.
bool ReallyInside(const fs::path& dir, const fs::path& file) {
  std::error_code ec;
  const fs::path realDir = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  const fs::path real = fs::weakly_canonical(file, ec);
  return !ec && InsideFolder(realDir, real);
}

base::Error RuleError(int64_t code, std::string msg) { return errs::AsError(errs::New(code, std::move(msg))); }

definition::Time TimeOf(const struct timespec& ts) { return definition::Time::FromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec)); }

}  // namespace

std::string GetRuleFileDir(const std::string& workspace) { return (fs::path(workspace) / ".kemor" / "rules").string(); }

std::string GetRuleFilePath(const std::string& workspace, const std::string& name) {
  const fs::path dir = GetRuleFileDir(workspace);
  const fs::path a = dir / (EndsWith(name, ".md") ? name : name + ".md");
  const fs::path b = dir / (EndsWith(name, ".mdc") ? name : name + ".mdc");
  std::error_code ec;
  if (fs::exists(a, ec)) return a.string();
  if (fs::exists(b, ec)) return b.string();
  return a.string();
}

std::string GetRuleName(const std::string& rulesDir, const std::string& filePath) {
  const fs::path rel = fs::path(filePath).lexically_relative(rulesDir);
  if (rel.empty()) {
    lg::Errorf("GetRuleName failed,error={}", "no relative path from " + rulesDir + " to " + filePath);
    return "";
  }
  return rel.string();
}

RuleFormatFields getFormatFields(const std::string& text) {
  RuleFormatFields out;
  if (text.empty()) {
    lg::Errorf("Failed to parseRuleContent,content is empty");
    out.ErrCode = kCodeFormat;
    out.ErrMsg = "The content of file is empty";
    return out;
  }
  std::vector<std::string> lines;
  {
    size_t pos = 0;
    while (true) {
      size_t nl = text.find('\n', pos);
      lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  size_t open = lines.size(), close = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (TrimBlanks(lines[i]) != "---") continue;
    if (open == lines.size()) {
      open = i;
    } else {
      close = i;
      break;
    }
  }
  if (open == lines.size() || close == lines.size()) {
    out.ErrCode = kCodeFormat;
    out.ErrMsg = "Content format is invalid";
    return out;
  }
  std::string trigger, glob, globs, description;
  bool alwaysApplySeen = false, alwaysApply = false, duplicate = false;
  for (size_t i = open + 1; i < close; ++i) {
    const std::string line = TrimBlanks(lines[i]);
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    const std::string key = TrimBlanks(std::string_view(line).substr(0, colon));
    const std::string value = TrimBlanks(std::string_view(line).substr(colon + 1));
    std::string* slot = key == "trigger" ? &trigger : key == "glob" ? &glob : key == "globs" ? &globs
                      : key == "description" ? &description : nullptr;
    if (slot) {
      if (!slot->empty()) {
        duplicate = true;
      } else {
        *slot = value;
      }
    } else if (key == "alwaysApply") {
      if (alwaysApplySeen) duplicate = true;
      alwaysApplySeen = true;
      alwaysApply = value == "true";
    }
  }
  std::string body;
  for (size_t i = close + 1; i < lines.size(); ++i) {
    if (i > close + 1) body += '\n';
    body += lines[i];
  }
  out.Body = TrimBlanks(body);
  if (trigger.empty() && (alwaysApplySeen || !globs.empty() || !description.empty())) {
    if (alwaysApply) {
      trigger = "always_on";
    } else if (!globs.empty()) {
      trigger = "glob";
      glob = globs;
    } else if (!description.empty()) {
      trigger = "model_decision";
    } else {
      trigger = "manual";
    }
  }
  if (trigger.empty()) trigger = "manual";
  if (duplicate) {
    out.ErrCode = kCodeFormat;
    out.ErrMsg = "Duplicate key has exist";
    return out;
  }
  if (!ValidTrigger(trigger)) {
    out.ErrCode = kCodeFormat;
    out.ErrMsg = "Invalid trigger type: " + trigger;
    return out;
  }
  if (trigger == "glob" && glob.empty()) {
    glob = globs;
    if (glob.empty()) {
      out.Trigger = trigger;
      out.ErrCode = kCodeFieldMissing;
      out.ErrMsg = "The glob field is required when trigger is glob";
      return out;
    }
  }
  if (trigger == "model_decision" && description.empty()) {
    out.Trigger = trigger;
    out.ErrCode = kCodeFieldMissing;
    out.ErrMsg = "The description field is required when trigger is model_decision";
    return out;
  }
  out.Trigger = trigger;
  out.Description = description;
  out.Glob = glob;
  return out;
}

base::Result<::kemor::prompt::ProjectRule> ReadRuleFile(const std::string& rulesDir, const std::string& filePath) {
  // regular files only: a FIFO named like a rule would block every scan of the folder
  auto read = ::kemor::util::GetFileContent(filePath);
  if (!read) {
    const std::string msg = "Failed to read rule file: open " + filePath + ": cannot be read";
    lg::Errorf("{}", msg);
    return base::Fail(errs::AsError(errs::New(10500, msg)));
  }
  const std::string content = std::move(*read);
  ::kemor::prompt::ProjectRule r;
  r.Name = GetRuleName(rulesDir, filePath);
  r.FilePath = filePath;
  RuleFormatFields f = getFormatFields(content);
  if (f.ErrCode != 0) lg::Debugf("Failed to formatRuleString: {}", f.ErrMsg);
  if (f.ErrCode == kCodeFormat) {
    r.HasFormatErr = true;
    if (r.Name == "project_rule.md") {
      r.Trigger = "always_on";
      r.Content = content;
    } else {
      r.Trigger = "manual";
      r.Content = f.Body;
    }
  } else if (f.ErrCode == kCodeFieldMissing) {
    r.HasFormatErr = true;
    r.Trigger = f.Trigger;
    r.Content = f.Body;
  } else {
    r.Trigger = f.Trigger;
    r.Description = f.Description;
    r.Glob = f.Glob;
    r.Content = f.Body;
  }
  struct stat st {};
  if (::stat(filePath.c_str(), &st) == 0) {
    r.ModifiedTime = TimeOf(st.st_mtim);
    r.CreateTime = r.ModifiedTime;  // no birth time through stat(2)
  } else {
    lg::Errorf("Failed to get create time and modified time: {}", std::error_code(errno, std::generic_category()).message());
  }
  r.IsExceedLimit = static_cast<int64_t>(r.Content.size()) > kRuleMaxCharacterLimit;
  r.MaxCharacterLimit = kRuleMaxCharacterLimit;
  r.IsEmpty = r.Content.empty();
  return r;
}

base::Result<::kemor::prompt::ProjectRule> GetProjectRuleByName(const std::string& workspace, const std::string& name) {
  if (name.empty()) return base::Fail(errs::AsError(errs::New(10400, "Rule name cannot be empty")));
  const std::string dir = GetRuleFileDir(workspace);
  const std::string path = GetRuleFilePath(workspace, name);
  std::error_code ec;
  // A name that climbs out of the rules folder names no rule.
  if (!InsideFolder(dir, path) || !fs::is_regular_file(path, ec)) {
    return base::Fail(errs::AsError(errs::New(30404, "Rule file does not exist: " + path)));
  }
  // The file itself may be a link: what it reads must lie inside the rules folder too.
  const fs::path real = fs::weakly_canonical(path, ec);
  const fs::path realDir = fs::weakly_canonical(dir, ec);
  if (ec || !InsideFolder(realDir, real)) {
    return base::Fail(errs::AsError(errs::New(30404, "Rule file does not exist: " + path)));
  }
  return ReadRuleFile(dir, path);
}

namespace {

using RuleList = std::vector<std::shared_ptr<::kemor::prompt::ProjectRule>>;

// Depth first, each folder's entries in lexical order; links to folders are not entered. A file whose
// real path leaves the rules folder is skipped like one that cannot be read.
base::Status ScanRuleFolder(const fs::path& rulesDir, const fs::path& dir, RuleList& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return base::Fail(base::Error(dir.string() + ": " + ec.message()));
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    std::error_code sec;
    const bool link = e.is_symlink(sec);
    if (!link && e.is_directory(sec)) {
      if (auto st = ScanRuleFolder(rulesDir, e.path(), out); !st) return st;
      continue;
    }
    const std::string name = e.path().filename().string();
    if (!EndsWith(name, ".md") && !EndsWith(name, ".mdc")) continue;
    if (link && e.is_directory(sec)) continue;
    if (!ReallyInside(rulesDir, e.path())) {
      lg::Debugf("Skip the rule file when scanRuleFiles: {}, error: {}", e.path().string(), "it lies outside the rules folder");
      continue;
    }
    auto rule = ReadRuleFile(rulesDir.string(), e.path().string());
    if (!rule) {
      lg::Debugf("Skip the rule file when scanRuleFiles: {}, error: {}", e.path().string(), rule.error());
      continue;
    }
    out.push_back(std::make_shared<::kemor::prompt::ProjectRule>(std::move(*rule)));
  }
  return base::Ok();
}

base::Status validateTrigger(const std::string& trigger) {
  if (trigger.empty()) return base::Fail(RuleError(10400, "Trigger type cannot be empty"));
  if (!ValidTrigger(trigger)) return base::Fail(RuleError(10400, "Invalid trigger type: " + trigger));
  return base::Ok();
}

}  // namespace

base::Result<RuleList> GetProjectRulesByTrigger(const std::string& workspace, const std::vector<std::string>& triggers) {
  if (triggers.empty()) return base::Fail(RuleError(10400, "triggers length is 0"));
  for (const auto& t : triggers) {
    if (auto st = validateTrigger(t); !st) return base::Fail(st.error());
  }
  const fs::path dir = GetRuleFileDir(workspace);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return RuleList{};
  RuleList all;
  if (auto st = ScanRuleFolder(dir, dir, all); !st) {
    lg::Errorf("Failed to scan rule files: {}", st.error());
    return base::Fail(RuleError(10500, fmt::format("Failed to scan rule files: {}", st.error())));
  }
  RuleList out;
  for (auto& r : all) {
    if (std::find(triggers.begin(), triggers.end(), r->Trigger) != triggers.end()) out.push_back(std::move(r));
  }
  return out;
}

AgentsMDScan ScanAgentsMDFile(const std::string& workspace) {
  constexpr size_t kMaxLines = 500;
  constexpr size_t kMaxBytes = 30000;
  AgentsMDScan out;
  std::error_code ec;
  std::vector<std::string> files;
  for (fs::directory_iterator it(workspace, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dec;
    if (!it->is_directory(dec)) files.push_back(it->path().filename().string());
  }
  if (ec) {
    lg::Warnf("Failed to read workspace directory {}: {}", workspace, ec.message());
    return out;
  }
  std::string found;
  for (const char* name : {"AGENTS.md", "AGENTS.MD", "agents.md", "Agents.md", "agents.MD", "Agents.MD"}) {
    if (std::find(files.begin(), files.end(), name) != files.end()) {
      found = name;
      break;
    }
  }
  if (found.empty()) {
    lg::Debugf("AGENTS.MD file not found in workspace root: {}", workspace);
    return out;
  }
  const fs::path path = fs::path(workspace) / found;
  lg::Debugf("Found AGENTS.MD file: {}", path.string());
  // A link that leads out of the workspace is not read.
  if (!ReallyInside(workspace, path)) {
    lg::Warnf("Failed to read AGENTS.MD file {}: {}", path.string(), "it lies outside the workspace");
    return out;
  }
  auto read = ::kemor::util::GetFileContent(path.string());  // regular files only
  if (!read) {
    lg::Warnf("Failed to read AGENTS.MD file {}: {}", path.string(), read.error().String());
    return out;
  }
  const std::string text = std::move(*read);
  out.RelativePath = found;
  out.FileSize = static_cast<int64_t>(text.size());
  if (TrimBlanks(text).empty()) {
    lg::Debugf("AGENTS.MD file is empty: {}", path.string());
    return out;
  }
  std::vector<std::string_view> lines;
  for (size_t pos = 0;;) {
    const size_t nl = text.find('\n', pos);
    lines.push_back(std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  size_t kept = 0, size = 0;
  for (; kept < lines.size(); ++kept) {
    if (kept >= kMaxLines) {
      lg::Debugf("AGENTS.MD file truncated at line limit: {} lines (total: {} lines)", kMaxLines, lines.size());
      break;
    }
    if (size + lines[kept].size() + 1 > kMaxBytes) {
      lg::Debugf("AGENTS.MD file truncated at character limit: {} chars (total lines: {})", size, lines.size());
      break;
    }
    size += lines[kept].size() + 1;
  }
  for (size_t i = 0; i < kept; ++i) {
    if (i) out.Content += '\n';
    out.Content += lines[i];
  }
  out.TotalLines = static_cast<int64_t>(lines.size());
  out.KeptLines = static_cast<int64_t>(kept);
  out.ContentSize = static_cast<int64_t>(out.Content.size());
  return out;
}

}  // namespace kemor::extension::rule
