#include "chat/agents/subagent/task/custom_agent_loader.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/strings.h"
#include "common/logging/logging.h"
#include "util/frontmatter.h"
#include "util/utf8.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace fs = std::filesystem;

// The first maxChars characters of s.
std::string CustomAgentFirstChars(const std::string& s, size_t maxChars) {
  size_t pos = 0;
  for (size_t n = 0; n < maxChars && pos < s.size(); ++n) {
    size_t len = 1;
    ::kemor::util::DecodeRune(s, pos, len);
    pos += len;
  }
  return s.substr(0, pos);
}

// Comma-separated items, trimmed, empty ones dropped.
std::vector<std::string> CustomAgentSplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto item = ::kemor::base::TrimSpace(text.substr(start, comma - start));
    if (!item.empty()) out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

// A text value of the map; empty when absent or of another form.
std::string CustomAgentText(const std::map<std::string, nlohmann::json>& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

bool CustomAgentIsMarkdown(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_regular_file(ec)) return false;
  std::string name = e.path().filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.size() >= 3 && name.ends_with(".md");
}

// The agents of one folder. kind is "project" or "user" for the log and error texts.
base::Result<std::vector<CustomAgentConfig>> LoadAgentsFromDir(const std::string& dir, bool user) {
  auto log = ::kemor::common::logging::Default();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (user) {
      log.Debugf("User agents directory not found: {}", dir);
    } else {
      log.Debugf("Custom agents directory not found: {}", dir);
    }
    return std::vector<CustomAgentConfig>{};
  }
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) {
    const std::string what = user ? fmt::format("failed to read user agents directory {}", dir)
                                  : fmt::format("failed to read agents directory {}", dir);
    return base::Fail(base::Wrap(base::Error(ec.message()), what));
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  std::vector<CustomAgentConfig> out;
  for (const auto& e : entries) {
    if (!CustomAgentIsMarkdown(e)) continue;
    const std::string path = e.path().string();
    auto cfg = LoadCustomAgentConfig(path);
    if (!cfg) {
      if (user) {
        log.Debugf("Failed to load user agent from {}: {}", path, cfg.error().String());
      } else {
        log.Debugf("Failed to load custom agent from {}: {}", path, cfg.error().String());
      }
      continue;
    }
    if (user) {
      log.Infof("Loaded user agent: {} from {}", cfg->Name, path);
    } else {
      log.Infof("Loaded custom agent: {} from {}", cfg->Name, path);
    }
    out.push_back(std::move(*cfg));
  }
  return out;
}

}  // namespace

base::Result<CustomAgentConfig> ParseCustomAgentConfig(const std::string& content) {
  auto parts = ::kemor::util::ParseFrontmatter(content);
  if (!parts) return base::Fail(parts.error());
  std::map<std::string, nlohmann::json> values;
  if (auto st = ::kemor::util::FormatParseFrontmatter(parts->Frontmatter, values); !st) {
    return base::Fail(base::Wrap(st.error(), "failed to parse YAML frontmatter"));
  }
  CustomAgentConfig cfg;
  cfg.Name = CustomAgentText(values, "name");
  cfg.Description = CustomAgentText(values, "description");
  if (cfg.Name.empty()) return base::Fail(base::Error("missing required field: name"));
  if (cfg.Description.empty()) return base::Fail(base::Error("missing required field: description"));

  auto log = ::kemor::common::logging::Default();
  if (::kemor::util::RuneCount(cfg.Name) > kCustomAgentNameMaxChars) {
    cfg.Name = CustomAgentFirstChars(cfg.Name, kCustomAgentNameMaxChars);
    log.Warnf("Agent name truncated to {} characters, name: {}", kCustomAgentNameMaxChars, cfg.Name);
  }
  if (::kemor::util::RuneCount(cfg.Description) > kCustomAgentDescriptionMaxChars) {
    cfg.Description = CustomAgentFirstChars(cfg.Description, kCustomAgentDescriptionMaxChars);
    log.Warnf("Agent description truncated to {} characters, name: {}", kCustomAgentDescriptionMaxChars, cfg.Name);
  }
  std::string body = parts->Body;
  if (::kemor::util::RuneCount(body) > kCustomAgentPromptMaxChars) {
    body = CustomAgentFirstChars(body, kCustomAgentPromptMaxChars);
    log.Warnf("Agent prompt truncated to {} characters, name: {}", kCustomAgentPromptMaxChars, cfg.Name);
  }

  cfg.Tools = CustomAgentSplitList(CustomAgentText(values, "tools"));
  cfg.DisallowedTools = CustomAgentSplitList(CustomAgentText(values, "disallowedTools"));
  if (auto it = values.find("skills"); it != values.end()) {
    if (it->second.is_string()) {
      cfg.Skills = CustomAgentSplitList(it->second.get<std::string>());
    } else if (it->second.is_array()) {
      for (const auto& item : it->second) {
        if (item.is_string()) cfg.Skills.push_back(item.get<std::string>());
      }
    }
  }
  if (auto it = values.find("mcpServers"); it != values.end()) {
    if (it->second.is_string()) {
      cfg.MCPServers = CustomAgentSplitList(it->second.get<std::string>());
    } else if (it->second.is_array()) {
      for (const auto& item : it->second) {
        if (!item.is_string()) continue;
        for (auto& s : CustomAgentSplitList(item.get<std::string>())) cfg.MCPServers.push_back(std::move(s));
      }
    }
  }
  cfg.SystemPrompt = std::string(::kemor::base::TrimSpace(body));
  return cfg;
}

base::Result<CustomAgentConfig> LoadCustomAgentConfig(const std::string& filePath) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return base::Fail(base::Wrap(base::Error(std::strerror(errno)), fmt::format("failed to read file {}", filePath)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(base::Errorf("failed to read file {}: read error", filePath));
  return ParseCustomAgentConfig(text.str());
}

std::string ProjectAgentsDir(const std::string& projectPath) {
  return (fs::path(projectPath) / ".kemor" / "agents").string();
}

std::string UserAgentsDir(const std::string& home) { return (fs::path(home) / ".kemor" / "agents").string(); }

base::Result<std::vector<CustomAgentConfig>> LoadProjectAgents(const std::string& projectPath) {
  return LoadAgentsFromDir(ProjectAgentsDir(projectPath), false);
}

base::Result<std::vector<CustomAgentConfig>> LoadUserAgents() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    ::kemor::common::logging::Default().Debugf("Failed to get user home directory: {}", "$HOME is not defined");
    return std::vector<CustomAgentConfig>{};
  }
  return LoadAgentsFromDir(UserAgentsDir(home), true);
}

}  // namespace kemor::chat::agents::subagent::task
