#include "console/config/config.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace kemor::console::config {

namespace {

bool IsNumber(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

// yaml-cpp's own messages carry line and column; the key gives the context.
base::Error YamlError(const std::string& what, const YAML::Exception& e) {
  return base::Errorf("yaml: {}: {}", what, e.what());
}

}  // namespace

base::Result<std::chrono::nanoseconds> ParseDuration(const std::string& text) {
  std::string s = text;
  if (s.empty()) return base::Failf("time: invalid duration \"{}\"", text);
  // A bare number means seconds: "600" is ten minutes, not 600 ns.
  if (IsNumber(s)) {
    double v = std::strtod(s.c_str(), nullptr);
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(v * 1e9)));
  }
  bool neg = false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  long double total = 0;
  bool any = false;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (start == i) return base::Failf("time: invalid duration \"{}\"", text);
    std::string num = s.substr(start, i - start);
    if (std::count(num.begin(), num.end(), '.') > 1 || num == ".") return base::Failf("time: invalid duration \"{}\"", text);
    size_t ustart = i;
    while (i < s.size() && !std::isdigit(static_cast<unsigned char>(s[i])) && s[i] != '.') ++i;
    std::string unit = s.substr(ustart, i - ustart);
    long double scale;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "\u00B5s" || unit == "\u03BCs") {
      scale = 1e3;
    } else if (unit == "ms") {
      scale = 1e6;
    } else if (unit == "s") {
      scale = 1e9;
    } else if (unit == "m") {
      scale = 60e9;
    } else if (unit == "h") {
      scale = 3600e9;
    } else if (unit.empty()) {
      return base::Failf("time: missing unit in duration \"{}\"", text);
    } else {
      return base::Failf("time: unknown unit \"{}\" in duration \"{}\"", unit, text);
    }
    total += std::strtold(num.c_str(), nullptr) * scale;
    any = true;
  }
  if (!any || total > 9.2e18L) return base::Failf("time: invalid duration \"{}\"", text);
  auto ns = static_cast<int64_t>(std::llroundl(total));
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

base::Result<Config> ParseConfig(const std::string& yaml) {
  Config cfg;
  YAML::Node root;
  try {
    root = YAML::Load(yaml);
  } catch (const YAML::Exception& e) {
    return base::Fail(YamlError("parse", e));
  }
  if (root && !root.IsNull() && !root.IsMap()) return base::Fail("yaml: the configuration is not a mapping");
  try {
    if (auto q = root["quorveltool"]; q && q.IsMap()) {
      if (auto g = q["global_concurrency"]; g && !g.IsNull()) cfg.QuorvelTool.GlobalConcurrency = g.as<int>();
    }
    if (auto repos = root["repositories"]; repos && !repos.IsNull()) {
      if (!repos.IsSequence()) return base::Fail("yaml: repositories: not a list");
      for (const auto& r : repos) {
        RepositoryConfig rc;
        if (!r.IsMap()) return base::Fail("yaml: repositories: an entry is not a mapping");
        if (auto p = r["repository_path"]; p && !p.IsNull()) rc.RepositoryPath = p.as<std::string>();
        if (auto l = r["wiki_languages"]; l && !l.IsNull()) rc.WikiLanguages = l.as<std::vector<std::string>>();
        cfg.Repositories.push_back(std::move(rc));
      }
    }
    if (auto t = root["chat_timeout"]; t && !t.IsNull()) {
      auto d = ParseDuration(t.as<std::string>());
      if (!d) return base::Fail(d.error().Wrap("yaml: chat_timeout"));
      cfg.ChatTimeout = *d;
    }
    if (auto u = root["api_base_url"]; u && !u.IsNull()) cfg.APIBaseURL = u.as<std::string>();
  } catch (const YAML::Exception& e) {
    return base::Fail(YamlError("decode", e));
  }
  if (cfg.ChatTimeout <= std::chrono::nanoseconds::zero()) cfg.ChatTimeout = DefaultChatTimeout;
  if (cfg.APIBaseURL.empty()) cfg.APIBaseURL = DefaultAPIBaseURL;
  return cfg;
}

base::Result<Config> LoadConfig(const std::string& path) {
  std::string file = path;
  if (file.empty()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return base::Failf("getwd: {}", ec.message());
    file = (cwd / "config.yaml").string();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", file, std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return base::Failf("read {}: {}", file, std::strerror(errno));
  return ParseConfig(ss.str());
}

}  // namespace kemor::console::config
