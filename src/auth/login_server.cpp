#include "auth/login_server.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "auth/events.h"
#include "base/process.h"
#include "components/datapolicy/datapolicy.h"
#include "config/user_config.h"
#include "core/stable/stable.h"
#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "config/env_config.h"
#include "encrypt/encrypt.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "remoting/status_text.h"
#include "util/sysinfo.h"
#include "util/url_query.h"
#include "util/uuid.h"

namespace kemor::auth {
namespace lg = common::logging;
using OJson = nlohmann::ordered_json;

namespace {

std::mutex g_server_mu;
std::shared_ptr<HttpServer> g_server;

void FailStatus(AuthStatusResult* out, int status) {
  *out = AuthStatusResult{};
  out->Status = status;
  out->Whitelist = 4;
}

std::string Str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string Base64Url(const unsigned char* data, size_t n) {
  std::string b = encrypt::Base64Encode(std::string_view(reinterpret_cast<const char*>(data), n));
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

std::mutex g_opener_mu;
BrowserOpener g_opener;

base::Status OpenInBrowser(const std::string& url) {
  BrowserOpener opener;
  {
    std::lock_guard lock(g_opener_mu);
    opener = g_opener;
  }
  if (opener) return opener(url);
  base::ProcessOptions o;
  o.argv = {"xdg-open", url};
  o.timeout = std::chrono::seconds(30);
  o.stdin_null = true;
  auto r = base::RunProcess(base::Background(), o);
  if (!r) return base::Fail(r.error());
  return r->Check();
}

std::string MessageEncodeVersion() {
  std::string encode = config::Remote().MessageEncode;
  return encode.empty() ? "1" : encode;
}

// The user type of an identity the service named none for.
std::string DefaultUserType(bool organization) {
  if (!organization) return UserTypePersonalStandard;
  auto store = config::UserConfig();
  bool own_endpoint = store && !store->GetConfig().Endpoint.empty();
  return own_endpoint ? UserTypeEnterpriseProfessional : UserTypeEnterpriseStandard;
}

// The query pairs of a login callback: pieces split at their first "=", values unescaped.
std::map<std::string, std::string> CallbackParams(const std::string& raw_query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= raw_query.size()) {
    size_t amp = raw_query.find('&', start);
    std::string piece = raw_query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (auto eq = piece.find('='); eq != std::string::npos && eq > 0) {
      std::string value;
      if (util::QueryUnescape(piece.substr(eq + 1), value)) out[piece.substr(0, eq)] = value;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

AuthStatusResult LoggedOut(int whitelist) {
  AuthStatusResult s;
  s.Status = 1;
  s.Whitelist = whitelist;
  return s;
}

}  // namespace

base::Status fetchAuthStatusWithUri(const std::string& path, const AuthQueryParam& query, AuthStatusResult* out) {
  remoting::HttpPayload body{OJson(query).dump(), MessageEncodeVersion(), ""};
  auto req = remoting::BuildBigModelSignRequest("POST", path, remoting::RequestBody::Of(body));
  if (!req) {
    lg::Errorf("Failed to build user status request: {}", req.error().String());
    FailStatus(out, 4);
    return base::Failf("failed to build user status request");
  }
  auto resp = remoting::GetDefaultClient()->Do(base::Background(), *req);
  if (!resp) {
    lg::Errorf("Failed to send user status request: {}", resp.error().String());
    FailStatus(out, 5);
    return base::Failf("failed to send user status request");
  }
  if (resp->status != 200) {
    lg::Errorf("Failed to get user status. status: {}, response: {}", remoting::StatusText(resp->status),
               RedactTokens(resp->body));
    if (resp->status == 302 && resp->Header("Location").value_or("") == "/banned") {
      lg::Warn("Failed to get user status, User is banned");
    }
    FailStatus(out, 4);
    return base::Failf("failed to get user status response");
  }
  if (resp->body.empty()) {
    lg::Error("Failed to fetch auth status, response is empty.");
    FailStatus(out, 4);
    return base::Failf("failed to fetch auth status, response is empty");
  }
  if (resp->body.find("\"success\":false") != std::string::npos) {
    lg::Errorf("Got error from auth server: {}", RedactTokens(resp->body));
    FailStatus(out, 4);
    return base::Failf("got error from auth server");
  }
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    lg::Error("Failed to parse user status response: not a JSON object");
    FailStatus(out, 4);
    return base::Failf("failed to parse user status response");
  }
  AuthStatusResult s;
  std::string id = Str(j, "id");
  std::string wl = Str(j, "whitelistStatus");
  if (wl != "PASS") lg::Warnf("user status did not pass. userId: {}, whitelistStatus: {}", id, wl);
  if (id.empty()) {
    *out = LoggedOut(1);
    return base::Ok();
  }
  if (wl == "NoIpPermission" || wl == "AppDisable" || wl == "LoginExpire") {
    s.Status = wl == "NoIpPermission" ? 6 : wl == "AppDisable" ? 7 : 3;
    s.Whitelist = 1;
    *out = s;
    return base::Ok();
  }
  s.Status = 2;
  s.Whitelist = wl == "PASS" ? 3 : wl == "WAIT" ? 2 : wl == "NotAllow" ? 7 : 1;
  s.Id = id;
  s.AccountId = Str(j, "accountId");
  s.Name = Str(j, "name");
  s.OrgId = Str(j, "orgId");
  s.OrgName = Str(j, "orgName");
  s.StaffId = Str(j, "staffId");
  s.AvatarUrl = Str(j, "avatarUrl");
  s.YxUid = Str(j, "yxUid");
  if (auto it = j.find("expireTime"); it != j.end() && it->is_number_integer()) s.ExpireTime = it->get<int64_t>();
  if (auto it = j.find("isSubAccount"); it != j.end() && it->is_boolean()) s.IsSubAccount = it->get<bool>();
  s.Email = Str(j, "email");
  s.UserType = Str(j, "userType");
  if (auto it = j.find("isPrivacyPolicyModifiable"); it != j.end() && it->is_boolean()) {
    s.IsPrivacyPolicyModifiable = it->get<bool>();
  }
  s.Token = Str(j, "securityOauthToken");
  s.RefreshToken = Str(j, "refreshToken");
  *out = s;
  return base::Ok();
}

std::pair<AuthStatusResult, base::Status> GetAccountStatusById(const std::string& org_id, const std::string& user_id,
                                                               const std::string&) {
  AuthQueryParam q;
  q.userId = user_id;
  q.orgId = org_id;
  AuthStatusResult fetched;
  if (auto st = fetchAuthStatusWithUri("/api/v3/user/status", q, &fetched); !st) return {fetched, st};
  if (!fetched.OrgId.empty()) {
    UpdateOrgInfo(fetched.OrgId, fetched.OrgName);
    if (auto u = GetCachedUserInfo()) {
      if (auto st = SaveUserInfo(*u); !st) lg::Errorf("Failed to update user info with OrgId: {}", st.error().String());
    }
  }
  if (!fetched.UserType.empty()) {
    if (auto st = UpdateUserTypeTagAndPrivacy(fetched.UserType, fetched.IsPrivacyPolicyModifiable); !st) {
      lg::Error("Failed to update user type");
    }
  }
  if (auto r = components::datapolicy::GetDataPolicySignStatus(base::Background()); !r || !r->success) {
    lg::Errorf("get remote data policy sign status fail. error: {}", r ? "not success" : r.error().String());
  }
  AuthStatusResult s;
  s.Status = fetched.Status;
  s.Name = fetched.Name;
  s.Token = fetched.Token;
  s.UserType = fetched.UserType;
  s.Whitelist = fetched.Whitelist;
  s.OrgId = fetched.OrgId;
  s.OrgName = fetched.OrgName;
  s.YxUid = fetched.YxUid;
  s.AvatarUrl = fetched.AvatarUrl;
  s.Email = fetched.Email;
  s.IsSubAccount = fetched.IsSubAccount;
  s.IsPrivacyPolicyModifiable = fetched.IsPrivacyPolicyModifiable;
  s.Id = user_id;
  return {s, base::Ok()};
}

std::pair<AuthStatusResult, base::Status> getSaveAuthStatusWithOrgId(const std::string& user_id,
                                                                     const std::string& org_id,
                                                                     const std::string& refresh_token,
                                                                     const std::string& security_token,
                                                                     int64_t expire_time) {
  AuthQueryParam q;
  q.userId = user_id;
  q.orgId = org_id;
  AuthStatusResult status;
  if (auto st = fetchAuthStatusWithUri("/api/v3/user/status", q, &status); !st) {
    lg::Errorf("Failed to fetch auth status. userId={}, orgId={}, error={}", user_id, org_id, st.error().String());
    return {status, st};
  }
  if (status.Status != 2 || status.Whitelist == 7) {
    // the service refuses this identity: nothing is stored
    return {status, base::Failf("login not allowed: status {}, whitelist {}", status.Status, status.Whitelist)};
  }
  ZarnUserInfo u;
  u.Aid = status.AccountId;
  u.Uid = status.Id;
  u.Name = status.Name;
  u.YxUid = status.YxUid;
  u.StaffId = status.StaffId;
  u.OrgId = status.OrgId;
  u.OrgName = status.OrgName;
  u.AvatarUrl = status.AvatarUrl;
  u.Email = status.Email;
  u.IsDataPolicyModifiable = status.IsPrivacyPolicyModifiable;
  u.RefreshToken = refresh_token;
  u.SecurityOauthToken = security_token;
  u.TokenExpireTime = expire_time;
  u.UserType = !status.UserType.empty() ? status.UserType : DefaultUserType(!status.OrgId.empty());
  u.DataPolicyAgreed = false;
  if (auto st = SaveUserInfo(u); !st) {
    lg::Errorf("Failed to write user file: {}", st.error().String());
    return {status, st};
  }
  return {status, base::Ok()};
}

std::pair<GrantAccountInfoWrap, base::Status> GetGrantAuthInfosWrap(const std::string& user_id,
                                                                    const std::string& personal_token,
                                                                    const std::string& access_key,
                                                                    const std::string& secret_key) {
  GrantAccountInfoWrap out;
  out.requestId = util::NewUUID();
  auto fail = [&](std::string code, std::string message, base::Status st) {
    out.errorCode = std::move(code);
    out.errorMessage = std::move(message);
    return std::make_pair(out, std::move(st));
  };
  auto by_credentials = [&](const std::string& text) {
    if (!personal_token.empty()) return fail("token_wrong_error", "token is wrong", base::Fail(text));
    if (!access_key.empty() && !secret_key.empty()) return fail("ak_sk_wrong_error", "ak/sk is wrong", base::Fail(text));
    return fail("unknown_error", "ak/sk and token are empty, one unknown error occur", base::Fail(text));
  };
  AuthQueryParam q;
  q.userId = user_id;
  q.personalToken = personal_token;
  q.accessKey = access_key;
  q.secretKey = secret_key;
  remoting::HttpPayload body{OJson(q).dump(), MessageEncodeVersion(), ""};
  auto req = remoting::BuildBigModelSignRequest("POST", "/api/v3/user/grantAuthInfos", remoting::RequestBody::Of(body));
  if (!req) {
    lg::Errorf("Failed to build request: {}", req.error().String());
    return fail("unknown_error", "failed to build grant auth info request", base::Fail(req.error()));
  }
  auto resp = remoting::GetDefaultClient()->Do(base::Background(), *req);
  if (!resp) {
    lg::Errorf("Failed to send request: {}", resp.error().String());
    return fail("network_error", "failed to send grant auth info request", base::Fail(resp.error()));
  }
  if (resp->status != 200) {
    lg::Errorf("Failed to get response: {}", remoting::StatusText(resp->status));
    const char* text = "failed to grant auth info response, status is not ok";
    return fail("server_error", text, base::Fail(text));
  }
  if (resp->body.empty()) {
    lg::Error("Failed to fetch grant auth info, response is empty.");
    return by_credentials("failed to fetch grant auth info, response is empty");
  }
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  std::vector<GrantAccountInfo> list;
  bool decoded = !j.is_discarded() && j.is_array();
  if (decoded) {
    try {
      for (const auto& item : j) list.push_back(item.get<GrantAccountInfo>());
    } catch (const std::exception&) {
      decoded = false;
    }
  }
  if (!decoded) {
    lg::Errorf("Failed to parse grant auth info response: {}, error: {}", "<body>", "not a list of identities");
    const char* text = "failed to decode the grant auth info response";
    return fail("unknown_error", text, base::Fail(text));
  }
  if (list.empty()) {
    lg::Errorf("Get grant auth info empty. userId={}, ak={}", user_id, access_key.empty() ? "" : "***");
    return by_credentials("grant auth info is empty");
  }
  out.AccountInfo = std::move(list);
  return {out, base::Ok()};
}

void reportAuthResult(const base::Context* ctx, AuthStatusResult status) {
  status.MessageId = util::NewUUID();
  status.UserType = GetUserType();
  if (auto u = GetCachedUserInfo()) {
    status.PrivacyPolicyAgreed = u->DataPolicyAgreed;
    status.OrgId = u->OrgId;
    status.Token = u->SecurityOauthToken;
  }
  UpdateCachedAuthIfLoginSuccess(status);
  if (ctx == nullptr) return;
  if (status.Status == 2) {
    if (auto meta = GetServerMeta()) status.CloudType = meta->CloudType;
  }
  lg::Debugf("broadcast auth status to IDE. status: {}", status.String());
  RaiseAuthReport(*ctx, status);
  ReportDataPolicyStatusOnChanged(status);
}

void reportAuthFailResult(const base::Context* ctx) {
  if (ctx == nullptr) return;
  AuthStatusResult s;
  s.Status = 1;
  s.MessageId = util::NewUUID();
  RaiseAuthReport(*ctx, s);
}

AuthStatusResult HttpServer::GetAuthStatusWithCache(const base::Context& ctx) {
  auto user = GetCachedUserInfo();
  if (!user) {
    if (auto cached = GetCachedAuthStatus()) return *cached;
    return LoggedOut(1);
  }
  auto [fetched, err] = GetAccountStatusById(user->OrgId, user->Uid, user->Name);
  auto logout_in_background = [&](int whitelist) {
    AuthStatusResult out = LoggedOut(whitelist);
    base::Context bg = base::WithoutCancel(ctx);
    base::Go([this, bg, out] { (void)LogoutWithStatus(bg, out); });
    return out;
  };
  if (fetched.Status == 3) {
    lg::Warn("auth status expired, logout");
    return logout_in_background(1);
  }
  if (fetched.Whitelist == 7) {
    lg::Warn("auth status ide/user not allowed, logout");
    return logout_in_background(7);
  }
  AuthStatusResult s;
  s.Status = fetched.Status;
  s.Whitelist = fetched.Whitelist;
  s.IsSubAccount = fetched.IsSubAccount;
  s.Name = fetched.Name;
  s.Id = user->Uid;
  s.AccountId = user->Aid;
  s.YxUid = user->YxUid;
  s.OrgName = user->OrgName;
  s.Token = user->SecurityOauthToken;
  s.RefreshToken = user->RefreshToken;
  s.ExpireTime = user->TokenExpireTime;
  s.PrivacyPolicyAgreed = user->DataPolicyAgreed;
  s.IsPrivacyPolicyModifiable = user->IsDataPolicyModifiable;
  s.UserType = GetUserType();
  s.Email = fetched.Email.empty() ? user->Email : fetched.Email;
  s.AvatarUrl = fetched.AvatarUrl.empty() ? user->AvatarUrl : fetched.AvatarUrl;
  s.OrgId = fetched.OrgId.empty() ? user->OrgId : fetched.OrgId;
  if (s.Status == 2) {
    if (auto meta = GetServerMeta()) s.CloudType = meta->CloudType;
  }
  return s;
}

// ---- nonce table -------------------------------------------------------------------------------

std::string HttpServer::RegisterNonce(const base::Context& ctx) {
  std::string nonce;
  for (char c : util::NewUUID()) {
    if (c != '-') nonce.push_back(c);
  }
  RegisterNonceAgain(nonce, ctx);
  return nonce;
}

void HttpServer::RegisterNonceAgain(const std::string& nonce, const base::Context& ctx) {
  auto now = base::Now();
  std::lock_guard lock(mu_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = now - it->second.added > kNonceLifetime ? pending_.erase(it) : std::next(it);
  }
  if (!pending_.contains(nonce) && pending_.size() >= kMaxPendingLogins) {
    auto oldest = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second.added < oldest->second.added) oldest = it;
    }
    pending_.erase(oldest);
  }
  // the call's own context ends with its handler; the login outlives it
  pending_.insert_or_assign(nonce, Pending{base::WithoutCancel(ctx), now});
}

std::optional<base::Context> HttpServer::LookupNonce(const std::string& nonce) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(nonce);
  if (it == pending_.end()) return std::nullopt;
  if (base::Now() - it->second.added > kNonceLifetime) {
    pending_.erase(it);
    return std::nullopt;
  }
  return it->second.ctx;
}

