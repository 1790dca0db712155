#pragma once
// The engine's login services that the console and the account methods reach in-process: the
// account status query against the service, the login status notice, the process-wide login
// server (status with cache, browser login request) and the device-token polling manager.
// Least form: the local login HTTP routes, the login completion and the polling worker are not
// here yet (see DeviceTokenPollingManager).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "auth/request_auth.h"
#include "auth/webview_client_manager.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/login_records.h"

namespace kemor::auth {

using definition::AuthStatusResult;
using definition::LoginRequestResult;

// POSTs the query (signed) to `path` and fills `out` on every way out (status 4/5 and whitelist 4
// on failures; by "whitelistStatus" on success).
base::Status fetchAuthStatusWithUri(const std::string& path, const AuthQueryParam& query, AuthStatusResult* out);

// The current account status of a user; the organisation and user type it names update the cached user.
std::pair<AuthStatusResult, base::Status> GetAccountStatusById(const std::string& org_id, const std::string& user_id,
                                                               const std::string& user_name);

// Completes the status (message id, user type, the cached user's token, organisation and
// data-policy flag), keeps it as the cached login status and, with a context, sends auth/report.
void reportAuthResult(const base::Context* ctx, AuthStatusResult status);

class HttpServer {
 public:
  explicit HttpServer(int http_port, std::shared_ptr<WebViewClientManager> cm = nullptr)
      : port_(http_port), cm_(std::move(cm)) {}
  int Port() const { return port_; }
  // The profile page's client manager.
  const std::shared_ptr<WebViewClientManager>& Cm() const { return cm_; }

  // The login status of the cached user as the service sees it; logs out in the background when
  // it expired (status 3) or is not allowed (whitelist 7).
  AuthStatusResult GetAuthStatusWithCache(const base::Context& ctx);
  // A new browser login: nonce kept as pending, PKCE pair, login page address.
  LoginRequestResult PrepareLoginRequest(const base::Context& ctx);
  // A browser login asked for by a page of the local login server: prepares the request and gives its
  // login page address and whether it could be made. Least form: no browser window is opened.
  std::pair<std::string, bool> LoginStart(const base::Context& ctx);
  // True when the nonce is pending (and then no longer).
  bool ConsumeNonce(const std::string& nonce);

 private:
  int port_;
  std::shared_ptr<WebViewClientManager> cm_;
  std::mutex mu_;
  std::map<std::string, base::Context> pending_;
};

// The process-wide login server, or null before the engine created it.
std::shared_ptr<HttpServer> AuthServer();
void SetAuthServer(std::shared_ptr<HttpServer> server);

// The device-token polling manager. Least form: the poller that asks the service for the token of
// a nonce is not built, so a start only records the nonce and a stop reports whether one was recorded.
class DeviceTokenPollingManager {
 public:
  void StartPolling(const LoginRequestResult& request);
  bool StopPolling();

 private:
  std::mutex mu_;
  std::string nonce_;
};
DeviceTokenPollingManager& PollingManager();

}  // namespace kemor::auth
