#pragma once
// The one logged-in user: in memory and in the encrypted file <home>/cache/user, the status of the
// last successful login, the user type, the data-policy agreement and the status file
// <home>/cache/status.json. Values handed out are copies.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "definition/login_records.h"
#include "util/record.h"

namespace kemor::auth {

struct ZarnUserInfo {
  std::string Name;
  std::string Aid;
  std::string Uid;
  std::string YxUid;
  std::string OrgId;    // JSON "organization_id"
  std::string OrgName;  // JSON "organization_name"
  std::string StaffId;
  std::string AvatarUrl;
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t TokenExpireTime = 0;  // JSON "expire_time", Unix milliseconds
  std::string Key;
  std::string EncryptUserInfo;
  std::string UserSourceChannel;
  std::string UserType;
  bool DataPolicyAgreed = false;
  std::string Email;
  bool IsDataPolicyModifiable = false;
  std::vector<std::string> OrganizationTags;  // JSON "organization_tags", null when empty

  // Replaces the tags of this record; saves nothing.
  void UpdateOrganizationTags(std::vector<std::string> tags) { OrganizationTags = std::move(tags); }

  KEMOR_FIELDS(io("name", s.Name); io("aid", s.Aid); io("uid", s.Uid); io("yx_uid", s.YxUid);
               io("organization_id", s.OrgId); io("organization_name", s.OrgName); io("staffId", s.StaffId);
               io("avatar_url", s.AvatarUrl); io("security_oauth_token", s.SecurityOauthToken);
               io("refresh_token", s.RefreshToken); io("expire_time", s.TokenExpireTime); io("key", s.Key);
               io("encrypt_user_info", s.EncryptUserInfo); io("user_source_channel", s.UserSourceChannel);
               io("user_type", s.UserType); io("data_policy_agreed", s.DataPolicyAgreed); io("email", s.Email);
               io("is_data_policy_modifiable", s.IsDataPolicyModifiable);
               io("organization_tags", s.OrganizationTags);)
};
// Keys are read by their exact case only.
KEMOR_RECORD(ZarnUserInfo);

// "AGREE" when the user agreed to the data policy, else "DISAGREE" (also for no user).
std::string GetDataPolicyStatus(const ZarnUserInfo* u);

struct StatusOutput {
  bool logged_in = false;
  std::string username;
  std::string email;
  std::string avatar_url;
  std::string user_type;
  std::string version;
  KEMOR_FIELDS(io("logged_in", s.logged_in); io("username", s.username); io("email", s.email);
               io("avatar_url", s.avatar_url); io("user_type", s.user_type); io("version", s.version);)
};
KEMOR_RECORD(StatusOutput);

// The hand-over file of remote-agent mode.
struct RemoteAgentUserInfo {
  std::string id;
  std::string name;
  std::string securityOauthToken;
  std::string refreshToken;
  int64_t expireTime = 0;
  bool isSubAccount = false;
  std::string userType;
  std::string email;
  std::string orgId;
  KEMOR_FIELDS(io("id", s.id); io("name", s.name); io("securityOauthToken", s.securityOauthToken);
               io("refreshToken", s.refreshToken); io("expireTime", s.expireTime); io("isSubAccount", s.isSubAccount);
               io("userType", s.userType); io("email", s.email); io("orgId", s.orgId);)
};
KEMOR_RECORD(RemoteAgentUserInfo);
ZarnUserInfo ToZarnUser(const RemoteAgentUserInfo& r);

inline const char* UserTypePersonalStandard = "personal_standard";
inline const char* UserTypeEnterpriseStandard = "enterprise_standard";
inline const char* UserTypeEnterpriseProfessional = "enterprise_professional";

// "user not login"
extern const base::Error ErrUserNotLogin;

// Stores the record as the logged-in user (file and memory copy); key and encrypt_user_info are made anew.
base::Status SaveUserInfo(const ZarnUserInfo& user);
// A copy of the logged-in user, read from the file while memory holds none.
std::optional<ZarnUserInfo> GetCachedUserInfo();
// Replaces the memory copy only (null: none); the file is not touched. For tests and callers
// that hold a user from elsewhere.
void SetCachedUserInfo(std::shared_ptr<const ZarnUserInfo> user);

base::Status UpdateLocalDataPolicySignStatus(const std::string& status);
base::Status UpdateUserTypeTagAndPrivacy(const std::string& user_type, bool is_data_policy_modifiable);
base::Status UpdateOrganizationTags(std::vector<std::string> tags);
void UpdateOrgInfo(const std::string& org_id, const std::string& org_name);
base::Status refreshSavedUserInfo(const ZarnUserInfo& from);
std::string GetUserType();

void UpdateCachedAuthIfLoginSuccess(const definition::AuthStatusResult& status);
std::optional<definition::AuthStatusResult> GetCachedAuthStatus();

// Forgets the user, its file, the kept login status and the status file; always true.
bool Logout();

base::Status LoadAndSaveUserInfoForRemoteAgent(const std::string& path);

// Status file.
StatusOutput GetStatus();
base::Status SaveStatusToFile(const ZarnUserInfo* user);
base::Status RemoveStatusFile();
base::Result<std::optional<StatusOutput>> loadStatusFromFile();
// Replaces the function that gives the status file's path (null: <home>/cache/status.json).
void SetStatusFilePathFunc(std::function<std::string()> f);

// The user file's path, <home>/cache/user.
std::string UserInfoFilePath();

// The encrypted file format on its own, for readers of a user file at another path.
struct SealedUser {
  std::string file_text;  // the file's content
  std::string key;
  std::string encrypt_user_info;
};
// Seals the record (inner record under a fresh key wrapped for the service, outer under the machine key).
base::Result<SealedUser> SealUserInfo(const ZarnUserInfo& user);
// Reads a user file (encrypted form or legacy six lines) without touching the memory copy; none
// when the file is missing or empty.
base::Result<std::optional<ZarnUserInfo>> ReadUserInfoFile(const std::string& path);
// Seals and writes a user file (owner-only file in an owner-only folder) without touching memory.
base::Status WriteUserInfoFile(const std::string& path, const ZarnUserInfo& user);

}  // namespace kemor::auth
