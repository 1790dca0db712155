#include "config/records/settings_records.h"

#include "util/json_read.h"

namespace kemor::config::records {

namespace jr = util::jsonread;

namespace {
// Decoding of the records is lenient like the other records of the link: a value of the wrong
// type leaves the field at its zero value.
void ReadStr(const Json& j, const char* key, std::string& out) { (void)jr::String(j, key, out); }
void ReadBool(const Json& j, const char* key, bool& out) { (void)jr::Bool(j, key, out); }
void OptBool(const Json& j, const char* key, std::optional<bool>& out) {
  if (const auto* v = jr::Find(j, key); v && v->is_boolean()) out = v->get<bool>();
}
void Int(const Json& j, const char* key, int64_t& out) { (void)jr::Int(j, key, out); }
}  // namespace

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

void to_json(OJson& j, const GlobalConfigParam& p) {
  j = OJson::object();
  j["proxyMode"] = p.ProxyMode;
  j["httpProxy"] = p.HttpProxy;
  j["endpoint"] = p.Endpoint;
  j["commandAllowList"] = p.CommandAllowList;
  j["commandDenyList"] = p.CommandDenyList.value_or("");
  j["mcpAutoRun"] = p.McpAutoRun;
  j["mcpDynamicLoad"] = p.McpDynamicLoad;
  j["terminalRunMode"] = p.TerminalRunMode;
  j["webToolsExecutionMode"] = p.WebToolsExecutionMode;
  j["askModeUseTools"] = p.AskModeUseTools;
  j["editFileTool"] = p.EditFileTool;
  j["preferredLanguage"] = p.PreferredLanguage;
  j["enableAutoMemory"] = p.EnableAutoMemory ? OJson(*p.EnableAutoMemory) : OJson();
  j["planModeRunConfig"] = p.PlanModeRunConfig;
  j["browserRunMode"] = p.BrowserRunMode;
  j["browserToolsRunMode"] = p.BrowserToolsRunMode;
}

void from_json(const Json& j, GlobalConfigParam& p) {
  p = {};
  ReadStr(j, "proxyMode", p.ProxyMode);
  ReadStr(j, "httpProxy", p.HttpProxy);
  ReadStr(j, "endpoint", p.Endpoint);
  ReadStr(j, "commandAllowList", p.CommandAllowList);
  if (const auto* v = jr::Find(j, "commandDenyList"); v && v->is_string()) p.CommandDenyList = v->get<std::string>();
  ReadStr(j, "mcpAutoRun", p.McpAutoRun);
  ReadStr(j, "mcpDynamicLoad", p.McpDynamicLoad);
  ReadStr(j, "terminalRunMode", p.TerminalRunMode);
  ReadStr(j, "webToolsExecutionMode", p.WebToolsExecutionMode);
  ReadStr(j, "askModeUseTools", p.AskModeUseTools);
  ReadStr(j, "editFileTool", p.EditFileTool);
  ReadStr(j, "preferredLanguage", p.PreferredLanguage);
  OptBool(j, "enableAutoMemory", p.EnableAutoMemory);
  ReadStr(j, "planModeRunConfig", p.PlanModeRunConfig);
  ReadStr(j, "browserRunMode", p.BrowserRunMode);
  ReadStr(j, "browserToolsRunMode", p.BrowserToolsRunMode);
}

void to_json(OJson& j, const ConfigUpdateResult& r) { j = OJson{{"success", r.Success}}; }
void from_json(const Json& j, ConfigUpdateResult& r) { ReadBool(j, "success", r.Success); }

void to_json(OJson& j, const ConfigBatchUpdateParam& p) { j = OJson{{"updates", p.Updates}}; }
void from_json(const Json& j, ConfigBatchUpdateParam& p) {
  p.Updates = OJson::object();
  if (const auto* v = jr::Find(j, "updates"); v && v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) p.Updates[it.key()] = OJson(*it);
  }
}

void from_json(const OJson& j, ConfigBatchUpdateParam& p) {
  p.Updates = OJson::object();
  if (auto it = j.find("updates"); it != j.end() && it->is_object()) p.Updates = *it;
}

