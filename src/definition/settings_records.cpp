#include "definition/settings_records.h"

#include "util/record_io.h"

namespace kemor::definition {

const std::map<std::string, double>& MemoryCategoryMap() {
  static const std::map<std::string, double> m = {
      {"user_info", 1.4},
      {"user_hobby", 1.3},
      {"user_communication", 1.0},
      {"project_tech_stack", 1.5},
      {"project_build_configuration", 1.5},
      {"project_dependency_configuration", 1.5},
      {"project_ide_configuration", 1.3},
      {"project_scm_configuration", 1.4},
      {"project_environment_configuration", 1.0},
      {"project_introduction", 1.0},
      {"development_code_specification", 1.2},
      {"development_practice_specification", 1.2},
      {"development_test_specification", 1.2},
      {"development_comment_specification", 1.1},
      {"common_pitfalls_experience", 1.3},
      {"task_breakdown_experience", 1.3},
      {"task_flow_experience", 1.3},
      {"history_task_reference_files", 1.0},
      {"history_task_workflow", 1.0},
      {"project_rule", 1.5},
      {"tool_experience", 1.5},
      {"mcp_experience", 1.5},
      {"expert_experience", 1.5},
      {"plan_experience", 1.3},
      {"task_summary_experience", 1.3},
      {"skill_experience", 1.5},
      {"important_decision_experience", 1.4},
      {"learned_skill_experience", 1.5},
  };
  return m;
}

// An absent deny list is written as empty text; reading starts from a zero record.
void to_json(Json& j, const GlobalConfigParam& v) {
  util::record::LooseWrite(j, v);
  if (!v.CommandDenyList) j["commandDenyList"] = "";
}
void from_json(const Json& j, GlobalConfigParam& v) {
  v = {};
  util::record::LooseRead(j, v);
}

KEMOR_RECORD_JSON_LOOSE(ConfigUpdateResult)
KEMOR_RECORD_JSON_LOOSE(ConfigBatchUpdateParam)
KEMOR_RECORD_JSON_LOOSE(ConfigCommandListParam)
KEMOR_RECORD_JSON_LOOSE(ConfigEndpointParam)
KEMOR_RECORD_JSON_LOOSE(ConfigWebToolsExecutionModeParam)
KEMOR_RECORD_JSON_LOOSE(ZarnConfig)
KEMOR_RECORD_JSON_LOOSE(FeatureFlag)
KEMOR_RECORD_JSON_LOOSE(FeatureFlagsParams)
KEMOR_RECORD_JSON_LOOSE(FeatureFlagsResultBody)

void to_json(Json& j, const FeatureFlagsResult& v) { util::record::LooseWrite(j, v); }
// The values of the extra information are taken as they are, whatever their type.
void from_json(const Json& j, FeatureFlagsResult& v) {
  util::record::LooseRead(j, v);
  if (const Json* extra = util::record::FindKey(j, "extraInfo"); extra != nullptr && extra->is_object()) {
    v.ExtraInfo.emplace();
    for (auto it = extra->begin(); it != extra->end(); ++it) (*v.ExtraInfo)[it.key()] = *it;
  }
}

KEMOR_RECORD_JSON_LOOSE(CustomAuthInfo)

bool IsValid(const SupabaseToken* token, std::chrono::system_clock::time_point now) {
  if (token == nullptr || token->AccessToken.empty()) return false;
  int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return token->ExpiresAt - nowMs > supabaseTokenValidityThreshold;
}

KEMOR_RECORD_JSON_LOOSE(SupabaseToken)

std::string SyncUserInfo::String() const { return util::record::Print("SyncUserInfo", *this); }
KEMOR_RECORD_JSON_LOOSE(SyncUserInfo)

}  // namespace kemor::definition
