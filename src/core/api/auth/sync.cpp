#include <mutex>

#include "auth/login_server.h"
#include "auth/request_auth.h"
#include "auth/user_info.h"
#include "core/api/auth/auth.h"
#include "core/stable/stable.h"

namespace kemor::core::api::auth {

namespace kas = ::kemor::auth;

namespace {

std::mutex g_syncHandlerLock;

const char* kMissingUserInfo = "missing required params: userInfo";
const char* kMissingBasicUserInfo = "missing required params: uid, name, aid";
const char* kMissingOauthTokens = "missing required params: securityOauthToken, refreshToken";
const char* kInvalidTokenExpireTime = "invalid tokenExpireTime";

template <class R>
R Failed(const std::string& code, const std::string& message) {
  R r;
  r.errorCode = code;
  r.errorMessage = message;
  r.Success = false;
  return r;
}

const char* CheckUserInfo(const std::optional<definition::SyncUserInfo>& u) {
  if (!u) return kMissingUserInfo;
  if (u->Uid.empty() || u->Name.empty() || u->Aid.empty()) return kMissingBasicUserInfo;
  if (u->SecurityOauthToken.empty() || u->RefreshToken.empty()) return kMissingOauthTokens;
  if (u->TokenExpireTime <= 0) return kInvalidTokenExpireTime;
  return nullptr;
}

void postSyncUserInfoSuccess(const definition::SyncUserInfo& u) {
  if (u.Uid.empty()) return;
  kas::ZarnUserInfo status_user;
  status_user.Name = u.Name;
  status_user.Email = u.Email;
  status_user.AvatarUrl = u.AvatarUrl;
  if (auto st = kas::SaveStatusToFile(&status_user); !st) {
    common::logging::Warnf("Failed to save status to file: {}", st.error().String());
  }
}

definition::SyncUserInfoResult Synced(const definition::SyncUserInfo& u) {
  definition::SyncUserInfoResult r;
  r.Success = true;
  r.Uid = u.Uid;
  r.Name = u.Name;
  return r;
}

definition::SyncUserInfoResult doSyncUserInfoForSave(rpc::HandlerContext& hc, const definition::SyncUserInfo& u) {
  if (auto c = kas::GetCachedUserInfo(); c && c->Uid == u.Uid && c->SecurityOauthToken == u.SecurityOauthToken &&
                                         c->RefreshToken == u.RefreshToken && c->TokenExpireTime == u.TokenExpireTime) {
    hc.GetLogger().Infof("user info already synced for uid: {}, expire: {}", u.Uid, u.TokenExpireTime);
    return Synced(u);
  }
  auto server = kas::AuthServer();
  if (!server) {
    hc.GetLogger().Error("Auth server not initialized");
    return Failed<definition::SyncUserInfoResult>("SYSTEM_ERROR", "Auth server not initialized");
  }
  // the pushed status is the editor's word: the service's own answer decides what is stored
  auto [checked, err] = kas::GetAccountStatusById(u.OrgId, u.Uid, u.Name);
  if (!err) {
    hc.GetLogger().Errorf("Failed to complete user login: {}", err.error().String());
    return Failed<definition::SyncUserInfoResult>("SAVE_FAILED", err.error().String());
  }
  kas::LoginInfoContext info;
  info.UserInfo.Aid = u.Aid;
  info.UserInfo.Uid = u.Uid;
  info.UserInfo.Name = u.Name;
  info.UserInfo.SecurityOauthToken = u.SecurityOauthToken;
  info.UserInfo.RefreshToken = u.RefreshToken;
  info.UserInfo.ExpireTime = u.TokenExpireTime;
  info.AuthStatus.Status = checked.Status;
  info.AuthStatus.Whitelist = checked.Whitelist;
  info.AuthStatus.UserType = checked.UserType;
  info.AuthStatus.Name = u.Name;
  info.AuthStatus.Id = u.Uid;
  info.AuthStatus.OrgId = u.OrgId;
  info.AuthStatus.OrgName = u.OrgName;
  info.AuthStatus.YxUid = u.YxUid;
  info.AuthStatus.StaffId = u.StaffId;
  info.AuthStatus.AvatarUrl = u.AvatarUrl;
  info.AuthStatus.Email = u.Email;
  info.AuthStatus.IsPrivacyPolicyModifiable = u.IsDataPolicyModifiable.value_or(false);
  definition::GrantAccountInfo personal;
  personal.Uid = u.Uid;
  personal.Name = u.Name;
  personal.OrgId = u.OrgId;
  personal.OrgName = u.OrgName;
  personal.GrantType = "personal";
  info.SelectLoginAccount = personal;
  if (auto st = server->CompleteUserLogin(base::Background(), nullptr, std::move(info)); !st) {
    hc.GetLogger().Errorf("Failed to complete user login: {}", st.error().String());
    return Failed<definition::SyncUserInfoResult>("SAVE_FAILED", st.error().String());
  }
  postSyncUserInfoSuccess(u);
  hc.GetLogger().Infof("user info synced for uid: {}", u.Uid);
  return Synced(u);
}

definition::SyncUserInfoResult doSyncUserInfoForUpdate(rpc::HandlerContext& hc, const definition::SyncUserInfo& u) {
  auto current = kas::GetCachedUserInfo();
  if (!current) {
    hc.GetLogger().Error("User not logged in for update event");
    return Failed<definition::SyncUserInfoResult>("USER_NOT_LOGIN", "User not logged in");
  }
  if (current->Uid != u.Uid) {
    hc.GetLogger().Errorf("Update event have different user id, current: {}, update: {}", current->Uid, u.Uid);
    return Failed<definition::SyncUserInfoResult>("INVALID_PARAMS", "Using different user id to update user info");
  }
  kas::ZarnUserInfo n;
  n.Name = u.Name;
  n.Aid = u.Aid;
  n.Uid = u.Uid;
  n.YxUid = u.YxUid;
  n.OrgId = u.OrgId;
  n.OrgName = u.OrgName;
  n.StaffId = u.StaffId;
  n.AvatarUrl = u.AvatarUrl;
  n.SecurityOauthToken = u.SecurityOauthToken;
  n.RefreshToken = u.RefreshToken;
  n.TokenExpireTime = u.TokenExpireTime;
  n.UserSourceChannel = u.UserSourceChannel;
  n.UserType = u.UserType;
  n.DataPolicyAgreed = u.DataPolicyAgreed.value_or(false);
  n.Email = u.Email;
  n.IsDataPolicyModifiable = u.IsDataPolicyModifiable.value_or(false);
  n.OrganizationTags = current->OrganizationTags;
  if (auto st = kas::SaveUserInfo(n); !st) {
    hc.GetLogger().Errorf("Failed to save user info: {}", st.error().String());
    return Failed<definition::SyncUserInfoResult>("SAVE_FAILED", st.error().String());
  }
  postSyncUserInfoSuccess(u);
  hc.GetLogger().Infof("user info updated for uid: {}", n.Uid);
  definition::SyncUserInfoResult r;
  r.Success = true;
  r.Uid = n.Uid;
  r.Name = n.Name;
  return r;
}

}  // namespace

base::Result<definition::SyncUserInfoResult> SyncUserInfoHandler(rpc::HandlerContext& hc,
                                                                 definition::SyncUserInfoParams& p) {
  std::lock_guard lock(g_syncHandlerLock);
  hc.GetLogger().Infof("sync user info arrived. type: {}, uid: {}", p.SyncEventType, p.UserInfo ? p.UserInfo->Uid : "");
  const std::string& type = p.SyncEventType;
  if (type == "connected" && !p.UserInfo) {
    hc.GetLogger().Info("Connected event without userInfo, user not logged in");
    definition::SyncUserInfoResult r;
    r.Success = true;
    return r;
  }
  if (type == "logout") {
    hc.GetLogger().Info("User logout event received, clearing user info");
    kas::Logout();
    definition::SyncUserInfoResult r;
    r.Success = true;
    return r;
  }
  if (type != "login" && type != "connected" && type != "update") {
    hc.GetLogger().Errorf("Unknown sync event type: {}", type);
    return Failed<definition::SyncUserInfoResult>("INVALID_PARAMS", "Unknown sync event type");
  }
  if (const char* bad = CheckUserInfo(p.UserInfo)) {
    hc.GetLogger().Errorf("Invalid user info: {}", bad);
    return Failed<definition::SyncUserInfoResult>("INVALID_PARAMS", bad);
  }
  if (type == "update") return doSyncUserInfoForUpdate(hc, *p.UserInfo);
  return doSyncUserInfoForSave(hc, *p.UserInfo);
}

base::Result<definition::RefreshTokenResult> RefreshTokenHandler(rpc::HandlerContext& hc,
                                                                 definition::RefreshTokenParams& p) {
  std::lock_guard lock(g_syncHandlerLock);
  hc.GetLogger().Info("token refresh arrived");
  if (p.SecurityOauthToken.empty() || p.RefreshToken.empty()) {
    return Failed<definition::RefreshTokenResult>("INVALID_PARAMS", kMissingOauthTokens);
  }
  if (p.TokenExpireTime <= 0) return Failed<definition::RefreshTokenResult>("INVALID_PARAMS", kInvalidTokenExpireTime);
  auto user = kas::GetCachedUserInfo();
  if (!user) {
    hc.GetLogger().Error("User not logged in, cannot refresh token");
    return Failed<definition::RefreshTokenResult>("USER_NOT_LOGIN", "User not logged in");
  }
  definition::RefreshTokenResult r;
  r.Success = true;
  r.Uid = user->Uid;
  r.Name = user->Name;
  r.TokenExpireTime = p.TokenExpireTime;
  if (user->SecurityOauthToken == p.SecurityOauthToken && user->RefreshToken == p.RefreshToken &&
      user->TokenExpireTime == p.TokenExpireTime) {
    hc.GetLogger().Infof("Already up to date for uid: {}, skip duplicate refresh", user->Uid);
    return r;
  }
  kas::ZarnUserInfo tokens;
  tokens.SecurityOauthToken = p.SecurityOauthToken;
  tokens.RefreshToken = p.RefreshToken;
  tokens.TokenExpireTime = p.TokenExpireTime;
  if (auto st = kas::RefreshUserInfoSecurityToken(tokens); !st) {
    hc.GetLogger().Errorf("Failed to refresh user token: {}", st.error().String());
    return Failed<definition::RefreshTokenResult>("REFRESH_FAILED", st.error().String());
  }
  hc.GetLogger().Infof("token refreshed for uid: {}, expire: {}", user->Uid, p.TokenExpireTime);
  return r;
}

}  // namespace kemor::core::api::auth
