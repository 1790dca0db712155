#include "util/standin_deps.h"

#include <cctype>
#include <cstdlib>

#include "common/logging/logging.h"

namespace kemor::util::standin {

std::string ExpKey2EnvKey(const std::string& key, const std::string& scope) {
  std::string out = "TAVISH_" + scope + "_" + key;
  for (char& c : out) {
    if (c == '.') c = '_';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

namespace {
int ParseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return 1;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return 0;
  return -1;
}
}  // namespace

int64_t ExperimentalCenter::GetIntConfigValue(const std::string& key, const std::string& scope, int64_t def) const {
  std::shared_lock lock(mu_);
  auto s = scopes_.find(scope);
  if (s == scopes_.end()) return def;
  auto k = s->second.find(key);
  if (k == s->second.end()) return def;
  const std::string& v = k->second;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || end != v.c_str() + v.size() || errno == ERANGE) {
    common::logging::Warnf("illegal config key: {}, val: {}", key, v);
    return def;
  }
  return n;
}

std::string ExperimentalCenter::GetStringConfigWithEnv(const std::string& key, const std::string& scope,
                                                       const std::string& def) const {
  if (const char* e = std::getenv(ExpKey2EnvKey(key, scope).c_str()); e != nullptr && *e != '\0') return e;
  std::shared_lock lock(mu_);
  auto s = scopes_.find(scope);
  if (s == scopes_.end()) return def;
  auto k = s->second.find(key);
  return k == s->second.end() ? def : k->second;
}

bool ExperimentalCenter::GetBoolConfigWithEnv(const std::string& key, const std::string& scope, bool def) const {
  if (const char* e = std::getenv(ExpKey2EnvKey(key, scope).c_str()); e != nullptr) {
    int b = ParseBool(e);
    if (b >= 0) return b == 1;
  }
  std::shared_lock lock(mu_);
  auto s = scopes_.find(scope);
  if (s == scopes_.end()) return def;
  auto k = s->second.find(key);
  if (k == s->second.end()) return def;
  int b = ParseBool(k->second);
  if (b < 0) {
    common::logging::Warnf("illegal config key: {}, val: {}", key, k->second);
    return def;
  }
  return b == 1;
}

void ExperimentalCenter::Set(const std::string& key, const std::string& scope, std::string value) {
  std::unique_lock lock(mu_);
  scopes_[scope][key] = std::move(value);
}

void ExperimentalCenter::Clear() {
  std::unique_lock lock(mu_);
  scopes_.clear();
}

ExperimentalCenter& ConfigService() {
  static ExperimentalCenter center;
  return center;
}

std::string Localize(const std::string& key, const std::string& /*language*/) { return key; }

}  // namespace kemor::util::standin
