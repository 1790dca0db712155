#include "auth/login_server.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "auth/events.h"
#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "config/env_config.h"
#include "encrypt/encrypt.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "remoting/status_text.h"
#include "util/sysinfo.h"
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

AuthStatusResult LoggedOut(int whitelist) {
  AuthStatusResult s;
  s.Status = 1;
  s.Whitelist = whitelist;
  return s;
}

}  // namespace

base::Status fetchAuthStatusWithUri(const std::string& path, const AuthQueryParam& query, AuthStatusResult* out) {
  std::string encode = config::Remote().MessageEncode.empty() ? "1" : config::Remote().MessageEncode;
  remoting::HttpPayload body{OJson(query).dump(), encode, ""};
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
  lg::Debugf("broadcast auth status to IDE. status: {}", status.String());
  RaiseAuthReport(*ctx, status);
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
    base::Go([bg, out] {
      Logout();
      reportAuthResult(&bg, out);
    });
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
  return s;
}

std::pair<std::string, bool> HttpServer::LoginStart(const base::Context& ctx) {
  auto r = PrepareLoginRequest(ctx);
  lg::Infof("login start requested, success: {}", r.Success);
  return {r.LoginUrl, r.Success};
}

LoginRequestResult HttpServer::PrepareLoginRequest(const base::Context& ctx) {
  LoginRequestResult r;
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    lg::Errorf("Failed to generate PKCE challenge: {}", "random source failed");
    r.ErrorMsg = "random source failed";
    return r;
  }
  std::string verifier = Base64Url(raw, sizeof raw);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr);
  std::string challenge = Base64Url(digest, n);
  std::string nonce;
  for (char c : util::NewUUID()) {
    if (c != '-') nonce.push_back(c);
  }
  {
    std::lock_guard lock(mu_);
    pending_.insert_or_assign(nonce, ctx);
  }
  auto remote = config::Remote();
  std::string encode = remote.LoginEncode.empty() ? "2" : remote.LoginEncode;
  r.LoginUrl = remote.LoginUrl + "?nonce=" + nonce + "&port=" + std::to_string(port_) + "&state=" +
               remoting::EscapeValue(encode + "-" + nonce) + "&challenge=" + challenge +
               "&challenge_method=S256&machine_id=" + remoting::EscapeValue(util::GetMachineId(true));
  r.Nonce = nonce;
  r.Verifier = verifier;
  r.Challenge = challenge;
  r.ChallengeMethod = "S256";
  r.Success = true;
  return r;
}

bool HttpServer::ConsumeNonce(const std::string& nonce) {
  std::lock_guard lock(mu_);
  return pending_.erase(nonce) > 0;
}

std::shared_ptr<HttpServer> AuthServer() {
  std::lock_guard lock(g_server_mu);
  return g_server;
}

void SetAuthServer(std::shared_ptr<HttpServer> server) {
  std::lock_guard lock(g_server_mu);
  g_server = std::move(server);
}

void DeviceTokenPollingManager::StartPolling(const LoginRequestResult& request) {
  std::lock_guard lock(mu_);
  nonce_ = request.Nonce;
  lg::Warnf("Device token polling is not available; waiting for the login callback of nonce: {}", request.Nonce);
}

bool DeviceTokenPollingManager::StopPolling() {
  std::lock_guard lock(mu_);
  if (nonce_.empty()) return false;
  lg::Infof("Stopping device token polling for nonce: {}", nonce_);
  nonce_.clear();
  return true;
}

DeviceTokenPollingManager& PollingManager() {
  static auto* m = new DeviceTokenPollingManager();
  return *m;
}

}  // namespace kemor::auth
