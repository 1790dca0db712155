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
#include "definition/settings_records.h"
#include "util/record.h"

namespace kemor::definition {

using Json = nlohmann::ordered_json;

struct LoginExtraParam {
  std::string UserSourceChannel;
  KEMOR_FIELDS(io("UserSourceChannel", s.UserSourceChannel);)
};
KEMOR_RECORD(LoginExtraParam);

struct LoginParams {
  std::string LoginType;
  std::string UserName;
  std::string AccessKey;
  std::string SecretKey;
  std::string PersonalToken;
  std::string UserId;
  std::string OrgId;
  ::kemor::definition::CustomAuthInfo AuthInfo;
  std::string RegionEnv;
  std::string LoginDedicatedType;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io("loginType", s.LoginType);
               io("userName", s.UserName);
               io.secret("accessKey", s.AccessKey);
               io.secret("secretKey", s.SecretKey);
               io.secret("personalToken", s.PersonalToken);
               io("userId", s.UserId);
               io("orgId", s.OrgId);
               io("authInfo", s.AuthInfo);
               io("regionEnv", s.RegionEnv);
               io("loginDedicatedType", s.LoginDedicatedType);)
};
KEMOR_RECORD(LoginParams);

struct AccessKeyLoginRequest {
  std::string AccessKey;
  std::string SecretKey;
  std::string SecurityToken;
  std::string OrgId;
  std::optional<::kemor::definition::LoginExtraParam> LoginExtraParam;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io.secret("accessKey", s.AccessKey);
               io.secret("secretKey", s.SecretKey);
               io.secret("securityToken", s.SecurityToken);
               io("orgId", s.OrgId);
               io("LoginExtraParam", s.LoginExtraParam);)
};
KEMOR_RECORD(AccessKeyLoginRequest);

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
  KEMOR_FIELDS(io("loginUrl", s.LoginUrl);
               io("nonce", s.Nonce);
               io.secret("verifier", s.Verifier);
               io("challenge", s.Challenge);
               io("challengeMethod", s.ChallengeMethod);
               io("errorCode", s.ErrorCode);
               io("errorMsg", s.ErrorMsg);
               io("success", s.Success);)
};
KEMOR_RECORD(LoginRequestResult);

struct LoginStartResult {
  std::string Url;
  bool Success = false;
  KEMOR_FIELDS(io("url", s.Url); io("success", s.Success);)
};
KEMOR_RECORD(LoginStartResult);

struct LoginAuthCallbackParam {
  std::string Nonce;
  std::string Auth;
  std::string TokenString;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io("nonce", s.Nonce); io.secret("auth", s.Auth); io.secret("tokenString", s.TokenString);)
};
KEMOR_RECORD(LoginAuthCallbackParam);

struct LoginAuthCallbackResult {
  bool Success = false;
  std::string ErrorCode;
  std::string ErrorMsg;
  KEMOR_FIELDS(io("success", s.Success); io("errorCode", s.ErrorCode); io("errorMsg", s.ErrorMsg);)
};
KEMOR_RECORD(LoginAuthCallbackResult);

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
  KEMOR_FIELDS(io("status", s.Status);
               io("name", s.Name);
               io("id", s.Id);
               io("accountId", s.AccountId);
               io.secret("token", s.Token);
               io("userType", s.UserType);
               io("whitelist", s.Whitelist);
               io("orgId", s.OrgId);
               io("orgName", s.OrgName);
               io("yxUid", s.YxUid);
               io("staffId", s.StaffId);
               io("avatarUrl", s.AvatarUrl);
               io("messageId", s.MessageId);
               io("email", s.Email);
               io.secret("refreshToken", s.RefreshToken);
               io("expireTime", s.ExpireTime);
               io("isSubAccount", s.IsSubAccount);
               io("privacyPolicyAgreed", s.PrivacyPolicyAgreed);
               io("isPrivacyPolicyModifiable", s.IsPrivacyPolicyModifiable);
               io("cloudType", s.CloudType);)
};
KEMOR_RECORD(AuthStatusResult);