bool HttpServer::ConsumeNonce(const std::string& nonce) {
  std::lock_guard lock(mu_);
  return pending_.erase(nonce) > 0;
}

size_t HttpServer::PendingLogins() {
  std::lock_guard lock(mu_);
  return pending_.size();
}

// ---- browser login -----------------------------------------------------------------------------

base::Result<LoginRequestResult> HttpServer::PrepareLoginRequest(const base::Context& ctx) {
  std::string nonce = RegisterNonce(ctx);
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    lg::Errorf("Failed to generate PKCE challenge: {}", "random source failed");
    return base::Fail("failed to generate PKCE challenge: random source failed");
  }
  std::string verifier = Base64Url(raw, sizeof raw);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr);
  std::string challenge = Base64Url(digest, n);
  auto remote = config::Remote();
  std::string encode = remote.LoginEncode.empty() ? "2" : remote.LoginEncode;
  std::map<std::string, std::string> query = {
      {"nonce", nonce},          {"port", std::to_string(port_)}, {"state", encode + "-" + nonce},
      {"challenge", challenge},  {"challenge_method", "S256"},     {"machine_id", util::GetMachineId(true)},
  };
  if (auto [redirect, ok] = GeneratePemzoLoginRedirect(port_); ok) query["redirectProxy"] = redirect;
  LoginRequestResult r;
  r.LoginUrl = remote.LoginUrl + "?" + util::BuildParameter(query);
  r.Nonce = nonce;
  r.Verifier = verifier;
  r.Challenge = challenge;
  r.ChallengeMethod = "S256";
  r.Success = true;
  return r;
}

