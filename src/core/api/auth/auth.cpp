#include "core/api/auth/auth.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "auth/login_server.h"
#include "auth/user_info.h"
#include "components/datapolicy/datapolicy.h"
#include "config/env_config.h"
#include "config/local_config.h"
#include "config/user_config.h"
#include "core/stable/stable.h"
#include "core/telemetry/metrics.h"
#include "core/transport/comm_server.h"
#include "remoting/request.h"
#include "util/uuid.h"

namespace kemor::core::api::auth {

namespace ka = ::kemor::auth;
using definition::AuthStatusResult;

namespace {

// The identity list of auth/grantInfos: a bare JSON array.
struct GrantInfosResult {
  std::vector<definition::GrantAccountInfo> list;
};
void to_json(nlohmann::ordered_json& j, const GrantInfosResult& r) {
  j = nlohmann::ordered_json::array();
  for (const auto& g : r.list) j.push_back(g);
}

definition::LoginRequestResult GenerateUrlError(const std::string& code, const std::string& message) {
  definition::LoginRequestResult r;
  r.ErrorCode = code;
  r.ErrorMsg = message;
  r.Success = false;
  return r;
}

definition::SignStatusResult SignError() {
  definition::SignStatusResult r;
  r.requestId = ::kemor::util::NewUUID();
  r.errorCode = "data_policy_sign_error";
  r.errorMessage = "Data policy sign error";
  return r;
}

base::Result<definition::SignStatusResult> handleDataPolicyAction(rpc::HandlerContext& hc, const std::string& target) {
  if (!ka::GetCachedUserInfo() || ::kemor::config::OnPremiseMode()) return SignError();
  definition::SignStatusResult r;
  r.requestId = ::kemor::util::NewUUID();
  std::string current = ::kemor::config::LocalDataPolicy().GetSignStatus();
  if (current == target) {
    hc.GetLogger().Infof("no need to update policy, you have {} the data policy", current);
    r.ResultBody.SignStatus = current;
    return r;
  }
  auto answer = components::datapolicy::UpdateDataPolicySignStatus(base::Background(), target);
  if (!answer || !answer->success) {
    base::Error err = answer ? base::Error("remote data policy sign status is not success") : answer.error();
    hc.GetLogger().Infof("Failed to update data policy sign status: {}", err.String());
    return base::Fail(err);
  }
  r.ResultBody.SignStatus = target;
  return r;
}

// The region and endpoint kind of a login or identity query; false when a dedicated login has no
// endpoint to go to.
bool RegionAndEndpointKind(rpc::HandlerContext& hc, const std::string& region, const std::string& dedicated) {
  if (!region.empty()) hc.GetLogger().Warnf("region switch to {} is not available here, ignored", region);
  if (dedicated == "dedicated") {
    auto store = ::kemor::config::UserConfig();
    if (!store || store->GetConfig().Endpoint.empty()) return false;
  }
  return true;
}

std::shared_ptr<ka::HttpServer> Server() { return ka::AuthServer(); }

}  // namespace

void BlankTokensForClient(const rpc::HandlerContext& hc, AuthStatusResult& status) {
  if (hc.Client && hc.Client->GetConnectionType() == transport::ConnectionType::WebSocket) {
    status.Token.clear();
    status.RefreshToken.clear();
  }
}

base::Result<definition::LoginRequestResult> GenerateNonceHandler(rpc::HandlerContext& hc, rpc::EmptyRequest&) {
  auto server = Server();
  if (!server) return GenerateUrlError("GENERATE_URL_ERROR", "auth server not initialized");
  auto r = server->PrepareLoginRequest(transport::CopyContext(hc.Ctx()));
  if (!r) {
    hc.GetLogger().Errorf("Failed to generate login URL: {}", r.error().String());
    return GenerateUrlError("GENERATE_URL_ERROR", r.error().String());
  }
  return *r;
}

base::Result<definition::LoginRequestResult> GenerateUrlHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p) {
  if (auto ping = remoting::PingBigModelServer(); !ping) {
    hc.GetLogger().Warnf("Failed to ping big model server when login. err: {}", ping.error().String());
    return GenerateUrlError("network_error", ping.error().String());
  }
  auto r = GenerateNonceHandler(hc, p);
  if (r && r->Success) ka::PollingManager().StartPolling(*r);
  return r;
}

base::Result<definition::LoginAuthCallbackResult> AuthCallbackHandler(rpc::HandlerContext& hc,
                                                                      definition::LoginAuthCallbackParam& p) {
  definition::LoginAuthCallbackResult out;
  auto server = Server();
  base::Status st = server ? server->HandleAuthCallback(p.Nonce, p.Auth, p.TokenString)
                           : base::Fail("auth server not initialized");
  if (!st) {
    hc.GetLogger().Infof("Failed to handle auth callback: {}", st.error().String());
    out.ErrorMsg = st.error().String();
    return out;
  }
  out.Success = true;
  return out;
}