struct LoginUserInfo {
  std::string Aid;
  std::string Uid;
  std::string Name;
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t ExpireTime = 0;
  ::kemor::definition::AuthStatusResult AuthStatus;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io("aid", s.Aid);
               io("uid", s.Uid);
               io("name", s.Name);
               io.secret("securityOauthToken", s.SecurityOauthToken);
               io.secret("refreshToken", s.RefreshToken);
               io("expireTime", s.ExpireTime);
               io("authStatus", s.AuthStatus);)
};
KEMOR_RECORD(LoginUserInfo);

struct LoginOrgInfo {
  std::string OrgId;
  std::string OrgName;
  std::string YxUid;
  KEMOR_FIELDS(io("orgId", s.OrgId); io("orgName", s.OrgName); io("yxUid", s.YxUid);)
};
KEMOR_RECORD(LoginOrgInfo);

struct UserLoginRequest {
  std::string UserId;
  std::string OrgId;
  ::kemor::definition::LoginUserInfo LoginUserInfo;
  KEMOR_FIELDS(io("userId", s.UserId); io("orgId", s.OrgId); io("LoginUserInfo", s.LoginUserInfo);)
};
KEMOR_RECORD(UserLoginRequest);

struct LogoutResult {
  bool Success = false;
  KEMOR_FIELDS(io("success", s.Success);)
};
KEMOR_RECORD(LogoutResult);

struct DeviceLoginParams {
  std::string Token;
  std::string RefreshToken;
  std::string ExpiresIn;
  std::string ExpireTime;
  std::string UserId;
  std::string Username;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io.secret("token", s.Token);
               io.secret("refreshToken", s.RefreshToken);
               io("expiresIn", s.ExpiresIn);
               io("expireTime", s.ExpireTime);
               io("userId", s.UserId);
               io("username", s.Username);)
};
KEMOR_RECORD(DeviceLoginParams);

struct V1PollDeviceTokenRequest {
  std::string Nonce;
  std::string CodeVerifier;
  std::string CodeChallengeMethod;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io("nonce", s.Nonce);
               io.secret("code_verifier", s.CodeVerifier);
               io("code_challenge_method", s.CodeChallengeMethod);)
};
KEMOR_RECORD(V1PollDeviceTokenRequest);

struct AuthStatusParams {
  std::string UserId;
  std::string Ak;
  std::string Sk;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io("userId", s.UserId); io.secret("accessKey", s.Ak); io.secret("secretKey", s.Sk);)
};
KEMOR_RECORD(AuthStatusParams);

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
  KEMOR_FIELDS(io("name", s.Name);
               io("id", s.Id);
               io("accountId", s.AccountId);
               io("staffId", s.StaffId);
               io.secret("token", s.Token);
               io("orgId", s.OrgId);
               io("orgName", s.OrgName);
               io("yxUid", s.YxUid);
               io("avatarUrl", s.AvatarUrl);
               io.secret("securityOauthToken", s.SecurityOauthToken);
               io.secret("refreshToken", s.RefreshToken);
               io("expireTime", s.ExpireTime);
               io("isSubAccount", s.IsSubAccount);
               io("email", s.Email);
               io("userType", s.UserType);
               io("isPrivacyPolicyModifiable", s.IsPrivacyPolicyModifiable);)
};
KEMOR_RECORD(UserStatusResponse);

struct SyncUserInfoParams {
  std::string SyncEventType;
  std::optional<::kemor::definition::SyncUserInfo> UserInfo;
  KEMOR_FIELDS(io("syncEventType", s.SyncEventType); io.opt("userInfo", s.UserInfo);)
};
KEMOR_RECORD(SyncUserInfoParams);

