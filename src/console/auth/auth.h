#pragma once
// The console's login: the cached login, an access token from KEMOR_ACCESS_TOKEN, or the browser
// login with polling, all through the engine's login services in this process; the access-token
// request itself; and the token refresh manager with its expiry check.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::console::auth {

// One console message: level ("info", "step", "success", "warning", "error"), category, text, data.
using Printer = std::function<void(const std::string& level, const std::string& category, const std::string& text,
                                   const nlohmann::json& data)>;

struct JobTokenAuthResponse {
  std::string Id;
  std::string AccountId;
  std::string Name;
  std::string Email;
  std::string AvatarUrl;
  std::string Token;
  std::string SecurityOauthToken;
  std::string RefreshToken;
  int64_t ExpireTime = 0;
  std::string OrgId;    // omitted when empty
  std::string OrgName;  // omitted when empty
  std::string YxUid;    // omitted when empty
  std::string StaffId;  // omitted when empty
  bool IsSubAccount = false;
  bool IsPrivacyPolicyModifiable = false;
  KEMOR_FIELDS(io("id", s.Id); io("accountId", s.AccountId); io("name", s.Name); io("email", s.Email);
               io("avatarUrl", s.AvatarUrl); io.secret("token", s.Token); io.secret("securityOauthToken", s.SecurityOauthToken);
               io.secret("refreshToken", s.RefreshToken); io("expireTime", s.ExpireTime); io.opt("orgId", s.OrgId);
               io.opt("orgName", s.OrgName); io.opt("yxUid", s.YxUid); io.opt("staffId", s.StaffId);
               io("isSubAccount", s.IsSubAccount); io("isPrivacyPolicyModifiable", s.IsPrivacyPolicyModifiable);)

  // SecurityOauthToken when set, else Token.
  std::string GetToken() const;
};
KEMOR_RECORD(JobTokenAuthResponse);

// Logs in (the cached login, else KEMOR_ACCESS_TOKEN, else the browser login); what the chat and
// wiki commands call once the engine is up. Messages go to `print` with category "auth".
base::Status Auth(const base::Context& ctx, const Printer& print);

base::Status loginWithJobToken(const base::Context& ctx, const Printer& print, const std::string& token);
base::Status loginWithPKCE(const base::Context& ctx, const Printer& print);
base::Status waitForAuthCompletion(const base::Context& ctx, const Printer& print, base::Duration timeout);
base::Status openBrowser(const std::string& url);
// KEMOR_API_BASE_URL, else the preferred centre node + "/algo", else the model endpoint setting.
std::string getAPIBaseURL();

// POSTs the access token to <base>/api/v3/user/jobToken?Encode=1 with identity and signature headers.
base::Result<JobTokenAuthResponse> AuthenticateWithJobToken(const base::Context& ctx, const std::string& token,
                                                            const std::string& api_base_url);

// True for errors that call for a new login.
bool IsTokenInvalidError(const base::Error* err);

// The work folder, else Kemor/kemorcli in the user's configuration folder, else "".
std::string resolveWorkDir();

// (expired, time left): from the login record <work>/cache/user.
base::Result<std::pair<bool, base::Duration>> CheckTokenExpiry();

class TokenRefreshManager {
 public:
  ~TokenRefreshManager();
  // Checks at once, then every 5 minutes, until Stop.
  void Start();
  // Ends the loop and waits for it.
  void Stop();
  // One check of the login record (refreshes within the last hour); lines go to standard output.
  void CheckAndRefresh();
  // One refresh of the login record; fails at once while another refresh runs in the process.
  base::Status Refresh();

 private:
  friend std::shared_ptr<TokenRefreshManager> NewTokenRefreshManager(const std::string& api_base_url);
  TokenRefreshManager(std::string base) : base_(std::move(base)) {}
  std::string base_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::thread loop_;
};
// Empty base: the user service's endpoint setting.
std::shared_ptr<TokenRefreshManager> NewTokenRefreshManager(const std::string& api_base_url);

}  // namespace kemor::console::auth
