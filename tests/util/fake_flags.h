#pragma once
// A flag source for the util tests: flags by "scope.key", and overrides that only the getters that
// honour the environment see. Installed for the life of the object.

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/flags.h"

namespace kemor::util::testing {

class FakeFlags : public FlagSource {
 public:
  FakeFlags() { SetFlagSource(this); }
  ~FakeFlags() override { SetFlagSource(nullptr); }
  FakeFlags(const FakeFlags&) = delete;
  FakeFlags& operator=(const FakeFlags&) = delete;

  // Stored flags, "client.some.key" -> text.
  std::map<std::string, std::string> stored;
  // What the environment would give, same keys; read only by the *WithEnv getters.
  std::map<std::string, std::string> env;

  int64_t GetIntConfigValue(std::string_view key, std::string_view scope, int64_t def) const override {
    auto v = Find(stored, key, scope);
    int64_t n = 0;
    if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc()) return def;
    return n;
  }
  bool GetBoolConfigWithEnv(std::string_view key, std::string_view scope, bool def) const override {
    for (const auto* m : {&env, &stored}) {
      auto v = Find(*m, key, scope);
      if (v == "true" || v == "1") return true;
      if (v == "false" || v == "0") return false;
    }
    return def;
  }
  std::string GetStringConfigWithEnv(std::string_view key, std::string_view scope, std::string_view def) const override {
    if (auto v = Find(env, key, scope)) return *v;
    if (auto v = Find(stored, key, scope)) return *v;
    return std::string(def);
  }

 private:
  static std::optional<std::string> Find(const std::map<std::string, std::string>& m, std::string_view key,
                                         std::string_view scope) {
    auto it = m.find(std::string(scope) + "." + std::string(key));
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace kemor::util::testing
