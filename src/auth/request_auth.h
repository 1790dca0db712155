#pragma once
// The user's identity on "auth" requests to the remote service (AuthToken), keeping the access
// token fresh before such a request is built (EnsureTokenValid, one renewer at a time), and
// replacing the saved tokens when new ones arrive (RefreshUserInfoSecurityToken).

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "auth/user_info.h"
#include "base/result.h"
#include "common/remoting/client/http.h"
#include "definition/settings_records.h"
#include "util/record.h"

namespace kemor::auth {

// "user not logged in" (the token check; signing answers ErrUserNotLogin).
extern const base::Error ErrUserNotLoggedIn;

// The payload of an expired-login error; its text is the message it was made with.
struct TokenExpiredError {
  std::string message;
};
bool IsTokenExpiredError(const base::Error& err);

// The credential and query record of login, status and refresh calls.
struct AuthQueryParam {
  std::string accessKey, secretKey, securityToken, userId, orgId, token;  // left out when empty
  std::string personalToken;
  std::string securityOauthToken;
  std::string refreshToken;
  bool needRefresh = false;
  definition::CustomAuthInfo authInfo;  // {userName, orgId}, each left out when empty
  KEMOR_FIELDS(io.opt("accessKey", s.accessKey); io.opt("secretKey", s.secretKey);
               io.opt("securityToken", s.securityToken); io.opt("userId", s.userId); io.opt("orgId", s.orgId);
               io.opt("token", s.token); io("personalToken", s.personalToken);
               io("securityOauthToken", s.securityOauthToken); io("refreshToken", s.refreshToken);
               io("needRefresh", s.needRefresh); io("authInfo", s.authInfo);)
};
KEMOR_RECORD(AuthQueryParam);

// Sets the identity headers on req; url_path is the request's path (query allowed), body the bytes sent.
base::Status AuthToken(common::remoting::client::Request& req, std::string_view url_path, std::string_view body);
base::Status AuthToken(common::remoting::client::Request* req, std::string_view url_path, std::string_view body);

// No error: the request may go on. Logs out and fails on an expired token; refreshes one that
// ends within the hour (refresh failures are only logged).
base::Status EnsureTokenValid();

base::Status refreshTokenConcurrentSafe(const ZarnUserInfo& user);
base::Status doRefreshToken(const ZarnUserInfo& user);

// Puts the new tokens and expiry of `tokens` into the logged-in user, tells every client
// (auth/syncTokenUpdate) and saves the user. Nobody logged in: nothing happens.
base::Status RefreshUserInfoSecurityToken(const ZarnUserInfo& tokens);

// The text with the values of token- and key-like JSON members replaced by "***", for logs and
// error texts that quote a reply body.
std::string RedactTokens(std::string_view text);

}  // namespace kemor::auth