void to_json(OJson& j, const ConfigCommandListParam& p) { j = OJson{{"commandString", p.CommandString}}; }
void from_json(const Json& j, ConfigCommandListParam& p) { ReadStr(j, "commandString", p.CommandString); }

void to_json(OJson& j, const ConfigEndpointParam& p) { j = OJson{{"endpoint", p.Endpoint}}; }
void from_json(const Json& j, ConfigEndpointParam& p) { ReadStr(j, "endpoint", p.Endpoint); }

void to_json(OJson& j, const ConfigWebToolsExecutionModeParam& p) {
  j = OJson{{"webToolsExecutionMode", p.WebToolsExecutionMode}};
}
void from_json(const Json& j, ConfigWebToolsExecutionModeParam& p) {
  ReadStr(j, "webToolsExecutionMode", p.WebToolsExecutionMode);
}

void to_json(OJson& j, const ZarnConfig& z) {
  j = OJson::object();
  if (z.AllowReportUsage) j["allowReportUsage"] = *z.AllowReportUsage;
}
void from_json(const Json& j, ZarnConfig& z) { OptBool(j, "allowReportUsage", z.AllowReportUsage); }

void to_json(OJson& j, const FeatureFlag& f) { j = OJson{{"name", f.Name}, {"enabled", f.Enabled}}; }
void from_json(const Json& j, FeatureFlag& f) {
  ReadStr(j, "name", f.Name);
  ReadBool(j, "enabled", f.Enabled);
}

void to_json(OJson& j, const FeatureFlagsParams& p) {
  j = OJson::object();
  if (p.Features && !p.Features->empty()) j["features"] = *p.Features;
}
void from_json(const Json& j, FeatureFlagsParams& p) {
  if (const auto* v = jr::Find(j, "features"); v && v->is_array()) {
    p.Features.emplace();
    for (const auto& e : *v) {
      if (e.is_string()) p.Features->push_back(e.get<std::string>());
    }
  }
}

void to_json(OJson& j, const FeatureFlagsResult& r) {
  j = OJson::object();
  j["requestId"] = r.RequestId;
  j["errorCode"] = r.ErrorCode;
  j["errorMessage"] = r.ErrorMessage;
  if (r.ExtraInfo && !r.ExtraInfo->empty()) {
    OJson extra = OJson::object();
    for (const auto& [k, v] : *r.ExtraInfo) extra[k] = OJson(v);
    j["extraInfo"] = extra;
  }
  OJson features = OJson::array();
  for (const auto& f : r.Result.Features) features.push_back(f);
  j["result"] = OJson{{"features", features}};
}
void from_json(const Json& j, FeatureFlagsResult& r) {
  ReadStr(j, "requestId", r.RequestId);
  ReadStr(j, "errorCode", r.ErrorCode);
  ReadStr(j, "errorMessage", r.ErrorMessage);
  if (const auto* v = jr::Find(j, "extraInfo"); v && v->is_object()) {
    r.ExtraInfo.emplace();
    for (auto it = v->begin(); it != v->end(); ++it) (*r.ExtraInfo)[it.key()] = *it;
  }
  if (const auto* res = jr::Find(j, "result"); res && res->is_object()) {
    if (const auto* fs = jr::Find(*res, "features"); fs && fs->is_array()) {
      for (const auto& f : *fs) {
        FeatureFlag flag;
        from_json(f, flag);
        r.Result.Features.push_back(flag);
      }
    }
  }
}

void to_json(OJson& j, const CustomAuthInfo& c) {
  j = OJson::object();
  if (!c.UserName.empty()) j["userName"] = c.UserName;
  if (!c.OrgId.empty()) j["orgId"] = c.OrgId;
}
void from_json(const Json& j, CustomAuthInfo& c) {
  ReadStr(j, "userName", c.UserName);
  ReadStr(j, "orgId", c.OrgId);
}

bool IsValid(const SupabaseToken* token, std::chrono::system_clock::time_point now) {
  if (token == nullptr || token->AccessToken.empty()) return false;
  int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return token->ExpiresAt - nowMs > supabaseTokenValidityThreshold;
}