std::pair<std::string, bool> HttpServer::LoginStart(const base::Context& ctx) {
  lg::Info("Opening browser to login");
  auto r = PrepareLoginRequest(ctx);
  if (!r) {
    lg::Errorf("Failed to generate login URL: {}", r.error().String());
    return {"", false};
  }
  RegisterNonceAgain(r->Nonce, ctx);
  lg::Debugf("login with url {}", r->LoginUrl);
  std::string url = r->LoginUrl;
  core::stable::GoSafe(
      base::WithoutCancel(ctx),
      [url] {
        if (auto st = OpenInBrowser(url); !st) lg::Errorf("Failed to open login page, {}", st.error().String());
      },
      core::stable::SceneAuthLogin);
  return {url, true};
}

base::Status HttpServer::HandleAuthCallback(const std::string& nonce, const std::string& auth,
                                            const std::string& token_string) {
  auto ctx = LookupNonce(nonce);
  if (!ctx) {
    lg::Warn("Invalid login nonce or consumed, ignore");
    return base::Fail("invalid login nonce");
  }
  lg::Debugf("Handle auth callback. nonce: {}", nonce);
  auto info = parseAuthInfoV3(auth);
  if (!info) return base::Fail("invalid auth info");
  auto tokens = parseAuthToken(token_string);
  if (!tokens) return base::Fail("invalid token");
  if (!ConsumeNonce(nonce)) {
    // another callback of the same nonce won the race
    lg::Warn("Invalid login nonce or consumed, ignore");
    return base::Fail("invalid login nonce");
  }
  lg::Infof("Handle auth callback. uid: {}, orgId: {}, name: {}", info->uid, info->orgId, info->name);
  if (auto u = GetCachedUserInfo(); u && u->Uid == info->uid && u->OrgId == info->orgId &&
                                    u->SecurityOauthToken == tokens->token && u->RefreshToken == tokens->refresh_token &&
                                    u->TokenExpireTime == tokens->expire_time) {
    lg::Warn("user has already login, ignore");
    return base::Ok();
  }
  LoginUserInfo user;
  user.Aid = info->aid;
  user.Uid = info->uid;
  user.Name = info->name;
  user.SecurityOauthToken = tokens->token;
  user.RefreshToken = tokens->refresh_token;
  user.ExpireTime = tokens->expire_time;
  CompleteLoginWithSelectAccount(*ctx, info->orgId, nullptr, user);
  return base::Ok();
}