base::Result<definition::SignStatusResult> SignHandler(rpc::HandlerContext& hc, rpc::EmptyRequest&) {
  return handleDataPolicyAction(hc, "AGREE");
}

base::Result<definition::SignStatusResult> CancelHandler(rpc::HandlerContext& hc, rpc::EmptyRequest&) {
  return handleDataPolicyAction(hc, "DISAGREE");
}

base::Result<definition::SignStatusResult> QueryHandler(rpc::HandlerContext&, rpc::EmptyRequest&) {
  if (!ka::GetCachedUserInfo()) return SignError();
  definition::SignStatusResult r;
  r.requestId = ::kemor::util::NewUUID();
  r.ResultBody.SignStatus = ::kemor::config::LocalDataPolicy().GetSignStatus();
  return r;
}

base::Result<definition::LoginStartResult> LoginHandler(rpc::HandlerContext& hc, definition::LoginParams& p) {
  definition::LoginStartResult out;
  if (!RegionAndEndpointKind(hc, p.RegionEnv, p.LoginDedicatedType)) return out;
  auto server = Server();
  if (!server) return out;
  if (hc.IdeConfig) {
    std::string type = p.LoginType.empty() ? "web" : p.LoginType;
    auto ide = hc.IdeConfig;
    base::Context ctx = transport::CopyContext(hc.Ctx());
    stable::GoSafe(ctx, [ctx, type, ide] { telemetry::ReportLogin(ctx, type, ide); }, stable::SceneSystem);
  }
  base::Context ctx = transport::CopyContext(hc.Ctx());
  if (p.LoginType == "ak_sk") {
    hc.GetLogger().Info("Logging via ak/sk");
    out.Success = server->LoginWithAkSk(ctx, p.AccessKey, p.SecretKey, "", p.OrgId, nullptr);
  } else if (p.LoginType == "personal_token") {
    hc.GetLogger().Info("Logging via personal token");
    out.Success = server->LoginWithPersonalToken(ctx, p.PersonalToken, p.OrgId);
  } else {
    hc.GetLogger().Info("Logging via web");
    std::tie(out.Url, out.Success) = server->LoginStart(ctx);
  }
  return out;
}

base::Result<AuthStatusResult> StatusHandler(rpc::HandlerContext& hc, definition::AuthStatusParams&) {
  AuthStatusResult s;
  s.Status = 1;
  s.Whitelist = 1;
  if (auto server = Server()) s = server->GetAuthStatusWithCache(transport::CopyContext(hc.Ctx()));
  hc.GetLogger().Debugf("auth status: {}", s.String());
  BlankTokensForClient(hc, s);
  return s;
}

base::Result<GrantInfosResult> GrantInfosHandler(rpc::HandlerContext& hc, definition::GrantInfoQueryParams& p) {
  RegionAndEndpointKind(hc, p.RegionEnv, "");
  auto [wrap, err] = ka::GetGrantAuthInfosWrap(p.UserId, p.PersonalToken, p.Ak, p.Sk);
  if (!err) hc.GetLogger().Infof("Failed to call grantInfos: {}", err.error().String());
  return GrantInfosResult{err ? wrap.AccountInfo : std::vector<definition::GrantAccountInfo>{}};
}

base::Result<definition::GrantAccountInfoWrap> GrantInfosWrapHandler(rpc::HandlerContext& hc,
                                                                     definition::GrantInfoQueryParams& p) {
  if (!RegionAndEndpointKind(hc, p.RegionEnv, p.LoginDedicatedType)) {
    definition::GrantAccountInfoWrap out;
    out.requestId = ::kemor::util::NewUUID();
    out.errorCode = "endpoint_empty_error";
    out.errorMessage = "Endpoint is empty";
    return out;
  }
  auto [wrap, err] = ka::GetGrantAuthInfosWrap(p.UserId, p.PersonalToken, p.Ak, p.Sk);
  if (!err) hc.GetLogger().Infof("Failed to call grantInfosWrap: {}", err.error().String());
  return wrap;
}

base::Result<definition::SwitchAccountInfoResult> SwitchAccountHandler(rpc::HandlerContext& hc,
                                                                       definition::SwitchAccountParams& p) {
  definition::SwitchAccountInfoResult out;
  auto server = Server();
  if (!server) {
    out.errorCode = "user not login";
    return out;
  }
  auto r = server->SwitchAccount(transport::CopyContext(hc.Ctx()), p.UserId, p.OrgId);
  if (!r.errorCode.empty()) hc.GetLogger().Infof("Failed to call switch account: {}", r.errorCode);
  static_cast<definition::BaseResult&>(out) = r;
  return out;
}

