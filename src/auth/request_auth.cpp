#include "auth/request_auth.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <regex>

#include "auth/events.h"
#include "base/clock.h"
#include "common/logging/logging.h"
#include "config/env_config.h"
#include "encrypt/encrypt.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "remoting/status_text.h"
#include "util/record_io.h"
#include "util/uuid.h"

namespace kemor::auth {
namespace lg = common::logging;
using OJson = nlohmann::ordered_json;

const base::Error ErrUserNotLoggedIn = base::Error::Sentinel("user not logged in");

// The tokens of a renew reply; keys matched by exact case.
struct RenewTokenReply {
  std::string securityOauthToken;
  std::string refreshToken;
  int64_t expireTime = 0;
  KEMOR_FIELDS(io("securityOauthToken", s.securityOauthToken); io("refreshToken", s.refreshToken);
               io("expireTime", s.expireTime);)
};
KEMOR_RECORD(RenewTokenReply);
KEMOR_RECORD_JSON_EXACT(RenewTokenReply)

namespace {

constexpr int64_t kRefreshBeforeMs = 3'600'000;

std::mutex g_renew_mu;  // renewMutex
bool g_on_renew = false;  // isOnRenew

std::string BuildAuthPayload(const std::string& encrypt_user_info) {
  OJson p = OJson::object();
  p["zarnVersion"] = global::ZarnVersion;
  p["ideVersion"] = "";
  p["info"] = encrypt_user_info;
  p["requestId"] = util::NewUUID();
  p["version"] = "v1";
  return encrypt::Base64Encode(p.dump());
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

bool IsTokenExpiredError(const base::Error& err) { return err.As<TokenExpiredError>() != nullptr; }

KEMOR_RECORD_JSON(AuthQueryParam)

base::Status AuthToken(common::remoting::client::Request& req, std::string_view url_path, std::string_view body) {
  return AuthToken(&req, url_path, body);
}

base::Status AuthToken(common::remoting::client::Request* req, std::string_view url_path, std::string_view body) {
  auto user = GetCachedUserInfo();
  if (!user) return base::Fail(ErrUserNotLogin);
  if (req == nullptr) return base::Failf("req is nil");
  std::string timestamp = std::to_string(base::UnixSeconds(base::Now()));
  if (user->Key.empty()) return base::Failf("userInfoKey is nil");
  std::string payload = BuildAuthPayload(user->EncryptUserInfo);
  std::string path(url_path);
  if (size_t q = path.find('?'); q != std::string::npos && q > 0) path = path.substr(0, q);
  std::string signature = encrypt::Md5EncodeBytes(payload + "\n" + user->Key + "\n" + timestamp + "\n" +
                                                  std::string(body) + "\n" + path);
  using remoting::CanonicalHeaderKey;
  req->SetHeader(CanonicalHeaderKey("Zarn-User"), user->Uid);
  req->SetHeader(CanonicalHeaderKey("Zarn-Key"), user->Key);
  req->SetHeader(CanonicalHeaderKey("Zarn-Date"), timestamp);
  req->SetHeader(CanonicalHeaderKey("Zarn-BodyHash"), encrypt::Md5EncodeBytes(body));
  req->SetHeader(CanonicalHeaderKey("Zarn-BodyLength"), std::to_string(body.size()));
  req->SetHeader(CanonicalHeaderKey("Authorization"), "Bearer ZARN." + payload + "." + signature);
  req->SetHeader(CanonicalHeaderKey("Zarn-SigPath"), std::string(url_path));
  req->SetHeader(CanonicalHeaderKey("Zarn-Organization-Tags"), Join(user->OrganizationTags, ","));
  req->SetHeader(CanonicalHeaderKey("Zarn-Organization-Id"), user->OrgId);
  req->SetHeader(CanonicalHeaderKey("Zarn-Data-Policy"), GetDataPolicyStatus(&*user));
  return base::Ok();
}

base::Status EnsureTokenValid() {
  auto user = GetCachedUserInfo();
  if (!user) return base::Fail(ErrUserNotLoggedIn);
  int64_t now = base::UnixMillis(base::Now());
  int64_t remaining = user->TokenExpireTime - now;
  if (remaining < 0) {
    lg::Warn("security token has expired, logout automatically");
    lg::Debugf("check security token error. tokenExpireTime: {}, currentTime: {}", user->TokenExpireTime, now);
    Logout();
    return base::Fail(base::Error::WithPayload(TokenExpiredError{"security token has expired"},
                                               "security token has expired"));
  }
  if (remaining < kRefreshBeforeMs) {
    if (global::BuildFormType == "ide") {
      lg::Debug("IDE finish login, skip proactive token refresh");
      return base::Ok();
    }
    if (auto st = refreshTokenConcurrentSafe(*user); !st) lg::Errorf("Failed to refresh token: {}", st.error().String());
  }
  return base::Ok();
}

base::Status refreshTokenConcurrentSafe(const ZarnUserInfo& user) {
  {
    std::lock_guard lock(g_renew_mu);
    if (g_on_renew) {
      lg::Info("someone else is renewing the token");
      return base::Ok();
    }
    g_on_renew = true;
  }
  struct Clear {
    ~Clear() {
      std::lock_guard lock(g_renew_mu);
      g_on_renew = false;
    }
  } clear;
  try {
    return doRefreshToken(user);
  } catch (const std::exception& e) {
    return base::Failf("renew token crashed: {}", e.what());
  }
}

base::Status doRefreshToken(const ZarnUserInfo& user) {
  auto client = remoting::GetDefaultClient();
  AuthQueryParam q;
  q.userId = user.Uid;
  q.orgId = user.OrgId;
  q.securityOauthToken = user.SecurityOauthToken;
  q.refreshToken = user.RefreshToken;
  q.needRefresh = true;
  remoting::HttpPayload body{OJson(q).dump(), config::Remote().MessageEncode.empty() ? "1" : config::Remote().MessageEncode, ""};
  auto req = remoting::BuildBigModelSignRequest("POST", "/api/v3/user/refresh_token", remoting::RequestBody::Of(body));
  if (!req) {
    lg::Errorf("Failed to build renew token request: {}", req.error().String());
    return base::Fail(req.error());
  }
  auto resp = client->Do(base::Background(), *req);
  if (!resp) {
    lg::Errorf("Failed to send renew token request: {}", resp.error().String());
    return base::Failf("failed to send renew token request");
  }
  if (resp->status != 200) {
    lg::Errorf("Failed to get renew token response: {}", remoting::StatusText(resp->status));
    return base::Failf("failed to get renew token response");
  }
  if (resp->body.empty()) {
    lg::Error("Failed to fetch renew token result, response is empty.");
    return base::Failf("failed to fetch renew token result, response is empty");
  }
  if (resp->body.find("\"success\":false") != std::string::npos) {
    lg::Errorf("Renew token got error from auth server: {}", RedactTokens(resp->body));
    return base::Failf("renew token got error from auth server");
  }
  auto j = OJson::parse(resp->body, nullptr, false);
  RenewTokenReply reply;
  try {
    if (j.is_discarded() || !j.is_object()) throw std::runtime_error("not a JSON object");
    j.get_to(reply);
  } catch (const std::exception& e) {
    lg::Warnf("Failed to parse renew token response: {}", e.what());
    return base::Failf("failed to parse renew token response");
  }
  if (reply.securityOauthToken.empty() || reply.refreshToken.empty() || reply.expireTime <= 0) {
    return base::Failf("renew token response invalid");
  }
  ZarnUserInfo tokens;
  tokens.Uid = user.Uid;
  tokens.OrgId = user.OrgId;
  tokens.SecurityOauthToken = reply.securityOauthToken;
  tokens.RefreshToken = reply.refreshToken;
  tokens.TokenExpireTime = reply.expireTime;
  KEMOR_TRY(RefreshUserInfoSecurityToken(tokens));
  lg::Infof("renew token success. new expire time: {}", reply.expireTime);
  return base::Ok();
}

base::Status RefreshUserInfoSecurityToken(const ZarnUserInfo& tokens) {
  auto user = GetCachedUserInfo();
  if (!user) return base::Ok();
  user->SecurityOauthToken = tokens.SecurityOauthToken;
  user->RefreshToken = tokens.RefreshToken;
  user->TokenExpireTime = tokens.TokenExpireTime;
  lg::Infof("security token refreshed. userId: {}, expireTime: {}", user->Uid, user->TokenExpireTime);
  definition::AuthStatusResult status;
  status.Id = user->Uid;
  status.Token = user->SecurityOauthToken;
  status.RefreshToken = user->RefreshToken;
  status.ExpireTime = user->TokenExpireTime;
  RaiseTokenUpdate(status);
  return SaveUserInfo(*user);
}

std::string RedactTokens(std::string_view text) {
  static const std::regex re(R"re("([A-Za-z0-9_\-]*(token|key|secret)[A-Za-z0-9_\-]*)"(\s*):(\s*)"(?:[^"\\]|\\.)*")re",
                             std::regex::ECMAScript | std::regex::icase);
  return std::regex_replace(std::string(text), re, "\"$1\"$3:$4\"***\"");
}

}  // namespace kemor::auth
