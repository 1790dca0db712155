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

namespace kemor::config::records {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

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
};
void to_json(OJson& j, const GlobalConfigParam& p);
void from_json(const Json& j, GlobalConfigParam& p);

struct ConfigUpdateResult {
  bool Success = false;
};
void to_json(OJson& j, const ConfigUpdateResult& r);
void from_json(const Json& j, ConfigUpdateResult& r);

struct ConfigBatchUpdateParam {
  OJson Updates = OJson::object();
};
void to_json(OJson& j, const ConfigBatchUpdateParam& p);
void from_json(const Json& j, ConfigBatchUpdateParam& p);
// Read from ordered JSON the updates keep the client's order, which is the order of the changes.
void from_json(const OJson& j, ConfigBatchUpdateParam& p);

struct ConfigCommandListParam {
  std::string CommandString;
};
void to_json(OJson& j, const ConfigCommandListParam& p);
void from_json(const Json& j, ConfigCommandListParam& p);

struct ConfigEndpointParam {
  std::string Endpoint;
};
void to_json(OJson& j, const ConfigEndpointParam& p);
void from_json(const Json& j, ConfigEndpointParam& p);

struct ConfigWebToolsExecutionModeParam {
  std::string WebToolsExecutionMode;
};
void to_json(OJson& j, const ConfigWebToolsExecutionModeParam& p);
void from_json(const Json& j, ConfigWebToolsExecutionModeParam& p);

struct ZarnConfig {
  std::optional<bool> AllowReportUsage;
};
void to_json(OJson& j, const ZarnConfig& z);
void from_json(const Json& j, ZarnConfig& z);
using UserSettingChangedParams = ZarnConfig;

struct CodebaseConfig {
  mutable std::mutex Mutex;
  int MaxClientStorageFileNum = 0;
  int MaxServerStorageFileNum = 0;
};

struct FeatureFlag {
  std::string Name;
  bool Enabled = false;
};
void to_json(OJson& j, const FeatureFlag& f);
void from_json(const Json& j, FeatureFlag& f);

struct FeatureFlagsParams {
  std::optional<std::vector<std::string>> Features;
};
void to_json(OJson& j, const FeatureFlagsParams& p);
void from_json(const Json& j, FeatureFlagsParams& p);

struct FeatureFlagsResultBody {
  std::vector<FeatureFlag> Features;
};
struct FeatureFlagsResult {
  std::string RequestId;
  std::string ErrorCode;
  std::string ErrorMessage;
  std::optional<std::map<std::string, Json>> ExtraInfo;
  FeatureFlagsResultBody Result;
};
void to_json(OJson& j, const FeatureFlagsResult& r);
void from_json(const Json& j, FeatureFlagsResult& r);

// Login records with behaviour.
struct CustomAuthInfo {
  std::string UserName;
  std::string OrgId;
  bool IsValid() const { return !UserName.empty(); }
};
void to_json(OJson& j, const CustomAuthInfo& c);
void from_json(const Json& j, CustomAuthInfo& c);

inline constexpr int64_t supabaseTokenValidityThreshold = 3600000;  // ms

struct SupabaseToken {
  std::string UserId;
  std::string OrgId;
  std::string AccessToken;
  int64_t ExpiresAt = 0;  // Unix ms
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
};
// A token that expires within the hour counts as invalid, so that it is renewed in time.
bool IsValid(const SupabaseToken* token, std::chrono::system_clock::time_point now);
void to_json(OJson& j, const SupabaseToken& t);
void from_json(const Json& j, SupabaseToken& t);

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
};
void to_json(OJson& j, const SyncUserInfo& s);
void from_json(const Json& j, SyncUserInfo& s);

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

}  // namespace kemor::config::records
