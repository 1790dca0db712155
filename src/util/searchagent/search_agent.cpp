#include "util/searchagent/search_agent.h"

#include <nlohmann/json.hpp>

#include "util/flags.h"

namespace kemor::util::searchagent {

bool IsEnableSearchAgent(std::string_view mode, const nlohmann::json& extra) {
  if (mode == "experts") return true;
  const FlagSource& flags = Flags();
  bool enabled = flags.GetBoolConfigWithEnv("search.agent.enabled", kFlagScopeClient, false);
  std::string keys = flags.GetStringConfigWithEnv("search.agent.model.keys", kFlagScopeClient, "ultimate");

  if (!extra.is_object()) return false;
  auto mc = extra.find("modelConfig");
  if (mc == extra.end() || !mc->is_object()) return false;
  for (const auto& v : *mc) {
    if (!v.is_string()) return false;  // must be a map of texts
  }
  auto key = mc->find("key");
  if (key == mc->end()) return false;
  const std::string& model = key->get_ref<const std::string&>();
  if (!enabled) return false;
  size_t start = 0;
  while (true) {
    size_t comma = keys.find(',', start);
    if (keys.compare(start, comma == std::string::npos ? std::string::npos : comma - start, model) == 0) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace kemor::util::searchagent
