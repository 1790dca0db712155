#include "auth/login_server.h"
#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "components/datapolicy/datapolicy.h"
#include "config/local_config.h"
#include "config/user_config.h"
#include "core/stable/stable.h"
#include "remoting/regionha/data_region.h"

namespace kemor::auth {
namespace lga = common::logging;

namespace {

// Stores the status of a token login as the logged-in user; the save's outcome decides the login.
base::Status saveAuthStatusToLocal(const AuthStatusResult& status, const definition::LoginExtraParam* extra) {
  try {
    ZarnUserInfo u;
    u.Aid = status.AccountId;
    u.Uid = status.Id;
    u.Name = status.Name;
    u.YxUid = status.YxUid;
    u.OrgId = status.OrgId;
    u.OrgName = status.OrgName;
    u.AvatarUrl = status.AvatarUrl;
    u.RefreshToken = status.RefreshToken;
    u.SecurityOauthToken = status.Token;
    u.TokenExpireTime = status.ExpireTime;
    u.Email = status.Email;
    u.DataPolicyAgreed = false;
    if (!status.UserType.empty()) {
      u.UserType = status.UserType;
    } else if (!status.OrgId.empty()) {
      auto store = config::UserConfig();
      u.UserType = store && !store->GetConfig().Endpoint.empty() ? UserTypeEnterpriseProfessional
                                                                  : UserTypeEnterpriseStandard;
    } else {
      u.UserType = UserTypePersonalStandard;
    }
    if (extra != nullptr) u.UserSourceChannel = extra->UserSourceChannel;
    if (auto st = SaveUserInfo(u); !st) {
      lga::Errorf("Failed to write user file: {}", st.error().String());
      return st;
    }
    return base::Ok();
  } catch (...) {
    core::stable::RecoverThenReport(base::Background(), core::stable::SceneAuthLogin, std::current_exception(), {});
    return base::Fail("failed to save the user");
  }
}

bool TokenLoginAllowed(const AuthStatusResult& s) { return s.Status == 2 && s.Whitelist != 7 && !s.Id.empty(); }

}  // namespace

void HttpServer::completeLoginWithAuthStatus(const base::Context& ctx, const AuthStatusResult& status) {
  UpdateServerMeta();
  reportAuthResult(&ctx, status);
  core::stable::GoSafe(ctx, [] { performUserLogAction(true); }, core::stable::SceneAuthLogin);
  core::stable::GoSafe(ctx, [] { InitDataPolicySignStatus(); }, core::stable::SceneAuthLogin);
  core::stable::GoSafe(ctx, [] { remoting::regionha::CheckUpdateUserDataRegion(); }, core::stable::SceneSystem);
}

bool HttpServer::LoginWithAkSk(const base::Context& ctx, const std::string& ak, const std::string& sk,
                               const std::string& st, const std::string& org_id,
                               const definition::LoginExtraParam* extra) {
  AuthStatusResult status;
  base::Status err;
  if (!org_id.empty()) {
    AuthQueryParam q;
    q.accessKey = ak;
    q.secretKey = sk;
    err = fetchAuthStatusWithUri("/api/v3/user/status", q, &status);
    if (!err) lga::Errorf("Failed to fetch auth status with ak/sk: {}", err.error().String());
    if (err && !status.Id.empty()) {
      std::tie(status, err) =
          getSaveAuthStatusWithOrgId(status.Id, org_id, status.RefreshToken, status.Token, status.ExpireTime);
    }
  } else {
    AuthQueryParam q;
    q.accessKey = ak;
    q.secretKey = sk;
    q.securityToken = st;
    err = fetchAuthStatusWithUri("/api/v3/user/status", q, &status);
    if (!err) lga::Errorf("Failed to fetch auth status with ak/sk: {}", err.error().String());
    if (err && TokenLoginAllowed(status)) err = saveAuthStatusToLocal(status, extra);
  }
  if (!err || !TokenLoginAllowed(status)) return false;
  completeLoginWithAuthStatus(ctx, status);
  return true;
}

bool HttpServer::LoginWithPersonalToken(const base::Context& ctx, const std::string& token, const std::string& org_id) {
  if (token.empty()) {
    lga::Warnf("login with personal token fail, params error. personalToken={}, orgId={}", "", org_id);
    return false;
  }
  AuthQueryParam q;
  q.personalToken = token;
  q.orgId = org_id;
  AuthStatusResult status;
  auto err = fetchAuthStatusWithUri("/api/v3/user/status", q, &status);
  if (!err) lga::Errorf("Failed to fetch auth status with personalToken: {}", err.error().String());
  if (err && TokenLoginAllowed(status)) err = saveAuthStatusToLocal(status, nullptr);
  if (!err || !TokenLoginAllowed(status)) {
    lga::Warnf("login with personal token got no status. orgId={}", org_id);
    return false;
  }
  completeLoginWithAuthStatus(ctx, status);
  return true;
}

bool HttpServer::LoginWithUserId(const base::Context& ctx, const definition::UserLoginRequest& req) {
  const auto& u = req.LoginUserInfo;
  auto [status, err] = getSaveAuthStatusWithOrgId(req.UserId, req.OrgId, u.RefreshToken, u.SecurityOauthToken,
                                                  u.ExpireTime);
  if (!err || status.Id.empty()) return false;
  completeLoginWithAuthStatus(ctx, status);
  return true;
}

bool HttpServer::LogoutWithStatus(const base::Context& ctx, const AuthStatusResult& status) {
  performUserLogAction(false);
  ClearServerMeta();
  bool removed = Logout();
  components::datapolicy::ResetNotificationError();
  config::LocalDataPolicy().SetSignStatus("DISAGREE");
  if (!removed) return false;
  base::Context bg = base::WithoutCancel(ctx);
  core::stable::GoSafe(bg, [bg, status] { reportAuthResult(&bg, status); }, core::stable::SceneAuthLogin);
  return true;
}

definition::BaseResult HttpServer::SwitchAccount(const base::Context& ctx, const std::string& user_id,
                                                 const std::string& org_id) {
  definition::BaseResult out;
  auto cached = GetCachedUserInfo();
  if (!cached || cached->Uid.empty()) {
    out.errorCode = "user not login";
    return out;
  }
  if (cached->Uid != user_id) {
    out.errorCode = "user not valid";
    return out;
  }
  base::Context bg = base::WithoutCancel(ctx);
  definition::UserLoginRequest req;
  req.UserId = user_id;
  req.OrgId = org_id;
  req.LoginUserInfo.Aid = cached->Aid;
  req.LoginUserInfo.Uid = cached->Uid;
  req.LoginUserInfo.Name = cached->Name;
  req.LoginUserInfo.SecurityOauthToken = cached->SecurityOauthToken;
  req.LoginUserInfo.RefreshToken = cached->RefreshToken;
  req.LoginUserInfo.ExpireTime = cached->TokenExpireTime;
  core::stable::GoSafe(
      bg,
      [this, bg, req] {
        core::stable::GoSafe(bg, [] { performUserLogAction(false); }, core::stable::SceneAuthLogin);
        (void)LoginWithUserId(bg, req);
      },
      core::stable::SceneAuthLogin);
  return out;
}

}  // namespace kemor::auth