struct SyncUserInfoResult : public BaseResult {
  bool Success = false;
  std::string Uid;
  std::string Name;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s));
               io("success", s.Success);
               io.opt("uid", s.Uid);
               io.opt("name", s.Name);)
};
KEMOR_RECORD(SyncUserInfoResult);

struct RefreshTokenParams {
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t TokenExpireTime = 0;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io.secret("securityOauthToken", s.SecurityOauthToken);
               io.secret("refreshToken", s.RefreshToken);
               io("tokenExpireTime", s.TokenExpireTime);)
};
KEMOR_RECORD(RefreshTokenParams);

struct RefreshTokenResult : public BaseResult {
  bool Success = false;
  std::string Uid;
  std::string Name;
  int64_t TokenExpireTime = 0;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s));
               io("success", s.Success);
               io.opt("uid", s.Uid);
               io.opt("name", s.Name);
               io.opt("tokenExpireTime", s.TokenExpireTime);)
};
KEMOR_RECORD(RefreshTokenResult);

struct GrantAccountInfo {
  std::string OrgId;
  std::string OrgName;
  std::string YxUid;
  std::string Uid;
  std::string Name;
  std::string GrantType;
  bool IsSubAccount = false;
  std::string Email;
  KEMOR_FIELDS(io("orgId", s.OrgId);
               io("orgName", s.OrgName);
               io("yxUid", s.YxUid);
               io("userId", s.Uid);
               io("userName", s.Name);
               io("grantType", s.GrantType);
               io("isSubAccount", s.IsSubAccount);
               io("email", s.Email);)
};
KEMOR_RECORD(GrantAccountInfo);

struct GrantAccountInfoWrap : public BaseResult {
  std::vector<::kemor::definition::GrantAccountInfo> AccountInfo;
  KEMOR_FIELDS(io("accountInfo", s.AccountInfo); io.embed(util::record::As<BaseResult>(s));)
};
KEMOR_RECORD(GrantAccountInfoWrap);

struct GrantInfoQueryParams {
  std::string UserId;
  std::string PersonalToken;
  std::string Ak;
  std::string Sk;
  std::string RegionEnv;
  std::string LoginDedicatedType;
  // For logs: secrets and tokens are masked.
  std::string String() const;
  KEMOR_FIELDS(io("userId", s.UserId);
               io.secret("personalToken", s.PersonalToken);
               io.secret("accessKey", s.Ak);
               io.secret("secretKey", s.Sk);
               io("regionEnv", s.RegionEnv);
               io("loginDedicatedType", s.LoginDedicatedType);)
};
KEMOR_RECORD(GrantInfoQueryParams);

struct SwitchAccountParams {
  std::string UserId;
  std::string OrgId;
  KEMOR_FIELDS(io("userId", s.UserId); io.opt("orgId", s.OrgId);)
};
KEMOR_RECORD(SwitchAccountParams);

struct SwitchAccountInfoResult : public BaseResult {
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s));)
};
KEMOR_RECORD(SwitchAccountInfoResult);

struct ServerMetaInfo {
  std::string CloudType;
  KEMOR_FIELDS(io("cloudType", s.CloudType);)
};
KEMOR_RECORD(ServerMetaInfo);

struct AccountErrorMsg {
  std::string Code;
  std::string Message;
  KEMOR_FIELDS(io("code", s.Code); io("message", s.Message);)
};
KEMOR_RECORD(AccountErrorMsg);

struct SignStatusResultBody {
  std::string SignStatus;
  KEMOR_FIELDS(io("signStatus", s.SignStatus);)
};
KEMOR_RECORD(SignStatusResultBody);

struct SignStatusResult : public BaseResult {
  ::kemor::definition::SignStatusResultBody ResultBody;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s)); io("result", s.ResultBody);)
};
KEMOR_RECORD(SignStatusResult);

struct AuthParseResult {
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t ExpireTime = 0;
};

struct SwitchRegionParams {
  std::string RegionEnv;
};

struct EnvSwitchResult : public BaseResult {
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

}  // namespace kemor::definition