struct HttpServer::CallbackStart {
  std::map<std::string, std::string> params;
  base::Context ctx;
  LoginUserInfo user;
};

std::optional<HttpServer::CallbackStart> HttpServer::startCallback(const std::string& raw_query, PageWriter& w,
                                                                   bool consume) {
  auto params = CallbackParams(raw_query);
  LoginInfoContext final_page;
  final_page.LoginStep = "final";
  if (params.empty()) {
    lg::Warn("Missing login parameters");
    w.WriteHtml(loginResultPageWithStep(-1, 2, nullptr, final_page));
    return std::nullopt;
  }
  std::string nonce = params.contains("state") ? params.at("state") : "";
  auto ctx = LookupNonce(nonce);
  if (!ctx || (consume && !ConsumeNonce(nonce))) {
    lg::Warn("Invalid login nonce");
    w.WriteHtml(loginResultPageWithStep(-1, 2, nullptr, final_page));
    return std::nullopt;
  }
  LoginUserInfo user = parseAuthInfo(params);
  if (user.Uid.empty() || user.Uid == "null") {
    AuthStatusResult failed;
    failed.Status = 1;
    reportAuthResult(&*ctx, failed);
    w.WriteHtml(loginResultPageWithStep(-1, user.Uid.empty() ? 2 : 3, nullptr, final_page));
    return std::nullopt;
  }
  return CallbackStart{std::move(params), std::move(*ctx), std::move(user)};
}

