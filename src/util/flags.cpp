#include "util/flags.h"

#include <atomic>

namespace kemor::util {
namespace {

const FlagSource kDefaultSource{};
std::atomic<const FlagSource*> installed{nullptr};

}  // namespace

int64_t FlagSource::GetIntConfigValue(std::string_view, std::string_view, int64_t def) const { return def; }

bool FlagSource::GetBoolConfigWithEnv(std::string_view, std::string_view, bool def) const { return def; }

std::string FlagSource::GetStringConfigWithEnv(std::string_view, std::string_view, std::string_view def) const {
  return std::string(def);
}

std::map<std::string, std::string> FlagSource::GetExperimentConfigs(std::string_view) const { return {}; }

std::string FlagSource::GetExperimentTypeByIdeSeries(std::string_view) const { return ""; }

void SetFlagSource(const FlagSource* source) { installed.store(source, std::memory_order_release); }

const FlagSource& Flags() {
  const FlagSource* s = installed.load(std::memory_order_acquire);
  return s != nullptr ? *s : kDefaultSource;
}

}  // namespace kemor::util
