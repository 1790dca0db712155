#include <nlohmann/json.hpp>

#include <cstdlib>

#include "auth/login_server.h"
#include "base/strconv.h"
#include "common/logging/logging.h"
#include "config/env_config.h"
#include "encrypt/encrypt.h"
#include "util/url_query.h"

namespace kemor::auth {
namespace lgd = common::logging;

namespace {

std::string ParamOf(const std::map<std::string, std::string>& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

}  // namespace

LoginUserInfo parseAuthInfo(const std::map<std::string, std::string>& params) {
  std::string encode = config::Remote().LoginEncode.empty() ? "2" : config::Remote().LoginEncode;
  // "1" named the user by bare query values without any token: anyone could post such a callback
  // to the local server, so only the encoded form is accepted.
  if (encode == "2") return parseAuthInfoV2(params);
  if (encode == "1") lgd::Warn("login_encode 1 carries no token, refused");
  return {};
}

LoginUserInfo parseAuthInfoV2(const std::map<std::string, std::string>& params) {
  auto parts = encrypt::CustomDecryptParts(ParamOf(params, "auth"), 3);
  if (!parts) {
    lgd::Warn("Failed to decode auth information");
    return {};
  }
  LoginUserInfo u;
  u.Aid = (*parts)[0];
  u.Uid = (*parts)[1];
  u.Name = (*parts)[2];
  if (config::OnPremiseMode()) return u;
  auto tokens = parseAuthToken(ParamOf(params, "token"));
  if (!tokens) {
    lgd::Warn("Failed to decode token");
    return {};
  }
  u.SecurityOauthToken = tokens->token;
  u.RefreshToken = tokens->refresh_token;
  u.ExpireTime = tokens->expire_time;
  return u;
}

base::Result<AuthTokens> parseAuthToken(const std::string& text) {
  auto parts = encrypt::CustomDecryptParts(text, 3);
  if (!parts) {
    std::string unescaped;
    if (util::QueryUnescape(text, unescaped)) parts = encrypt::CustomDecryptParts(unescaped, 3);
  }
  if (!parts) return base::Fail("invalid token");
  int64_t expire = 0;
  const std::string& digits = (*parts)[2];
  char* end = nullptr;
  errno = 0;
  long long v = digits.empty() ? 0 : std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || errno != 0 || end == nullptr || *end != '\0') {
    lgd::Warn("Wrong token expire time");
    return base::Fail("invalid token expire time");
  }
  expire = static_cast<int64_t>(v);
  return AuthTokens{(*parts)[0], (*parts)[1], expire};
}

base::Result<AuthInfoV3> parseAuthInfoV3(const std::string& text) {
  std::string unescaped;
  if (!util::QueryUnescape(text, unescaped)) unescaped.clear();
  auto bytes = encrypt::CustomDecryptV1(unescaped);
  if (!bytes) {
    lgd::Warn("Failed to decode auth information");
    return base::Fail(bytes.error());
  }
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    lgd::Warn("Failed to unmarshal auth information");
    return base::Fail("failed to unmarshal auth information");
  }
  auto text_of = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return AuthInfoV3{text_of("aid"), text_of("uid"), text_of("name"), text_of("orgId")};
}

std::string buildSwitchLoginUrl(const std::string& url) {
  auto remote = config::Remote();
  std::string sign_in = remote.AuthLoginUrl + "?oauth_callback=" + util::QueryEscape(url);
  return remote.AuthLogoutUrl + "?oauth_callback=" + util::QueryEscape(sign_in);
}

std::pair<std::string, bool> GeneratePemzoLoginRedirect(int http_port) {
  const char* env = std::getenv("PEMZO_ENVIRONMENT");
  const char* proxy = std::getenv("PEMZO_NOTEBOOK_PROXY_URL");
  if (env == nullptr || std::string(env) != "qelt" || proxy == nullptr || *proxy == '\0') return {"", false};
  std::string out = proxy;
  std::string port = std::to_string(http_port);
  for (size_t at = out.find("{port}"); at != std::string::npos; at = out.find("{port}", at + port.size())) {
    out.replace(at, 6, port);
  }
  return {out + "/auth/callback", true};
}

}  // namespace kemor::auth
