#include "config/records/login_records.h"

#include "config/records/record_json.h"

namespace kemor::config::records {

using namespace recjson;

void to_json(OJson& j, const LoginExtraParam& v) {
  j = OJson::object();
  j["UserSourceChannel"] = v.UserSourceChannel;
}
void from_json(const Json& j, LoginExtraParam& v) {
  Str(j, "UserSourceChannel", v.UserSourceChannel);
}

void to_json(OJson& j, const LoginParams& v) {
  j = OJson::object();
  j["loginType"] = v.LoginType;
  j["userName"] = v.UserName;
  j["accessKey"] = v.AccessKey;
  j["secretKey"] = v.SecretKey;
  j["personalToken"] = v.PersonalToken;
  j["userId"] = v.UserId;
  j["orgId"] = v.OrgId;
  j["authInfo"] = OJson(v.AuthInfo);
  j["regionEnv"] = v.RegionEnv;
  j["loginDedicatedType"] = v.LoginDedicatedType;
}
void from_json(const Json& j, LoginParams& v) {
  Str(j, "loginType", v.LoginType);
  Str(j, "userName", v.UserName);
  Str(j, "accessKey", v.AccessKey);
  Str(j, "secretKey", v.SecretKey);
  Str(j, "personalToken", v.PersonalToken);
  Str(j, "userId", v.UserId);
  Str(j, "orgId", v.OrgId);
  Rec(j, "authInfo", v.AuthInfo);
  Str(j, "regionEnv", v.RegionEnv);
  Str(j, "loginDedicatedType", v.LoginDedicatedType);
}
std::string LoginParams::String() const {
  Fields out("LoginParams");
  out.Text("LoginType", LoginType);
  out.Text("UserName", UserName);
  out.Secret("AccessKey", AccessKey);
  out.Secret("SecretKey", SecretKey);
  out.Secret("PersonalToken", PersonalToken);
  out.Text("UserId", UserId);
  out.Text("OrgId", OrgId);
  out.Raw("AuthInfo", OJson(AuthInfo).dump());
  out.Text("RegionEnv", RegionEnv);
  out.Text("LoginDedicatedType", LoginDedicatedType);
  return out.Done();
}

void to_json(OJson& j, const AccessKeyLoginRequest& v) {
  j = OJson::object();
  j["accessKey"] = v.AccessKey;
  j["secretKey"] = v.SecretKey;
  j["securityToken"] = v.SecurityToken;
  j["orgId"] = v.OrgId;
  j["LoginExtraParam"] = v.LoginExtraParam ? OJson(*v.LoginExtraParam) : OJson();
}
void from_json(const Json& j, AccessKeyLoginRequest& v) {
  Str(j, "accessKey", v.AccessKey);
  Str(j, "secretKey", v.SecretKey);
  Str(j, "securityToken", v.SecurityToken);
  Str(j, "orgId", v.OrgId);
  OptRec(j, "LoginExtraParam", v.LoginExtraParam);
}
std::string AccessKeyLoginRequest::String() const {
  Fields out("AccessKeyLoginRequest");
  out.Secret("AccessKey", AccessKey);
  out.Secret("SecretKey", SecretKey);
  out.Secret("SecurityToken", SecurityToken);
  out.Text("OrgId", OrgId);
  out.Raw("LoginExtraParam", LoginExtraParam ? OJson(*LoginExtraParam).dump() : "null");
  return out.Done();
}

void to_json(OJson& j, const LoginRequestResult& v) {
  j = OJson::object();
  j["loginUrl"] = v.LoginUrl;
  j["nonce"] = v.Nonce;
  j["verifier"] = v.Verifier;
  j["challenge"] = v.Challenge;
  j["challengeMethod"] = v.ChallengeMethod;
  j["errorCode"] = v.ErrorCode;
  j["errorMsg"] = v.ErrorMsg;
  j["success"] = v.Success;
}
void from_json(const Json& j, LoginRequestResult& v) {
  Str(j, "loginUrl", v.LoginUrl);
  Str(j, "nonce", v.Nonce);
  Str(j, "verifier", v.Verifier);
  Str(j, "challenge", v.Challenge);
  Str(j, "challengeMethod", v.ChallengeMethod);
  Str(j, "errorCode", v.ErrorCode);
  Str(j, "errorMsg", v.ErrorMsg);
  Bool(j, "success", v.Success);
}
std::string LoginRequestResult::String() const {
  Fields out("LoginRequestResult");
  out.Text("LoginUrl", LoginUrl);
  out.Text("Nonce", Nonce);
  out.Secret("Verifier", Verifier);
  out.Text("Challenge", Challenge);
  out.Text("ChallengeMethod", ChallengeMethod);
  out.Text("ErrorCode", ErrorCode);
  out.Text("ErrorMsg", ErrorMsg);
  out.Value("Success", Success);
  return out.Done();
}

void to_json(OJson& j, const LoginStartResult& v) {
  j = OJson::object();
  j["url"] = v.Url;
  j["success"] = v.Success;
}
void from_json(const Json& j, LoginStartResult& v) {
  Str(j, "url", v.Url);
  Bool(j, "success", v.Success);
}

void to_json(OJson& j, const LoginAuthCallbackParam& v) {
  j = OJson::object();
  j["nonce"] = v.Nonce;
  j["auth"] = v.Auth;
  j["tokenString"] = v.TokenString;
}
void from_json(const Json& j, LoginAuthCallbackParam& v) {
  Str(j, "nonce", v.Nonce);
  Str(j, "auth", v.Auth);
  Str(j, "tokenString", v.TokenString);
}
std::string LoginAuthCallbackParam::String() const {
  Fields out("LoginAuthCallbackParam");
  out.Text("Nonce", Nonce);
  out.Secret("Auth", Auth);
  out.Secret("TokenString", TokenString);
  return out.Done();
}

void to_json(OJson& j, const LoginAuthCallbackResult& v) {
  j = OJson::object();
  j["success"] = v.Success;
  j["errorCode"] = v.ErrorCode;
  j["errorMsg"] = v.ErrorMsg;
}
void from_json(const Json& j, LoginAuthCallbackResult& v) {
  Bool(j, "success", v.Success);
  Str(j, "errorCode", v.ErrorCode);
  Str(j, "errorMsg", v.ErrorMsg);
}

void to_json(OJson& j, const AuthStatusResult& v) {
  j = OJson::object();
  j["status"] = v.Status;
  j["name"] = v.Name;
  j["id"] = v.Id;
  j["accountId"] = v.AccountId;
  j["token"] = v.Token;
  j["userType"] = v.UserType;
  j["whitelist"] = v.Whitelist;
  j["orgId"] = v.OrgId;
  j["orgName"] = v.OrgName;
  j["yxUid"] = v.YxUid;
  j["staffId"] = v.StaffId;
  j["avatarUrl"] = v.AvatarUrl;
  j["messageId"] = v.MessageId;
  j["email"] = v.Email;
  j["refreshToken"] = v.RefreshToken;
  j["expireTime"] = v.ExpireTime;
  j["isSubAccount"] = v.IsSubAccount;
  j["privacyPolicyAgreed"] = v.PrivacyPolicyAgreed;
  j["isPrivacyPolicyModifiable"] = v.IsPrivacyPolicyModifiable;
  j["cloudType"] = v.CloudType;
}
void from_json(const Json& j, AuthStatusResult& v) {
  Int(j, "status", v.Status);
  Str(j, "name", v.Name);
  Str(j, "id", v.Id);
  Str(j, "accountId", v.AccountId);
  Str(j, "token", v.Token);
  Str(j, "userType", v.UserType);
  Int(j, "whitelist", v.Whitelist);
  Str(j, "orgId", v.OrgId);
  Str(j, "orgName", v.OrgName);
  Str(j, "yxUid", v.YxUid);
  Str(j, "staffId", v.StaffId);
  Str(j, "avatarUrl", v.AvatarUrl);
  Str(j, "messageId", v.MessageId);
  Str(j, "email", v.Email);
  Str(j, "refreshToken", v.RefreshToken);
  Int(j, "expireTime", v.ExpireTime);
  Bool(j, "isSubAccount", v.IsSubAccount);
  Bool(j, "privacyPolicyAgreed", v.PrivacyPolicyAgreed);
  Bool(j, "isPrivacyPolicyModifiable", v.IsPrivacyPolicyModifiable);
  Str(j, "cloudType", v.CloudType);
}
std::string AuthStatusResult::String() const {
  Fields out("AuthStatusResult");
  out.Value("Status", Status);
  out.Text("Name", Name);
  out.Text("Id", Id);
  out.Text("AccountId", AccountId);
  out.Secret("Token", Token);
  out.Text("UserType", UserType);
  out.Value("Whitelist", Whitelist);
  out.Text("OrgId", OrgId);
  out.Text("OrgName", OrgName);
  out.Text("YxUid", YxUid);
  out.Text("StaffId", StaffId);
  out.Text("AvatarUrl", AvatarUrl);
  out.Text("MessageId", MessageId);
  out.Text("Email", Email);
  out.Secret("RefreshToken", RefreshToken);
  out.Value("ExpireTime", ExpireTime);
  out.Value("IsSubAccount", IsSubAccount);
  out.Value("PrivacyPolicyAgreed", PrivacyPolicyAgreed);
  out.Value("IsPrivacyPolicyModifiable", IsPrivacyPolicyModifiable);
  out.Text("CloudType", CloudType);
  return out.Done();
}

void to_json(OJson& j, const LoginUserInfo& v) {
  j = OJson::object();
  j["aid"] = v.Aid;
  j["uid"] = v.Uid;
  j["name"] = v.Name;
  j["securityOauthToken"] = v.SecurityOauthToken;
  j["refreshToken"] = v.RefreshToken;
  j["expireTime"] = v.ExpireTime;
  j["authStatus"] = OJson(v.AuthStatus);
}
void from_json(const Json& j, LoginUserInfo& v) {
  Str(j, "aid", v.Aid);
  Str(j, "uid", v.Uid);
  Str(j, "name", v.Name);
  Str(j, "securityOauthToken", v.SecurityOauthToken);
  Str(j, "refreshToken", v.RefreshToken);
  Int(j, "expireTime", v.ExpireTime);
  Rec(j, "authStatus", v.AuthStatus);
}
std::string LoginUserInfo::String() const {
  Fields out("LoginUserInfo");
  out.Text("Aid", Aid);
  out.Text("Uid", Uid);
  out.Text("Name", Name);
  out.Secret("SecurityOauthToken", SecurityOauthToken);
  out.Secret("RefreshToken", RefreshToken);
  out.Value("ExpireTime", ExpireTime);
  out.Raw("AuthStatus", AuthStatus.String());
  return out.Done();
}

void to_json(OJson& j, const LoginOrgInfo& v) {
  j = OJson::object();
  j["orgId"] = v.OrgId;
  j["orgName"] = v.OrgName;
  j["yxUid"] = v.YxUid;
}
void from_json(const Json& j, LoginOrgInfo& v) {
  Str(j, "orgId", v.OrgId);
  Str(j, "orgName", v.OrgName);
  Str(j, "yxUid", v.YxUid);
}

void to_json(OJson& j, const UserLoginRequest& v) {
  j = OJson::object();
  j["userId"] = v.UserId;
  j["orgId"] = v.OrgId;
  j["LoginUserInfo"] = OJson(v.LoginUserInfo);
}
void from_json(const Json& j, UserLoginRequest& v) {
  Str(j, "userId", v.UserId);
  Str(j, "orgId", v.OrgId);
  Rec(j, "LoginUserInfo", v.LoginUserInfo);
}

void to_json(OJson& j, const LogoutResult& v) {
  j = OJson::object();
  j["success"] = v.Success;
}
void from_json(const Json& j, LogoutResult& v) {
  Bool(j, "success", v.Success);
}

void to_json(OJson& j, const DeviceLoginParams& v) {
  j = OJson::object();
  j["token"] = v.Token;
  j["refreshToken"] = v.RefreshToken;
  j["expiresIn"] = v.ExpiresIn;
  j["expireTime"] = v.ExpireTime;
  j["userId"] = v.UserId;
  j["username"] = v.Username;
}
void from_json(const Json& j, DeviceLoginParams& v) {
  Str(j, "token", v.Token);
  Str(j, "refreshToken", v.RefreshToken);
  Str(j, "expiresIn", v.ExpiresIn);
  Str(j, "expireTime", v.ExpireTime);
  Str(j, "userId", v.UserId);
  Str(j, "username", v.Username);
}
std::string DeviceLoginParams::String() const {
  Fields out("DeviceLoginParams");
  out.Secret("Token", Token);
  out.Secret("RefreshToken", RefreshToken);
  out.Text("ExpiresIn", ExpiresIn);
  out.Text("ExpireTime", ExpireTime);
  out.Text("UserId", UserId);
  out.Text("Username", Username);
  return out.Done();
}

void to_json(OJson& j, const V1PollDeviceTokenRequest& v) {
  j = OJson::object();
  j["nonce"] = v.Nonce;
  j["code_verifier"] = v.CodeVerifier;
  j["code_challenge_method"] = v.CodeChallengeMethod;
}
void from_json(const Json& j, V1PollDeviceTokenRequest& v) {
  Str(j, "nonce", v.Nonce);
  Str(j, "code_verifier", v.CodeVerifier);
  Str(j, "code_challenge_method", v.CodeChallengeMethod);
}
std::string V1PollDeviceTokenRequest::String() const {
  Fields out("V1PollDeviceTokenRequest");
  out.Text("Nonce", Nonce);
  out.Secret("CodeVerifier", CodeVerifier);
  out.Text("CodeChallengeMethod", CodeChallengeMethod);
  return out.Done();
}

void to_json(OJson& j, const AuthStatusParams& v) {
  j = OJson::object();
  j["userId"] = v.UserId;
  j["accessKey"] = v.Ak;
  j["secretKey"] = v.Sk;
}
void from_json(const Json& j, AuthStatusParams& v) {
  Str(j, "userId", v.UserId);
  Str(j, "accessKey", v.Ak);
  Str(j, "secretKey", v.Sk);
}
std::string AuthStatusParams::String() const {
  Fields out("AuthStatusParams");
  out.Text("UserId", UserId);
  out.Secret("Ak", Ak);
  out.Secret("Sk", Sk);
  return out.Done();
}

void to_json(OJson& j, const UserStatusResponse& v) {
  j = OJson::object();
  j["name"] = v.Name;
  j["id"] = v.Id;
  j["accountId"] = v.AccountId;
  j["staffId"] = v.StaffId;
  j["token"] = v.Token;
  j["orgId"] = v.OrgId;
  j["orgName"] = v.OrgName;
  j["yxUid"] = v.YxUid;
  j["avatarUrl"] = v.AvatarUrl;
  j["securityOauthToken"] = v.SecurityOauthToken;
  j["refreshToken"] = v.RefreshToken;
  j["expireTime"] = v.ExpireTime;
  j["isSubAccount"] = v.IsSubAccount;
  j["email"] = v.Email;
  j["userType"] = v.UserType;
  j["isPrivacyPolicyModifiable"] = v.IsPrivacyPolicyModifiable;
}
void from_json(const Json& j, UserStatusResponse& v) {
  Str(j, "name", v.Name);
  Str(j, "id", v.Id);
  Str(j, "accountId", v.AccountId);
  Str(j, "staffId", v.StaffId);
  Str(j, "token", v.Token);
  Str(j, "orgId", v.OrgId);
  Str(j, "orgName", v.OrgName);
  Str(j, "yxUid", v.YxUid);
  Str(j, "avatarUrl", v.AvatarUrl);
  Str(j, "securityOauthToken", v.SecurityOauthToken);
  Str(j, "refreshToken", v.RefreshToken);
  Int(j, "expireTime", v.ExpireTime);
  Bool(j, "isSubAccount", v.IsSubAccount);
  Str(j, "email", v.Email);
  Str(j, "userType", v.UserType);
  Bool(j, "isPrivacyPolicyModifiable", v.IsPrivacyPolicyModifiable);
}
std::string UserStatusResponse::String() const {
  Fields out("UserStatusResponse");
  out.Text("Name", Name);
  out.Text("Id", Id);
  out.Text("AccountId", AccountId);
  out.Text("StaffId", StaffId);
  out.Secret("Token", Token);
  out.Text("OrgId", OrgId);
  out.Text("OrgName", OrgName);
  out.Text("YxUid", YxUid);
  out.Text("AvatarUrl", AvatarUrl);
  out.Secret("SecurityOauthToken", SecurityOauthToken);
  out.Secret("RefreshToken", RefreshToken);
  out.Value("ExpireTime", ExpireTime);
  out.Value("IsSubAccount", IsSubAccount);
  out.Text("Email", Email);
  out.Text("UserType", UserType);
  out.Value("IsPrivacyPolicyModifiable", IsPrivacyPolicyModifiable);
  return out.Done();
}

void to_json(OJson& j, const SyncUserInfoParams& v) {
  j = OJson::object();
  j["syncEventType"] = v.SyncEventType;
  if (v.UserInfo) j["userInfo"] = OJson(*v.UserInfo);
}
void from_json(const Json& j, SyncUserInfoParams& v) {
  Str(j, "syncEventType", v.SyncEventType);
  OptRec(j, "userInfo", v.UserInfo);
}

void to_json(OJson& j, const SyncUserInfoResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["success"] = v.Success;
  if (!v.Uid.empty()) j["uid"] = v.Uid;
  if (!v.Name.empty()) j["name"] = v.Name;
}
void from_json(const Json& j, SyncUserInfoResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Bool(j, "success", v.Success);
  Str(j, "uid", v.Uid);
  Str(j, "name", v.Name);
}

void to_json(OJson& j, const RefreshTokenParams& v) {
  j = OJson::object();
  j["securityOauthToken"] = v.SecurityOauthToken;
  j["refreshToken"] = v.RefreshToken;
  j["tokenExpireTime"] = v.TokenExpireTime;
}
void from_json(const Json& j, RefreshTokenParams& v) {
  Str(j, "securityOauthToken", v.SecurityOauthToken);
  Str(j, "refreshToken", v.RefreshToken);
  Int(j, "tokenExpireTime", v.TokenExpireTime);
}
std::string RefreshTokenParams::String() const {
  Fields out("RefreshTokenParams");
  out.Secret("SecurityOauthToken", SecurityOauthToken);
  out.Secret("RefreshToken", RefreshToken);
  out.Value("TokenExpireTime", TokenExpireTime);
  return out.Done();
}

void to_json(OJson& j, const RefreshTokenResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["success"] = v.Success;
  if (!v.Uid.empty()) j["uid"] = v.Uid;
  if (!v.Name.empty()) j["name"] = v.Name;
  if (v.TokenExpireTime != 0) j["tokenExpireTime"] = v.TokenExpireTime;
}
void from_json(const Json& j, RefreshTokenResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Bool(j, "success", v.Success);
  Str(j, "uid", v.Uid);
  Str(j, "name", v.Name);
  Int(j, "tokenExpireTime", v.TokenExpireTime);
}

void to_json(OJson& j, const GrantAccountInfo& v) {
  j = OJson::object();
  j["orgId"] = v.OrgId;
  j["orgName"] = v.OrgName;
  j["yxUid"] = v.YxUid;
  j["userId"] = v.Uid;
  j["userName"] = v.Name;
  j["grantType"] = v.GrantType;
  j["isSubAccount"] = v.IsSubAccount;
  j["email"] = v.Email;
}
void from_json(const Json& j, GrantAccountInfo& v) {
  Str(j, "orgId", v.OrgId);
  Str(j, "orgName", v.OrgName);
  Str(j, "yxUid", v.YxUid);
  Str(j, "userId", v.Uid);
  Str(j, "userName", v.Name);
  Str(j, "grantType", v.GrantType);
  Bool(j, "isSubAccount", v.IsSubAccount);
  Str(j, "email", v.Email);
}

void to_json(OJson& j, const GrantAccountInfoWrap& v) {
  j = OJson::object();
  PutList(j, "accountInfo", v.AccountInfo);
  Embed(j, static_cast<const definition::BaseResult&>(v));
}
void from_json(const Json& j, GrantAccountInfoWrap& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  RecList(j, "accountInfo", v.AccountInfo);
}

void to_json(OJson& j, const GrantInfoQueryParams& v) {
  j = OJson::object();
  j["userId"] = v.UserId;
  j["personalToken"] = v.PersonalToken;
  j["accessKey"] = v.Ak;
  j["secretKey"] = v.Sk;
  j["regionEnv"] = v.RegionEnv;
  j["loginDedicatedType"] = v.LoginDedicatedType;
}
void from_json(const Json& j, GrantInfoQueryParams& v) {
  Str(j, "userId", v.UserId);
  Str(j, "personalToken", v.PersonalToken);
  Str(j, "accessKey", v.Ak);
  Str(j, "secretKey", v.Sk);
  Str(j, "regionEnv", v.RegionEnv);
  Str(j, "loginDedicatedType", v.LoginDedicatedType);
}
std::string GrantInfoQueryParams::String() const {
  Fields out("GrantInfoQueryParams");
  out.Text("UserId", UserId);
  out.Secret("PersonalToken", PersonalToken);
  out.Secret("Ak", Ak);
  out.Secret("Sk", Sk);
  out.Text("RegionEnv", RegionEnv);
  out.Text("LoginDedicatedType", LoginDedicatedType);
  return out.Done();
}

void to_json(OJson& j, const SwitchAccountParams& v) {
  j = OJson::object();
  j["userId"] = v.UserId;
  if (!v.OrgId.empty()) j["orgId"] = v.OrgId;
}
void from_json(const Json& j, SwitchAccountParams& v) {
  Str(j, "userId", v.UserId);
  Str(j, "orgId", v.OrgId);
}

void to_json(OJson& j, const SwitchAccountInfoResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
}
void from_json(const Json& j, SwitchAccountInfoResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
}

void to_json(OJson& j, const ServerMetaInfo& v) {
  j = OJson::object();
  j["cloudType"] = v.CloudType;
}
void from_json(const Json& j, ServerMetaInfo& v) {
  Str(j, "cloudType", v.CloudType);
}

void to_json(OJson& j, const AccountErrorMsg& v) {
  j = OJson::object();
  j["code"] = v.Code;
  j["message"] = v.Message;
}
void from_json(const Json& j, AccountErrorMsg& v) {
  Str(j, "code", v.Code);
  Str(j, "message", v.Message);
}

void to_json(OJson& j, const SignStatusResultBody& v) {
  j = OJson::object();
  j["signStatus"] = v.SignStatus;
}
void from_json(const Json& j, SignStatusResultBody& v) {
  Str(j, "signStatus", v.SignStatus);
}

void to_json(OJson& j, const SignStatusResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["result"] = OJson(v.ResultBody);
}
void from_json(const Json& j, SignStatusResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Rec(j, "result", v.ResultBody);
}







}  // namespace kemor::config::records
