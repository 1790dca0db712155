#pragma once
// The engine's login services: the account status query, the identities granted to a user, the
// process-wide login server (nonce table, browser login request, the local login routes and their
// result page, the forwarded callback, the login completion, token logins, logout and switching)
// and the device-token polling manager.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/request_auth.h"
#include "auth/webview_client_manager.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/login_records.h"

namespace kemor::auth {

using definition::AuthStatusResult;
using definition::GrantAccountInfo;
using definition::GrantAccountInfoWrap;
using definition::LoginRequestResult;
using definition::LoginUserInfo;

// POSTs the query (signed) to `path` and fills `out` on every way out (status 4/5 and whitelist 4
// on failures; by "whitelistStatus" on success).
base::Status fetchAuthStatusWithUri(const std::string& path, const AuthQueryParam& query, AuthStatusResult* out);

// The current account status of a user; the organisation and user type it names update the cached user.
std::pair<AuthStatusResult, base::Status> GetAccountStatusById(const std::string& org_id, const std::string& user_id,
                                                               const std::string& user_name);
// Fetches the status of an identity and stores the user with the given tokens.
std::pair<AuthStatusResult, base::Status> getSaveAuthStatusWithOrgId(const std::string& user_id,
                                                                     const std::string& org_id,
                                                                     const std::string& refresh_token,
                                                                     const std::string& security_token,
                                                                     int64_t expire_time);

// The identities granted to a user; the answer is filled on failure too.
std::pair<GrantAccountInfoWrap, base::Status> GetGrantAuthInfosWrap(const std::string& user_id,
                                                                    const std::string& personal_token,
                                                                    const std::string& access_key,
                                                                    const std::string& secret_key);

// The cloud type of the service, fetched after a login; none until then and after a logout.
std::optional<definition::ServerMetaInfo> GetServerMeta();
void UpdateServerMeta();
void ClearServerMeta();

// Stores the service endpoint setting (an unchanged value counts as stored); then reloads the remote
// configuration and raises the endpoint change for the clients. False when the store refused it.
bool UpdateEndpoint(const base::Context& ctx, const std::string& endpoint);

// Decoders of what the login callbacks carry.
LoginUserInfo parseAuthInfo(const std::map<std::string, std::string>& params);
LoginUserInfo parseAuthInfoV2(const std::map<std::string, std::string>& params);
struct AuthInfoV3 {
  std::string aid, uid, name, orgId;
};
base::Result<AuthInfoV3> parseAuthInfoV3(const std::string& text);
struct AuthTokens {
  std::string token, refresh_token;
  int64_t expire_time = 0;
};
base::Result<AuthTokens> parseAuthToken(const std::string& text);
std::string buildSwitchLoginUrl(const std::string& url);
// The hosted-notebook way back to the engine's login server, when that environment applies.
std::pair<std::string, bool> GeneratePemzoLoginRedirect(int http_port);

// The login status notice: completes the record, keeps it as the cached status and, with a
// context, sends auth/report.
void reportAuthResult(const base::Context* ctx, AuthStatusResult status);
// The failure notice ({status 1}) to the clients of ctx.
void reportAuthFailResult(const base::Context* ctx);
// Posts the login or logout action of the cached user to the service and waits for it.
void performUserLogAction(bool login);
// Sends "data-policy-status" when the data-policy view of the status changed since the last one.
void ReportDataPolicyStatusOnChanged(const AuthStatusResult& status);
std::map<std::string, std::string> getReportEventData(const AuthStatusResult& status);
// Checks the data-policy consent once and starts its monitor (once per process).
void InitDataPolicySignStatus();

// Where a login result page goes when a browser waits for one.
class PageWriter {
 public:
  virtual ~PageWriter() = default;
  virtual void WriteHtml(const std::string& html) = 0;
};

// The state of one login between callback, completion and result page.
struct LoginInfoContext {
  LoginUserInfo UserInfo;
  std::vector<GrantAccountInfo> GrantAccountInfos;
  AuthStatusResult AuthStatus;
  bool IsSelectAccount = false;
  std::optional<GrantAccountInfo> SelectLoginAccount;
  std::string LoginStep;  // "select-org" or "final"
};

// A page asset: its content type and bytes (empty for a name not in the tree).
struct StaticResource {
  std::string content_type;
  std::string body;
};
StaticResource RequestStaticResources(const std::string& uri);

// Opens the system browser on a URL (default: `xdg-open`); tests install their own.
using BrowserOpener = std::function<base::Status(const std::string& url)>;
void SetBrowserOpener(BrowserOpener opener);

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
  // A new browser login: nonce kept as pending (with a copy of ctx that outlives the call), PKCE
  // pair, login page address.
  base::Result<LoginRequestResult> PrepareLoginRequest(const base::Context& ctx);
  // Prepares a login and opens the browser on it; the address and whether it could be made.
  std::pair<std::string, bool> LoginStart(const base::Context& ctx);
  // The login callback interface: "invalid login nonce", "invalid auth info" or "invalid token".
  base::Status HandleAuthCallback(const std::string& nonce, const std::string& auth, const std::string& token_string);
  // A device login: a fresh nonce for ctx and the callback values of the given tokens.
  definition::LoginAuthCallbackParam DeviceLogin(const base::Context& ctx, const definition::DeviceLoginParams& p);