void to_json(OJson& j, const SupabaseToken& t) {
  j = OJson{{"UserId", t.UserId},           {"OrgId", t.OrgId},         {"AccessToken", t.AccessToken},
            {"ExpiresAt", t.ExpiresAt},     {"GmtCreate", t.GmtCreate}, {"GmtModified", t.GmtModified}};
}
void from_json(const Json& j, SupabaseToken& t) {
  ReadStr(j, "UserId", t.UserId);
  ReadStr(j, "OrgId", t.OrgId);
  ReadStr(j, "AccessToken", t.AccessToken);
  Int(j, "ExpiresAt", t.ExpiresAt);
  Int(j, "GmtCreate", t.GmtCreate);
  Int(j, "GmtModified", t.GmtModified);
}

std::string SyncUserInfo::String() const {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  auto ob = [](const std::optional<bool>& b) { return b ? std::string(*b ? "true" : "false") : std::string("<nil>"); };
  return fmt::format(
      "SyncUserInfo{{Status: {}, Name: {}, Aid: {}, Uid: {}, YxUid: {}, OrgId: {}, OrgName: {}, StaffId: {}, "
      "AvatarUrl: {}, Email: {}, SecurityOauthToken: {}, RefreshToken: {}, TokenExpireTime: {}, "
      "UserSourceChannel: {}, UserType: {}, DataPolicyAgreed: {}, IsDataPolicyModifiable: {}}}",
      Status, q(Name), q(Aid), q(Uid), q(YxUid), q(OrgId), q(OrgName), q(StaffId), q(AvatarUrl), q(Email),
      q(SecurityOauthToken.empty() ? "" : "***"), q(RefreshToken.empty() ? "" : "***"),
      TokenExpireTime, q(UserSourceChannel), q(UserType), ob(DataPolicyAgreed), ob(IsDataPolicyModifiable));
}

void to_json(OJson& j, const SyncUserInfo& s) {
  j = OJson::object();
  j["status"] = s.Status;
  j["name"] = s.Name;
  j["aid"] = s.Aid;
  j["uid"] = s.Uid;
  auto opt = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  opt("yxUid", s.YxUid);
  opt("orgId", s.OrgId);
  opt("orgName", s.OrgName);
  opt("staffId", s.StaffId);
  opt("avatarUrl", s.AvatarUrl);
  opt("email", s.Email);
  j["securityOauthToken"] = s.SecurityOauthToken;
  j["refreshToken"] = s.RefreshToken;
  j["tokenExpireTime"] = s.TokenExpireTime;
  opt("userSourceChannel", s.UserSourceChannel);
  opt("userType", s.UserType);
  if (s.DataPolicyAgreed) j["dataPolicyAgreed"] = *s.DataPolicyAgreed;
  if (s.IsDataPolicyModifiable) j["isDataPolicyModifiable"] = *s.IsDataPolicyModifiable;
}
void from_json(const Json& j, SyncUserInfo& s) {
  int64_t status = 0;
  Int(j, "status", status);
  s.Status = static_cast<int>(status);
  ReadStr(j, "name", s.Name);
  ReadStr(j, "aid", s.Aid);
  ReadStr(j, "uid", s.Uid);
  ReadStr(j, "yxUid", s.YxUid);
  ReadStr(j, "orgId", s.OrgId);
  ReadStr(j, "orgName", s.OrgName);
  ReadStr(j, "staffId", s.StaffId);
  ReadStr(j, "avatarUrl", s.AvatarUrl);
  ReadStr(j, "email", s.Email);
  ReadStr(j, "securityOauthToken", s.SecurityOauthToken);
  ReadStr(j, "refreshToken", s.RefreshToken);
  Int(j, "tokenExpireTime", s.TokenExpireTime);
  ReadStr(j, "userSourceChannel", s.UserSourceChannel);
  ReadStr(j, "userType", s.UserType);
  OptBool(j, "dataPolicyAgreed", s.DataPolicyAgreed);
  OptBool(j, "isDataPolicyModifiable", s.IsDataPolicyModifiable);
}

}  // namespace kemor::config::records
