#pragma once
// Feature flags as the packages below the flag centre read them (util's helpers, telemetry). The engine
// installs its flag centre at start; until then, and in programs that install none, every read answers
// the default given at the call site, and there are no flag sets.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kemor::util {

inline constexpr std::string_view kFlagScopeClient = "client";

// The default source: every getter answers def.
class FlagSource {
 public:
  virtual ~FlagSource() = default;
  // The stored flag.
  virtual int64_t GetIntConfigValue(std::string_view key, std::string_view scope, int64_t def) const;
  // The stored flag, overridden by the environment when the source has such an override.
  virtual bool GetBoolConfigWithEnv(std::string_view key, std::string_view scope, bool def) const;
  virtual std::string GetStringConfigWithEnv(std::string_view key, std::string_view scope, std::string_view def) const;
  // The flags of a scope, key to value (an editor series laid over the common scope); none by default.
  virtual std::map<std::string, std::string> GetExperimentConfigs(std::string_view scope) const;
  // The flag scope of an editor series; empty when the series names none (and by default).
  virtual std::string GetExperimentTypeByIdeSeries(std::string_view ideSeries) const;
};

// Installs the source util reads from now on; nullptr restores the default. The source must outlive
// its installation.
void SetFlagSource(const FlagSource* source);
// The installed source.
const FlagSource& Flags();

}  // namespace kemor::util
