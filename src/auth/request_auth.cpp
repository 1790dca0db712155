#include "auth/request_auth.h"

#include "auth/user_info.h"

namespace kemor::auth {

const base::Error ErrUserNotLogin = base::Error::Sentinel("user not login");

base::Status AuthToken(common::remoting::client::Request&, std::string_view, std::string_view) {
  if (!GetCachedUserInfo()) return base::Fail(ErrUserNotLogin);
  // Signing needs the login subsystem's keys; refuse rather than send an unsigned request.
  return base::Fail(ErrUserNotLogin);
}

base::Status EnsureTokenValid() { return base::Ok(); }

}  // namespace kemor::auth
