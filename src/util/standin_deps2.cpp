#include "util/standin_deps2.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace kemor::util::standin {
namespace {
std::string Env(const char* k) {
  const char* v = std::getenv(k);
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string GetDeviceMachineId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string s;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

std::string GetZarnHomePath() {
  std::string h = Env("KEMOR_HOME");
  if (!h.empty()) return h;
  std::string home = Env("HOME");
  return (home.empty() ? std::string("/tmp") : home) + "/.kemor";
}

std::string GetZarnCachePath() {
  std::string h = Env("KEMOR_HOME");
  if (!h.empty()) return h + "/cache";
  std::string base = Env("XDG_CACHE_HOME");
  if (base.empty()) {
    std::string home = Env("HOME");
    base = home.empty() ? std::string("/tmp") : home + "/.cache";
  }
  return base + "/.kemor";
}

std::string ExpKey2EnvKey(const std::string& key, const std::string& scope) {
  std::string k = key;
  std::replace(k.begin(), k.end(), '.', '_');
  std::string s = "TAVISH_" + scope + "_" + k;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string GetStringConfigWithEnv(const std::string& key, const std::string& scope, const std::string& def) {
  std::string v = Env(ExpKey2EnvKey(key, scope).c_str());
  return v.empty() ? def : v;
}

bool GetBoolConfigWithEnv(const std::string& key, const std::string& scope, bool def) {
  std::string v = Env(ExpKey2EnvKey(key, scope).c_str());
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return def;
}

}  // namespace kemor::util::standin
