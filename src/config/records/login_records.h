#pragma once
// Login, account and data-policy records exchanged with clients.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "definition/records.h"
#include "config/records/settings_records.h"

namespace kemor::config::records {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

struct LoginExtraParam {
  std::string UserSourceChannel;
};
void to_json(OJson& j, const LoginExtraParam& v);
void from_json(const Json& j, LoginExtraParam& v);

struct LoginParams {
  std::string LoginType;
  std::string UserName;
  std::string AccessKey;
  std::string SecretKey;
  std::string PersonalToken;
  std::string UserId;
  std::string OrgId;
  ::kemor::config::records::CustomAuthInfo AuthInfo;
  std::string RegionEnv;
  std::string LoginDedicatedType;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const LoginParams& v);
void from_json(const Json& j, LoginParams& v);

struct AccessKeyLoginRequest {
  std::string AccessKey;
  std::string SecretKey;
  std::string SecurityToken;
  std::string OrgId;
  std::optional<::kemor::config::records::LoginExtraParam> LoginExtraParam;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const AccessKeyLoginRequest& v);
void from_json(const Json& j, AccessKeyLoginRequest& v);

struct LoginRequestResult {
  std::string LoginUrl;
  std::string Nonce;
  std::string Verifier;
  std::string Challenge;
  std::string ChallengeMethod;
  std::string ErrorCode;
  std::string ErrorMsg;
  bool Success = false;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const LoginRequestResult& v);
void from_json(const Json& j, LoginRequestResult& v);

struct LoginStartResult {
  std::string Url;
  bool Success = false;
};
void to_json(OJson& j, const LoginStartResult& v);
void from_json(const Json& j, LoginStartResult& v);

struct LoginAuthCallbackParam {
  std::string Nonce;
  std::string Auth;
  std::string TokenString;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const LoginAuthCallbackParam& v);
void from_json(const Json& j, LoginAuthCallbackParam& v);

struct LoginAuthCallbackResult {
  bool Success = false;
  std::string ErrorCode;
  std::string ErrorMsg;
};
void to_json(OJson& j, const LoginAuthCallbackResult& v);
void from_json(const Json& j, LoginAuthCallbackResult& v);

struct AuthStatusResult {
  int Status = 0;
  std::string Name;
  std::string Id;
  std::string AccountId;
  std::string Token;
  std::string UserType;
  int Whitelist = 0;  // access state: 1 none, 2 waiting, 3 granted, 4 request failed, 7 not allowed
  std::string OrgId;
  std::string OrgName;
  std::string YxUid;
  std::string StaffId;
  std::string AvatarUrl;
  std::string MessageId;
  std::string Email;
  std::string RefreshToken;
  int64_t ExpireTime = 0;
  bool IsSubAccount = false;
  bool PrivacyPolicyAgreed = false;
  bool IsPrivacyPolicyModifiable = false;
  std::string CloudType;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const AuthStatusResult& v);
void from_json(const Json& j, AuthStatusResult& v);

struct LoginUserInfo {
  std::string Aid;
  std::string Uid;
  std::string Name;
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t ExpireTime = 0;
  ::kemor::config::records::AuthStatusResult AuthStatus;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const LoginUserInfo& v);
void from_json(const Json& j, LoginUserInfo& v);

struct LoginOrgInfo {
  std::string OrgId;
  std::string OrgName;
  std::string YxUid;
};
void to_json(OJson& j, const LoginOrgInfo& v);
void from_json(const Json& j, LoginOrgInfo& v);

struct UserLoginRequest {
  std::string UserId;
  std::string OrgId;
  ::kemor::config::records::LoginUserInfo LoginUserInfo;
};
void to_json(OJson& j, const UserLoginRequest& v);
void from_json(const Json& j, UserLoginRequest& v);

struct LogoutResult {
  bool Success = false;
};
void to_json(OJson& j, const LogoutResult& v);
void from_json(const Json& j, LogoutResult& v);

struct DeviceLoginParams {
  std::string Token;
  std::string RefreshToken;
  std::string ExpiresIn;
  std::string ExpireTime;
  std::string UserId;
  std::string Username;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const DeviceLoginParams& v);
void from_json(const Json& j, DeviceLoginParams& v);

struct V1PollDeviceTokenRequest {
  std::string Nonce;
  std::string CodeVerifier;
  std::string CodeChallengeMethod;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const V1PollDeviceTokenRequest& v);
void from_json(const Json& j, V1PollDeviceTokenRequest& v);

struct AuthStatusParams {
  std::string UserId;
  std::string Ak;
  std::string Sk;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const AuthStatusParams& v);
void from_json(const Json& j, AuthStatusParams& v);

struct UserStatusResponse {
  std::string Name;
  std::string Id;
  std::string AccountId;
  std::string StaffId;
  std::string Token;
  std::string OrgId;
  std::string OrgName;
  std::string YxUid;
  std::string AvatarUrl;
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t ExpireTime = 0;
  bool IsSubAccount = false;
  std::string Email;
  std::string UserType;
  bool IsPrivacyPolicyModifiable = false;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const UserStatusResponse& v);
void from_json(const Json& j, UserStatusResponse& v);

struct SyncUserInfoParams {
  std::string SyncEventType;
  std::optional<::kemor::config::records::SyncUserInfo> UserInfo;
};
void to_json(OJson& j, const SyncUserInfoParams& v);
void from_json(const Json& j, SyncUserInfoParams& v);

struct SyncUserInfoResult : public definition::BaseResult {
  bool Success = false;
  std::string Uid;
  std::string Name;
};
void to_json(OJson& j, const SyncUserInfoResult& v);
void from_json(const Json& j, SyncUserInfoResult& v);

struct RefreshTokenParams {
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t TokenExpireTime = 0;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const RefreshTokenParams& v);
void from_json(const Json& j, RefreshTokenParams& v);

struct RefreshTokenResult : public definition::BaseResult {
  bool Success = false;
  std::string Uid;
  std::string Name;
  int64_t TokenExpireTime = 0;
};
void to_json(OJson& j, const RefreshTokenResult& v);
void from_json(const Json& j, RefreshTokenResult& v);

struct GrantAccountInfo {
  std::string OrgId;
  std::string OrgName;
  std::string YxUid;
  std::string Uid;
  std::string Name;
  std::string GrantType;
  bool IsSubAccount = false;
  std::string Email;
};
void to_json(OJson& j, const GrantAccountInfo& v);
void from_json(const Json& j, GrantAccountInfo& v);

struct GrantAccountInfoWrap : public definition::BaseResult {
  std::vector<::kemor::config::records::GrantAccountInfo> AccountInfo;
};
void to_json(OJson& j, const GrantAccountInfoWrap& v);
void from_json(const Json& j, GrantAccountInfoWrap& v);

struct GrantInfoQueryParams {
  std::string UserId;
  std::string PersonalToken;
  std::string Ak;
  std::string Sk;
  std::string RegionEnv;
  std::string LoginDedicatedType;
  // For logs: secrets and tokens are masked.
  std::string String() const;
};
void to_json(OJson& j, const GrantInfoQueryParams& v);
void from_json(const Json& j, GrantInfoQueryParams& v);

struct SwitchAccountParams {
  std::string UserId;
  std::string OrgId;
};
void to_json(OJson& j, const SwitchAccountParams& v);
void from_json(const Json& j, SwitchAccountParams& v);

struct SwitchAccountInfoResult : public definition::BaseResult {
};
void to_json(OJson& j, const SwitchAccountInfoResult& v);
void from_json(const Json& j, SwitchAccountInfoResult& v);

struct ServerMetaInfo {
  std::string CloudType;
};
void to_json(OJson& j, const ServerMetaInfo& v);
void from_json(const Json& j, ServerMetaInfo& v);

struct AccountErrorMsg {
  std::string Code;
  std::string Message;
};
void to_json(OJson& j, const AccountErrorMsg& v);
void from_json(const Json& j, AccountErrorMsg& v);

struct SignStatusResultBody {
  std::string SignStatus;
};
void to_json(OJson& j, const SignStatusResultBody& v);
void from_json(const Json& j, SignStatusResultBody& v);

struct SignStatusResult : public definition::BaseResult {
  ::kemor::config::records::SignStatusResultBody ResultBody;
};
void to_json(OJson& j, const SignStatusResult& v);
void from_json(const Json& j, SignStatusResult& v);

struct AuthParseResult {
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t ExpireTime = 0;
};

struct SwitchRegionParams {
  std::string RegionEnv;
};

struct EnvSwitchResult : public definition::BaseResult {
  bool Result = false;
};

struct MachineEnvironment {
  std::string OperatingSystemType;
  std::string ChipArch;
  std::vector<std::string> Language;
  std::string Shell;
};

struct BuildOption {
  std::string AssertVersion;
  std::string BuildFormType;
  std::string BuildCommitId;
};

struct DevOption {
  bool LocalDev = false;
  std::string ZarnVersion;
};

}  // namespace kemor::config::records