  // The browser routes, given the request's raw query.
  void LoginCallback(const std::string& raw_query, PageWriter& w);
  void LoginCallbackWithOrganization(const std::string& raw_query, PageWriter& w);

  // Token logins; true when the user is logged in.
  bool LoginWithAkSk(const base::Context& ctx, const std::string& ak, const std::string& sk, const std::string& st,
                     const std::string& org_id, const definition::LoginExtraParam* extra);
  bool LoginWithPersonalToken(const base::Context& ctx, const std::string& token, const std::string& org_id);
  bool LoginWithUserId(const base::Context& ctx, const definition::UserLoginRequest& req);
  bool LogoutWithStatus(const base::Context& ctx, const AuthStatusResult& status);
  definition::BaseResult SwitchAccount(const base::Context& ctx, const std::string& user_id, const std::string& org_id);

  // The login completion (also for a user an editor logged in itself).
  base::Status CompleteUserLogin(const base::Context& ctx, PageWriter* w, LoginInfoContext info);
  void CompleteLoginWithSelectAccount(const base::Context& ctx, const std::string& org_id, PageWriter* w,
                                      const LoginUserInfo& user);

  // The result page of a login step (message code -1: none).
  std::string loginResultPageWithStep(int msg_code, int error_code, const base::Context* ctx, LoginInfoContext info);

  // Nonce table: pending logins expire after kNonceLifetime; at most kMaxPendingLogins are kept.
  static constexpr std::chrono::minutes kNonceLifetime{10};
  static constexpr size_t kMaxPendingLogins = 256;
  // The context kept for a pending nonce (none when unknown or expired).
  std::optional<base::Context> LookupNonce(const std::string& nonce);
  // True when the nonce was pending (and then no longer).
  bool ConsumeNonce(const std::string& nonce);
  size_t PendingLogins();

 private:
  struct CallbackStart;
  // What both login callbacks begin with: the query's parameters, the pending login (consumed when
  // `consume`) and the user it names. None when a failure page has been written instead.
  std::optional<CallbackStart> startCallback(const std::string& raw_query, PageWriter& w, bool consume);
  struct Pending {
    base::Context ctx;
    base::TimePoint added;
  };
  std::string RegisterNonce(const base::Context& ctx);
  void RegisterNonceAgain(const std::string& nonce, const base::Context& ctx);
  void loginWithUserInfo(const base::Context& ctx, const std::map<std::string, std::string>& params, PageWriter& w,
                         LoginInfoContext info);
  void completeUserLoginWithOrganization(const base::Context& ctx, const std::string& org_id, PageWriter* w,
                                         LoginInfoContext info, const LoginUserInfo& user);
  void completeLoginWithAuthStatus(const base::Context& ctx, const AuthStatusResult& status);
  void postLoginProcessing(const base::Context& ctx, const AuthStatusResult& status);

  int port_;
  std::shared_ptr<WebViewClientManager> cm_;
  std::mutex mu_;
  std::map<std::string, Pending> pending_;
};

// The process-wide login server, or null before the engine created it.
std::shared_ptr<HttpServer> AuthServer();
void SetAuthServer(std::shared_ptr<HttpServer> server);

// One poll of the device token of a login's nonce.
struct PollDeviceTokenResult {
  bool isSuccessful = false;
  std::string nonce, token, refreshToken, expiresIn, expiresAt, userId, username;
};
base::Result<PollDeviceTokenResult> PollDeviceToken(const base::Context& ctx,
                                                    const definition::V1PollDeviceTokenRequest& req);
// The callback values of a device token (its expiry in seconds from now, else expiresAt as it is).
definition::LoginAuthCallbackParam ToLoginAuthCallbackParam(const PollDeviceTokenResult& token);

// The device-token polling manager: one worker, a request queue of 10, a 1 s ticker, one polling
// task of at most 300 s.
class DeviceTokenPollingManager {
 public:
  DeviceTokenPollingManager();
  ~DeviceTokenPollingManager();
  // Queues a start request without waiting (lost with a warning when the queue is full).
  void StartPolling(const LoginRequestResult& request);
  // Queues a stop request and waits up to 2 s; true when a polling task was stopped.
  bool StopPolling();
  // The nonce being polled, or empty.
  std::string CurrentNonce();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
DeviceTokenPollingManager& PollingManager();

// Asks the poller to stop; installed at start-up. True when a polling task was stopped.
void SetStopPollingCallback(std::function<bool()> callback);

}  // namespace kemor::auth