void HttpServer::LoginCallback(const std::string& raw_query, PageWriter& w) {
  auto start = startCallback(raw_query, w, false);
  if (!start) return;
  LoginInfoContext info;
  info.UserInfo = start->user;
  loginWithUserInfo(start->ctx, start->params, w, std::move(info));
}

void HttpServer::LoginCallbackWithOrganization(const std::string& raw_query, PageWriter& w) {
  auto start = startCallback(raw_query, w, true);
  if (!start) return;
  std::string org = start->params.contains("organizationId") ? start->params.at("organizationId") : "";
  CompleteLoginWithSelectAccount(start->ctx, org, &w, start->user);
}

definition::LoginAuthCallbackParam HttpServer::DeviceLogin(const base::Context& ctx,
                                                           const definition::DeviceLoginParams& p) {
  PollDeviceTokenResult t;
  t.nonce = RegisterNonce(ctx);
  t.token = p.Token;
  t.refreshToken = p.RefreshToken;
  t.expiresIn = p.ExpiresIn;
  t.expiresAt = p.ExpireTime;
  t.userId = p.UserId;
  t.username = p.Username;
  return ToLoginAuthCallbackParam(t);
}

std::shared_ptr<HttpServer> AuthServer() {
  std::lock_guard lock(g_server_mu);
  return g_server;
}

void SetAuthServer(std::shared_ptr<HttpServer> server) {
  std::lock_guard lock(g_server_mu);
  g_server = std::move(server);
}

void SetBrowserOpener(BrowserOpener opener) {
  std::lock_guard lock(g_opener_mu);
  g_opener = std::move(opener);
}

}  // namespace kemor::auth
