#include "auth/events.h"
#include "auth/login_server.h"
#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/stable/stable.h"
#include "core/telemetry/metrics.h"
#include "remoting/request.h"
#include "remoting/regionha/data_region.h"

namespace kemor::auth {
namespace lgc = common::logging;

namespace {

std::mutex g_stopPollingMu;
std::function<bool()> g_stopPolling;

bool StopPollingNow() {
  std::function<bool()> cb;
  {
    std::lock_guard lock(g_stopPollingMu);
    cb = g_stopPolling;
  }
  return cb && cb();
}

void stopDeviceTokenPolling(const std::string& kind) {
  if (StopPollingNow()) lgc::Infof("Device token polling stopped after successful {} login", kind);
}

// Only a logged-in status the service allows is stored and followed by the post-login work.
bool LoginAllowed(const AuthStatusResult& s) { return s.Status == 2 && s.Whitelist != 7; }

int PageErrorOf(const AuthStatusResult& s) {
  if (s.Status == 6) return 5;
  if (s.Status == 7) return 6;
  return 0;
}

std::string UserTypeFor(const LoginInfoContext& info) {
  if (!info.AuthStatus.UserType.empty()) return info.AuthStatus.UserType;
  if (info.SelectLoginAccount && info.SelectLoginAccount->GrantType == "organization") {
    auto store = config::UserConfig();
    return store && !store->GetConfig().Endpoint.empty() ? UserTypeEnterpriseProfessional : UserTypeEnterpriseStandard;
  }
  return UserTypePersonalStandard;
}

LoginInfoContext FinalPage() {
  LoginInfoContext p;
  p.LoginStep = "final";
  return p;
}

}  // namespace

void SetStopPollingCallback(std::function<bool()> callback) {
  std::lock_guard lock(g_stopPollingMu);
  g_stopPolling = std::move(callback);
}

void HttpServer::loginWithUserInfo(const base::Context& ctx, const std::map<std::string, std::string>& params,
                                   PageWriter& w, LoginInfoContext info) {
  auto [grants, gerr] = GetGrantAuthInfosWrap(info.UserInfo.Uid, "", "", "");
  if (!gerr) lgc::Warn("get user joined orgs fail.");
  if (grants.errorCode == "network_error") {
    w.WriteHtml(loginResultPageWithStep(-1, 4, nullptr, FinalPage()));
    return;
  }
  auto [status, serr] = GetAccountStatusById("", info.UserInfo.Uid, info.UserInfo.Name);
  if (!serr) {
    if (status.Status == 5) {
      if (auto ping = remoting::PingBigModelServer(); !ping) {
        AuthStatusResult failed;
        failed.Status = 1;
        reportAuthResult(&ctx, failed);
        w.WriteHtml(loginResultPageWithStep(2, 3, nullptr, FinalPage()));
      } else {
        w.WriteHtml(loginResultPageWithStep(-1, 4, nullptr, FinalPage()));
        reportAuthResult(&ctx, status);
      }
    } else {
      w.WriteHtml(loginResultPageWithStep(3, 3, nullptr, FinalPage()));
    }
    return;
  }
  info.AuthStatus = status;
  info.GrantAccountInfos = grants.AccountInfo;
  if (info.GrantAccountInfos.size() == 1) {
    if (auto it = params.find("state"); it != params.end() && !it->second.empty()) ConsumeNonce(it->second);
    const GrantAccountInfo only = info.GrantAccountInfos.front();
    if (only.GrantType == "personal") {
      info.IsSelectAccount = false;
      info.SelectLoginAccount = only;
      (void)CompleteUserLogin(ctx, &w, std::move(info));
    } else {
      LoginUserInfo user = info.UserInfo;
      completeUserLoginWithOrganization(ctx, only.OrgId, &w, std::move(info), user);
    }
    return;
  }
  if (info.GrantAccountInfos.size() > 1) {
    info.LoginStep = "select-org";
    w.WriteHtml(loginResultPageWithStep(-1, 0, &ctx, std::move(info)));
    return;
  }
  lgc::Warn("get user auth list empty.");
  GrantAccountInfo bare;
  bare.Uid = info.UserInfo.Uid;
  bare.Name = info.UserInfo.Name;
  info.SelectLoginAccount = bare;
  info.LoginStep = "final";
  w.WriteHtml(loginResultPageWithStep(-1, 1, &ctx, std::move(info)));
  base::Context bg = base::WithoutCancel(ctx);
  core::stable::GoSafe(bg, [bg] { reportAuthFailResult(&bg); }, core::stable::SceneAuthLogin);
}

void HttpServer::CompleteLoginWithSelectAccount(const base::Context& ctx, const std::string& org_id, PageWriter* w,
                                                const LoginUserInfo& user) {
  LoginInfoContext info;
  info.IsSelectAccount = true;
  if (!org_id.empty()) {
    completeUserLoginWithOrganization(ctx, org_id, w, std::move(info), user);
    return;
  }
  auto [status, err] = GetAccountStatusById("", user.Uid, user.Name);
  if (!err || status.Whitelist == 7) {
    AuthStatusResult notice = status;
    if (err) {
      notice = AuthStatusResult{};
      notice.Status = 1;
      notice.Whitelist = 7;
    }
    reportAuthResult(&ctx, notice);
    if (w != nullptr) w->WriteHtml(loginResultPageWithStep(3, 3, nullptr, FinalPage()));
    return;
  }
  GrantAccountInfo personal;
  personal.Uid = user.Uid;
  personal.Name = user.Name;
  personal.GrantType = "personal";
  info.SelectLoginAccount = personal;
  info.UserInfo = user;
  info.AuthStatus = status;
  if (StopPollingNow()) lgc::Info("Device token polling stopped after successful personal account login");
  (void)CompleteUserLogin(ctx, w, std::move(info));
}

void HttpServer::completeUserLoginWithOrganization(const base::Context& ctx, const std::string& org_id, PageWriter* w,
                                                   LoginInfoContext info, const LoginUserInfo& user) {
  auto [status, err] = getSaveAuthStatusWithOrgId(user.Uid, org_id, user.RefreshToken, user.SecurityOauthToken,
                                                  user.ExpireTime);
  if (!err) {
    int code = PageErrorOf(status) != 0 ? PageErrorOf(status) : 3;
    if (status.Status == 2 || status.Status >= 6) reportAuthResult(&ctx, status);  // refused by the service
    if (w != nullptr) w->WriteHtml(loginResultPageWithStep(-1, code, &ctx, FinalPage()));
    return;
  }
  GrantAccountInfo chosen;
  chosen.OrgId = org_id;
  chosen.OrgName = status.OrgName;
  chosen.YxUid = status.YxUid;
  chosen.Uid = user.Uid;
  chosen.Name = status.Name;
  chosen.GrantType = "organization";
  info.UserInfo = user;
  info.AuthStatus = status;
  info.SelectLoginAccount = chosen;
  info.LoginStep = "final";
  stopDeviceTokenPolling("organization");
  if (w != nullptr) w->WriteHtml(loginResultPageWithStep(-1, PageErrorOf(status), &ctx, info));
  postLoginProcessing(ctx, status);
}

base::Status HttpServer::CompleteUserLogin(const base::Context& ctx, PageWriter* w, LoginInfoContext info) {
  ZarnUserInfo u;
  u.Aid = info.UserInfo.Aid;
  u.Uid = info.UserInfo.Uid;
  u.Name = info.AuthStatus.Name.empty() ? info.UserInfo.Name : info.AuthStatus.Name;
  u.RefreshToken = info.UserInfo.RefreshToken;
  u.SecurityOauthToken = info.UserInfo.SecurityOauthToken;
  u.TokenExpireTime = info.UserInfo.ExpireTime;
  u.UserType = UserTypeFor(info);
  u.DataPolicyAgreed = false;
  u.Email = info.AuthStatus.Email;
  u.AvatarUrl = info.AuthStatus.AvatarUrl;
  u.IsDataPolicyModifiable = info.AuthStatus.IsPrivacyPolicyModifiable;
  u.OrgId = info.AuthStatus.OrgId;
  info.AuthStatus.Token = info.UserInfo.SecurityOauthToken;
  info.AuthStatus.RefreshToken = info.UserInfo.RefreshToken;
  info.AuthStatus.ExpireTime = info.UserInfo.ExpireTime;
  if (!LoginAllowed(info.AuthStatus)) {
    lgc::Warnf("login not allowed, status: {}, whitelist: {}", info.AuthStatus.Status, info.AuthStatus.Whitelist);
    reportAuthResult(&ctx, info.AuthStatus);
    int code = PageErrorOf(info.AuthStatus) != 0 ? PageErrorOf(info.AuthStatus) : 3;
    if (w != nullptr) w->WriteHtml(loginResultPageWithStep(-1, code, nullptr, FinalPage()));
    return base::Failf("login not allowed: status {}, whitelist {}", info.AuthStatus.Status, info.AuthStatus.Whitelist);
  }
  if (auto st = SaveUserInfo(u); !st) {
    lgc::Errorf("Failed to write user file: {}", st.error().String());
    AuthStatusResult failed;
    failed.Status = 1;
    reportAuthResult(&ctx, failed);
    if (w != nullptr) w->WriteHtml(loginResultPageWithStep(1, 3, nullptr, FinalPage()));
    return st;
  }
  info.LoginStep = "final";
  if (w != nullptr) w->WriteHtml(loginResultPageWithStep(-1, PageErrorOf(info.AuthStatus), &ctx, info));
  base::Context bg = base::WithoutCancel(ctx);
  AuthStatusResult status = info.AuthStatus;
  core::stable::GoSafe(bg, [] { RaiseLoginComplete(); }, core::stable::SceneSystem);
  base::Go([this, bg, status] { postLoginProcessing(bg, status); });
  return base::Ok();
}

void HttpServer::postLoginProcessing(const base::Context& ctx, const AuthStatusResult& status) {
  UpdateServerMeta();
  (void)components::datapolicy::GetDataPolicySignStatus(ctx);
  reportAuthResult(&ctx, status);
  performUserLogAction(true);
  base::Go([] { InitDataPolicySignStatus(); });
  core::stable::GoSafe(ctx, [] { remoting::regionha::CheckUpdateUserDataRegion(); }, core::stable::SceneSystem);
  core::stable::GoSafe(ctx, [ctx] { core::telemetry::ReportLogin(ctx, "device_token", std::nullopt); },
                       core::stable::SceneSystem);
}

}  // namespace kemor::auth
