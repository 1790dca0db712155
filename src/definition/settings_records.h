#pragma once
// Account, settings and feature-flag records exchanged with clients, and the small shared values of
// the settings: login status codes, memory category weights, codebase limits, data-policy status.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "util/record.h"

namespace kemor::definition {

using Json = nlohmann::ordered_json;

// Login status codes of AuthStatusResult.status.
inline constexpr int AuthStatusInit = 1;
inline constexpr int AuthStatusLogin = 2;
inline constexpr int AuthStatusExpired = 3;
inline constexpr int AuthStatusError = 4;
inline constexpr int AuthStatusNetworkError = 5;
inline constexpr int AuthIpBannedError = 6;
inline constexpr int AuthAppDisabledError = 7;

// Ranking weight of each memory category.
const std::map<std::string, double>& MemoryCategoryMap();

struct GlobalConfigParam {
  std::string ProxyMode;
  std::string HttpProxy;
  std::string Endpoint;
  std::string CommandAllowList;
  // Absent when the client did not send it; an absent or empty deny list keeps the stored one.
  std::optional<std::string> CommandDenyList;
  std::string McpAutoRun;
  std::string McpDynamicLoad;
  std::string TerminalRunMode;
  std::string WebToolsExecutionMode;
  std::string AskModeUseTools;
  std::string EditFileTool;
  std::string PreferredLanguage;
  std::optional<bool> EnableAutoMemory;
  std::string PlanModeRunConfig;
  std::string BrowserRunMode;
  std::string BrowserToolsRunMode;
  KEMOR_FIELDS(io("proxyMode", s.ProxyMode);
               io("httpProxy", s.HttpProxy);
               io("endpoint", s.Endpoint);
               io("commandAllowList", s.CommandAllowList);
               io("commandDenyList", s.CommandDenyList);
               io("mcpAutoRun", s.McpAutoRun);
               io("mcpDynamicLoad", s.McpDynamicLoad);
               io("terminalRunMode", s.TerminalRunMode);
               io("webToolsExecutionMode", s.WebToolsExecutionMode);
               io("askModeUseTools", s.AskModeUseTools);
               io("editFileTool", s.EditFileTool);
               io("preferredLanguage", s.PreferredLanguage);
               io("enableAutoMemory", s.EnableAutoMemory);
               io("planModeRunConfig", s.PlanModeRunConfig);
               io("browserRunMode", s.BrowserRunMode);
               io("browserToolsRunMode", s.BrowserToolsRunMode);)
};
KEMOR_RECORD(GlobalConfigParam);

struct ConfigUpdateResult {
  bool Success = false;
  KEMOR_FIELDS(io("success", s.Success);)
};
KEMOR_RECORD(ConfigUpdateResult);

// The updates keep the client's order, which is the order of the changes.
struct ConfigBatchUpdateParam {
  Json Updates = Json::object();
  KEMOR_FIELDS(io("updates", s.Updates);)
};
KEMOR_RECORD(ConfigBatchUpdateParam);

struct ConfigCommandListParam {
  std::string CommandString;
  KEMOR_FIELDS(io("commandString", s.CommandString);)
};
KEMOR_RECORD(ConfigCommandListParam);

struct ConfigEndpointParam {
  std::string Endpoint;
  KEMOR_FIELDS(io("endpoint", s.Endpoint);)
};
KEMOR_RECORD(ConfigEndpointParam);

struct ConfigWebToolsExecutionModeParam {
  std::string WebToolsExecutionMode;
  KEMOR_FIELDS(io("webToolsExecutionMode", s.WebToolsExecutionMode);)
};
KEMOR_RECORD(ConfigWebToolsExecutionModeParam);

struct ZarnConfig {
  std::optional<bool> AllowReportUsage;
  KEMOR_FIELDS(io.opt("allowReportUsage", s.AllowReportUsage);)
};
KEMOR_RECORD(ZarnConfig);
using UserSettingChangedParams = ZarnConfig;

struct CodebaseConfig {
  mutable std::mutex Mutex;
  int MaxClientStorageFileNum = 0;
  int MaxServerStorageFileNum = 0;
};

struct FeatureFlag {
  std::string Name;
  bool Enabled = false;
  KEMOR_FIELDS(io("name", s.Name); io("enabled", s.Enabled);)
};
KEMOR_RECORD(FeatureFlag);

struct FeatureFlagsParams {
  std::optional<std::vector<std::string>> Features;
  KEMOR_FIELDS(io.opt("features", s.Features);)
};
KEMOR_RECORD(FeatureFlagsParams);

struct FeatureFlagsResultBody {
  std::vector<FeatureFlag> Features;
  KEMOR_FIELDS(io("features", s.Features);)
};
KEMOR_RECORD(FeatureFlagsResultBody);
struct FeatureFlagsResult {
  std::string RequestId;
  std::string ErrorCode;
  std::string ErrorMessage;
  std::optional<std::map<std::string, Json>> ExtraInfo;
  FeatureFlagsResultBody Result;
  KEMOR_FIELDS(io("requestId", s.RequestId);
               io("errorCode", s.ErrorCode);
               io("errorMessage", s.ErrorMessage);
               io.opt("extraInfo", s.ExtraInfo);
               io("result", s.Result);)
};
KEMOR_RECORD(FeatureFlagsResult);

// Login records with behaviour.
struct CustomAuthInfo {
  std::string UserName;
  std::string OrgId;
  bool IsValid() const { return !UserName.empty(); }
  KEMOR_FIELDS(io.opt("userName", s.UserName); io.opt("orgId", s.OrgId);)
};
KEMOR_RECORD(CustomAuthInfo);

inline constexpr int64_t supabaseTokenValidityThreshold = 3600000;  // ms

struct SupabaseToken {
  std::string UserId;
  std::string OrgId;
  std::string AccessToken;
  int64_t ExpiresAt = 0;  // Unix ms
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  KEMOR_FIELDS(io("UserId", s.UserId);
               io("OrgId", s.OrgId);
               io("AccessToken", s.AccessToken);
               io("ExpiresAt", s.ExpiresAt);
               io("GmtCreate", s.GmtCreate);
               io("GmtModified", s.GmtModified);)
};
// A token that expires within the hour counts as invalid, so that it is renewed in time.
bool IsValid(const SupabaseToken* token, std::chrono::system_clock::time_point now);
KEMOR_RECORD(SupabaseToken);

struct SyncUserInfo {
  int Status = 0;
  std::string Name;
  std::string Aid;
  std::string Uid;
  std::string YxUid;
  std::string OrgId;
  std::string OrgName;
  std::string StaffId;
  std::string AvatarUrl;
  std::string Email;
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t TokenExpireTime = 0;
  std::string UserSourceChannel;
  std::string UserType;
  std::optional<bool> DataPolicyAgreed;
  std::optional<bool> IsDataPolicyModifiable;
  // For logs: tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io("status", s.Status);
               io("name", s.Name);
               io("aid", s.Aid);
               io("uid", s.Uid);
               io.opt("yxUid", s.YxUid);
               io.opt("orgId", s.OrgId);
               io.opt("orgName", s.OrgName);
               io.opt("staffId", s.StaffId);
               io.opt("avatarUrl", s.AvatarUrl);
               io.opt("email", s.Email);
               io.secret("securityOauthToken", s.SecurityOauthToken);
               io.secret("refreshToken", s.RefreshToken);
               io("tokenExpireTime", s.TokenExpireTime);
               io.opt("userSourceChannel", s.UserSourceChannel);
               io.opt("userType", s.UserType);
               io.opt("dataPolicyAgreed", s.DataPolicyAgreed);
               io.opt("isDataPolicyModifiable", s.IsDataPolicyModifiable);)
};
KEMOR_RECORD(SyncUserInfo);

class LocalDataPolicySignStatus {
 public:
  std::string GetSignStatus() const {
    std::shared_lock lock(Mtx);
    return SignStatus;
  }
  void SetSignStatus(std::string status) {
    std::unique_lock lock(Mtx);
    SignStatus = std::move(status);
  }
  std::atomic<bool> MonitorRunning{false};

 private:
  mutable std::shared_mutex Mtx;
  std::string SignStatus;
};

}  // namespace kemor::definition
