#pragma once
// Signing of remote requests with the signed-in user's credentials and the token check.
// Least form until login lands: no user is ever signed in here, so signing always reports
// "user not login" and the token check has nothing to refresh.

#include <string_view>

#include "base/result.h"
#include "common/remoting/client/http.h"

namespace kemor::auth {

// "user not login"
extern const base::Error ErrUserNotLogin;

// Sets the user's authorisation headers on req; ErrUserNotLogin when no user is cached.
base::Status AuthToken(common::remoting::client::Request& req, std::string_view url_path, std::string_view body);

// Logs the user out when the token expired and refreshes it when close to expiry.
base::Status EnsureTokenValid();

}  // namespace kemor::auth