base::Result<definition::LogoutResult> LogoutHandler(rpc::HandlerContext& hc, rpc::EmptyRequest&) {
  definition::LogoutResult out;
  AuthStatusResult status;
  status.Status = 1;
  status.Whitelist = 4;
  if (auto server = Server()) out.Success = server->LogoutWithStatus(transport::CopyContext(hc.Ctx()), status);
  return out;
}

base::Result<definition::BaseResult> StopPollingHandler(rpc::HandlerContext& hc, rpc::EmptyRequest&) {
  if (ka::PollingManager().StopPolling()) {
    hc.GetLogger().Info("Device token polling stopped successfully");
  } else {
    hc.GetLogger().Info("No active device token polling to stop");
  }
  return definition::BaseResult{};
}

base::Result<std::optional<definition::LoginAuthCallbackResult>> DeviceLoginHandler(rpc::HandlerContext& hc,
                                                                                    definition::DeviceLoginParams& p) {
  hc.GetLogger().Info("device login request received");
  definition::LoginAuthCallbackResult out;
  if (p.Token.empty() || p.UserId.empty()) {
    hc.GetLogger().Warn("Missing required device login parameters");
    out.ErrorCode = "MISSING_REQUIRED_FIELDS";
    out.ErrorMsg = "Token and UserID are required for device login";
    return out;
  }
  if (auto u = ka::GetCachedUserInfo(); u && u->SecurityOauthToken == p.Token) {
    hc.GetLogger().Infof("Already login, ignore Device login for user: {}, userId: {}", u->Name, u->Uid);
    return std::optional<definition::LoginAuthCallbackResult>{};
  }
  auto positive = [](const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v > 0;
  };
  auto server = Server();
  base::Context ctx = transport::CopyContext(hc.Ctx());
  if (!positive(p.ExpiresIn) && !positive(p.ExpireTime)) {
    if (server) {
      AuthStatusResult status;
      status.Status = 1;
      status.Whitelist = 4;
      server->LogoutWithStatus(ctx, status);
    }
    out.ErrorCode = "DEVICE_LOGIN_FAILED";
    out.ErrorMsg = "token expire time not valid";
    return out;
  }
  if (!server) {
    out.ErrorCode = "DEVICE_LOGIN_FAILED";
    out.ErrorMsg = "auth server not initialized";
    return out;
  }
  auto cb = server->DeviceLogin(ctx, p);
  if (auto st = server->HandleAuthCallback(cb.Nonce, cb.Auth, cb.TokenString); !st) {
    hc.GetLogger().Errorf("Failed to handle auth callback: {}", st.error().String());
    out.ErrorCode = "AUTH_CALLBACK_FAILED";
    out.ErrorMsg = st.error().String();
    return out;
  }
  hc.GetLogger().Infof("Device login successful for user. id: {}, name: {}", p.UserId, p.Username);
  out.Success = true;
  return out;
}

void InitHandlers() {
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::LoginRequestResult>("login/generate_nonce",
                                                                               GenerateNonceHandler);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::LoginRequestResult>("login/generateUrl", GenerateUrlHandler);
  rpc::RegisterTypedHandler<definition::LoginAuthCallbackParam, definition::LoginAuthCallbackResult>(
      "login/auth_callback", AuthCallbackHandler);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::SignStatusResult>("dataPolicy/sign", SignHandler);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::SignStatusResult>("dataPolicy/cancel", CancelHandler);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::SignStatusResult>("dataPolicy/query", QueryHandler);
  rpc::RegisterTypedHandler<definition::LoginParams, definition::LoginStartResult>("auth/login", LoginHandler);
  rpc::RegisterTypedHandler<definition::AuthStatusParams, AuthStatusResult>("auth/status", StatusHandler);
  rpc::RegisterTypedHandler<definition::GrantInfoQueryParams, GrantInfosResult>("auth/grantInfos", GrantInfosHandler);
  rpc::RegisterTypedHandler<definition::GrantInfoQueryParams, definition::GrantAccountInfoWrap>("auth/grantInfosWrap",
                                                                                                GrantInfosWrapHandler);
  rpc::RegisterTypedHandler<definition::SwitchAccountParams, definition::SwitchAccountInfoResult>("auth/switchAccount",
                                                                                                  SwitchAccountHandler);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::LogoutResult>("auth/logout", LogoutHandler);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, definition::BaseResult>("auth/stop_polling", StopPollingHandler);
  rpc::RegisterTypedHandler<definition::DeviceLoginParams, std::optional<definition::LoginAuthCallbackResult>>(
      "auth/device_login", DeviceLoginHandler);
  rpc::RegisterTypedHandler<definition::SyncUserInfoParams, definition::SyncUserInfoResult>("auth/syncUserInfo",
                                                                                           SyncUserInfoHandler);
  rpc::RegisterTypedHandler<definition::RefreshTokenParams, definition::RefreshTokenResult>("auth/refreshToken",
                                                                                           RefreshTokenHandler);
}

}  // namespace kemor::core::api::auth
