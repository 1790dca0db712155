#include "agent-graph/util/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace kemor::agent_graph::util {
namespace {

std::string KitEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The whole file; ENOENT is reported through `missing`.
base::Result<std::string> ReadSettingsFile(const std::string& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    missing = err == ENOENT;
    return base::Failf("open {}: {}", path, std::strerror(err));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Failf("read {}: {}", path, std::strerror(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

template <class T>
void ReadYamlScalar(const YAML::Node& map, const char* key, T& out) {
  YAML::Node v = map[key];
  if (!v || v.IsNull()) return;
  out = v.as<T>();
}

void RequireYamlMap(const YAML::Node& n, const char* what) {
  if (!n.IsMap()) throw YAML::Exception(n.Mark(), fmt::format("{} must be a mapping", what));
}

LLMConfig ParseLLMConfig(const std::string& text) {
  LLMConfig cfg;
  YAML::Node root = YAML::Load(text);
  if (!root || root.IsNull()) return cfg;
  RequireYamlMap(root, "the settings");
  YAML::Node llm = root["llm"];
  if (!llm || llm.IsNull()) return cfg;
  RequireYamlMap(llm, "llm");
  ReadYamlScalar(llm, "max_call_count", cfg.MaxCallCount);
  ReadYamlScalar(llm, "enable", cfg.Enable);
  ReadYamlScalar(llm, "num_retries", cfg.NumRetries);
  ReadYamlScalar(llm, "stream", cfg.Stream);
  YAML::Node models = llm["models"];
  if (!models || models.IsNull()) return cfg;
  if (!models.IsSequence()) throw YAML::Exception(models.Mark(), "models must be a list");
  for (const auto& entry : models) {
    RequireYamlMap(entry, "a model entry");
    ModelConfig m;
    ReadYamlScalar(entry, "key", m.Key);
    ReadYamlScalar(entry, "model", m.Model);
    ReadYamlScalar(entry, "api_key", m.APIKey);
    ReadYamlScalar(entry, "base_url", m.BaseURL);
    cfg.Models[m.Key] = std::move(m);  // a repeated key replaces the earlier entry
  }
  return cfg;
}

}  // namespace

LLMConfig BuiltInConfig() {
  LLMConfig cfg;
  cfg.MaxCallCount = 10;
  cfg.Enable = "tavish-server";
  cfg.NumRetries = 5;
  cfg.Stream = false;
  ModelConfig m;
  m.Key = kBuiltInModelKey;
  m.Model = kBuiltInModelKey;
  m.BaseURL = KitEnv(kBuiltInModelBaseURLEnv);
  m.APIKey = KitEnv(kBuiltInModelAPIKeyEnv);
  cfg.Models[m.Key] = std::move(m);
  return cfg;
}

base::Result<std::shared_ptr<LLMConfig>> LoadConfig(const std::string& path) {
  bool missing = false;
  auto text = ReadSettingsFile(path, missing);
  if (!text) {
    if (missing) return std::make_shared<LLMConfig>(BuiltInConfig());
    return base::Failf("failed to read config file: {}", text.error().String());
  }
  try {
    return std::make_shared<LLMConfig>(ParseLLMConfig(*text));
  } catch (const YAML::Exception& e) {
    return base::Failf("failed to parse config file: {}", e.what());
  }
}

std::string ExpandHome(const std::string& path) {
  if (path.rfind("~/", 0) != 0) return path;
  std::string home = KitEnv("HOME");
  if (home.empty()) return path;
  return home + path.substr(1);
}

std::string DefaultConfigPath() {
  std::string xdg = KitEnv("XDG_CACHE_HOME");
  // Only an absolute XDG_CACHE_HOME counts.
  std::string base = !xdg.empty() && xdg.front() == '/' ? xdg : ExpandHome("~/.cache");
  return base + "/.tavish/config.yaml";
}

std::string Describe(const ModelConfig& m) {
  return fmt::format("ModelConfig{{Key: {}, Model: {}, APIKey: {}, BaseURL: {}}}", m.Key, m.Model,
                     m.APIKey.empty() ? "" : "******", m.BaseURL);
}

}  // namespace kemor::agent_graph::util
