#include "console/auth/auth.h"

#include "util/record_io.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "auth/login_server.h"
#include "auth/request_auth.h"
#include "auth/settings.h"
#include "auth/user_info.h"
#include "base/clock.h"
#include "base/duration.h"
#include "common/remoting/client/http.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/request.h"
#include "util/sysinfo.h"

namespace kemor::console::auth {
namespace ka = kemor::auth;
namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCategory = "auth";
constexpr const char* kUserAgent = "ConsoleTavish/1.0";
constexpr int kServerWaitSeconds = 30;
constexpr auto kRefreshWithin = std::chrono::hours(1);

// One refresh at a time in the whole process.
std::mutex g_refresh_mu;
bool g_refreshing = false;

void Say(const Printer& print, const char* level, const std::string& text, nlohmann::json data = nullptr) {
  if (print) print(level, kCategory, text, data);
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::string EndpointOf(const config::RegionConfig& rc) {
  return rc.PreferredCenterNode ? rc.PreferredCenterNode->Endpoint : "";
}

std::string LocalTime(int64_t unix_ms) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string LoginRecordPath() {
  std::string work = resolveWorkDir();
  if (work.empty()) return "";
  return (fs::path(work) / "cache" / "user").string();
}

base::Result<ka::ZarnUserInfo> ReadLoginRecord() {
  std::string path = LoginRecordPath();
  if (path.empty()) return base::Failf("work folder not found");
  auto rec = ka::ReadUserInfoFile(path);
  if (!rec) return base::Fail(rec.error());
  if (!rec->has_value()) return base::Failf("no login record at {}", path);
  return **rec;
}

}  // namespace

std::string JobTokenAuthResponse::GetToken() const { return SecurityOauthToken.empty() ? Token : SecurityOauthToken; }

KEMOR_RECORD_JSON(JobTokenAuthResponse)

base::Status Auth(const base::Context& ctx, const Printer& print) {
  Say(print, "info", "Waiting for authentication server to initialize");
  std::shared_ptr<ka::HttpServer> server;
  for (int i = 0; i < kServerWaitSeconds; ++i) {
    server = ka::AuthServer();
    if (server) {
      Say(print, "success", "Authentication server initialized");
      break;
    }
    if (!base::SleepFor(ctx, 1s)) break;
    int secs = i + 1;
    if (secs % 5 == 0) {
      Say(print, "info", fmt::format("Still waiting... ({}/{} seconds)", secs, kServerWaitSeconds),
          {{"current", secs}, {"max", kServerWaitSeconds}});
    }
  }
  if (!server) server = ka::AuthServer();
  if (!server) return base::Failf("authentication server did not initialize within {} seconds", kServerWaitSeconds);

  auto status = server->GetAuthStatusWithCache(ctx);
  Say(print, "info", fmt::format("Initial auth status: Status={}, Name={}", status.Status, status.Name),
      {{"status", status.Status}, {"userName", status.Name}});
  if (status.Status == 2) {
    Say(print, "success", fmt::format("Already logged in. Welcome {}", status.Name), {{"userName", status.Name}});
    return base::Ok();
  }
  if (std::string token = Env("KEMOR_ACCESS_TOKEN"); !token.empty()) {
    Say(print, "info", "Using access token authentication");
    return loginWithJobToken(ctx, print, token);
  }
  Say(print, "info", "No access token found, starting browser login flow");
  return loginWithPKCE(ctx, print);
}

base::Status loginWithPKCE(const base::Context& ctx, const Printer& print) {
  Say(print, "info", "Generating login URL...");
  auto server = ka::AuthServer();
  if (!server) return base::Failf("failed to prepare login request: authentication server not initialized");
  auto prepared = server->PrepareLoginRequest(ctx);
  if (!prepared) return base::Fail(prepared.error().Wrap("failed to generate login URL"));
  const auto& req = *prepared;
  Say(print, "info", fmt::format("Login URL: {}", req.LoginUrl), {{"loginUrl", req.LoginUrl}});
  Say(print, "info", "Please complete the sign-in in the opened browser page.");
  Say(print, "info", "If the browser does not open automatically, please copy the URL above and paste it into your browser.");
  if (auto st = openBrowser(req.LoginUrl); !st) {
    Say(print, "warning", fmt::format("Failed to open browser automatically: {}", st.error().String()),
        {{"error", st.error().String()}});
    Say(print, "info", "Please manually open the URL above in your browser.");
  } else {
    Say(print, "success", "Browser opened successfully.");
  }
  Say(print, "info", "Starting device token polling...");
  ka::PollingManager().StartPolling(req);
  Say(print, "success", fmt::format("Polling started for nonce: {}", req.Nonce), {{"nonce", req.Nonce}});
  Say(print, "info", "Waiting for authentication (timeout: 5 minutes)");
  return waitForAuthCompletion(ctx, print, std::chrono::minutes(5));
}

base::Status waitForAuthCompletion(const base::Context& ctx, const Printer& print, base::Duration timeout) {
  auto start = base::Now();
  int64_t last_mark = -1;
  while (true) {
    if (!base::SleepFor(ctx, 1s)) {
      ka::PollingManager().StopPolling();
      return base::Failf("authentication cancelled");
    }
    if (auto server = ka::AuthServer()) {
      auto status = server->GetAuthStatusWithCache(ctx);
      if (status.Status == 2) {
        Say(print, "success", fmt::format("Authentication successful! Welcome {}", status.Name),
            {{"userName", status.Name}});
        base::SleepFor(ctx, 5s);
        return base::Ok();
      }
    }
    auto elapsed = base::Now() - start;
    int64_t mark = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() % 4;
    if (mark != last_mark) {
      Say(print, "info", ".");
      last_mark = mark;
    }
    if (elapsed > timeout) {
      ka::PollingManager().StopPolling();
      return base::Failf("\nauthentication timeout after {}", base::FormatDuration(timeout));
    }
  }
}

base::Status openBrowser(const std::string& url) { return util::OpenUrl(url); }

std::string getAPIBaseURL() {
  if (std::string env = Env("KEMOR_API_BASE_URL"); !env.empty()) return env;
  std::string center = EndpointOf(config::BundledRegionConfig());
  if (center.empty()) {
    if (auto cache = config::PersistentCache()) {
      if (auto rc = cache->GetRegionConfig(); rc && rc->PreferredCenterNode) center = rc->PreferredCenterNode->Endpoint;
    }
  }
  if (!center.empty()) return center + "/algo";
  return config::Remote().BigModelEndpoint;
}

base::Status loginWithJobToken(const base::Context& ctx, const Printer& print, const std::string& token) {
  Say(print, "info", "Authenticating with job token...");
  std::string base = getAPIBaseURL();
  Say(print, "info", fmt::format("Job token auth URL: {}/api/v3/user/jobToken", base), {{"apiBaseURL", base}});
  auto resp = AuthenticateWithJobToken(ctx, token, base);
  if (!resp) {
    Say(print, "error", fmt::format("Job token authentication failed: {}", resp.error().String()),
        {{"error", resp.error().String()}});
    return base::Fail(resp.error().Wrap("job token authentication failed"));
  }
  ka::ZarnUserInfo user;
  user.Uid = resp->Id;
  user.Aid = resp->AccountId.empty() ? resp->Id : resp->AccountId;
  user.Name = resp->Name;
  user.Email = resp->Email;
  user.AvatarUrl = resp->AvatarUrl;
  user.SecurityOauthToken = resp->GetToken();
  user.RefreshToken = resp->RefreshToken;
  user.TokenExpireTime = resp->ExpireTime;
  user.OrgId = resp->OrgId;
  user.OrgName = resp->OrgName;
  user.YxUid = resp->YxUid;
  user.StaffId = resp->StaffId;
  user.DataPolicyAgreed = true;
  user.IsDataPolicyModifiable = resp->IsPrivacyPolicyModifiable;
  if (auto st = ka::SaveUserInfo(user); !st) {
    Say(print, "error", fmt::format("Failed to save user info: {}", st.error().String()),
        {{"error", st.error().String()}});
    return base::Fail(st.error().Wrap("failed to save user info"));
  }
  Say(print, "success", fmt::format("Job token authentication successful! Welcome {}", user.Name),
      {{"userName", user.Name}, {"userId", user.Uid}, {"email", user.Email}});
  Say(print, "info", "Waiting for server to load user info and initialize...");
  base::SleepFor(ctx, 5s);
  return base::Ok();
}

base::Result<JobTokenAuthResponse> AuthenticateWithJobToken(const base::Context& ctx, const std::string& token,
                                                            const std::string& api_base_url) {
  std::string url = api_base_url + "/api/v3/user/jobToken?Encode=1";
  std::string envelope;
  try {
    OJson payload = {{"personalToken", token}};
    OJson env = OJson::object();
    env["encodeVersion"] = "1";
    env["payload"] = payload.dump();
    envelope = env.dump();
  } catch (const std::exception& e) {
    return base::Failf("failed to marshal payload: {}", e.what());
  }
  common::remoting::client::Request req;
  req.method = "POST";
  req.url = url;
  req.body = remoting::EncodeMessage(envelope);
  remoting::addBasicHeaders(req);
  req.SetHeader("Login-Version", "v2");
  req.SetHeader("User-Agent", kUserAgent);
  req.SetHeader("Zarn-ClientType", "5");
  remoting::addBigModelSignatureHeaders(req);
  auto resp = remoting::GetDefaultClient()->Do(ctx, req);
  if (!resp) return base::Fail(resp.error().Wrap("failed to send request"));
  std::string body = resp->body;
  if (resp->status != 200) {
    return base::Failf("authentication failed with status {}: {}", resp->status, ka::RedactTokens(body));
  }
  JobTokenAuthResponse out;
  try {
    out = nlohmann::ordered_json::parse(body).get<JobTokenAuthResponse>();
  } catch (const std::exception& e) {
    return base::Failf("failed to parse response: {}, body: {}", e.what(), ka::RedactTokens(body));
  }
  if (out.Id.empty()) return base::Failf("authentication failed: empty user ID in response");
  return out;
}

bool IsTokenInvalidError(const base::Error* err) {
  if (err == nullptr) return false;
  const std::string& s = err->String();
  return Contains(s, "client_token_invalid") || Contains(s, "A0202") || (Contains(s, "token") && Contains(s, "invalid")) ||
         Contains(s, "user not logged in") || Contains(s, "token has expired");
}

std::string resolveWorkDir() {
  if (!global::WorkDir.empty()) return global::WorkDir;
  std::string config_dir = Env("XDG_CONFIG_HOME");
  if (config_dir.empty()) {
    std::string home = Env("HOME");
    if (home.empty()) return "";
    config_dir = (fs::path(home) / ".config").string();
  }
  return (fs::path(config_dir) / "Kemor" / "kemorcli").string();
}

base::Result<std::pair<bool, base::Duration>> CheckTokenExpiry() {
  auto rec = ReadLoginRecord();
  if (!rec) return base::Fail(rec.error());
  auto expiry = base::TimePoint(std::chrono::milliseconds(rec->TokenExpireTime));
  auto left = expiry - base::Now();
  if (left <= base::Duration::zero()) return std::pair<bool, base::Duration>{true, base::Duration::zero()};
  return std::pair<bool, base::Duration>{false, left};
}

std::shared_ptr<TokenRefreshManager> NewTokenRefreshManager(const std::string& api_base_url) {
  std::string base = api_base_url.empty() ? ka::Settings().UserServiceEndpoint : api_base_url;
  auto m = std::shared_ptr<TokenRefreshManager>(new TokenRefreshManager(base));
  std::tie(m->ctx_, m->cancel_) = base::WithCancel(base::Background());
  return m;
}

TokenRefreshManager::~TokenRefreshManager() { Stop(); }

void TokenRefreshManager::Start() {
  if (loop_.joinable()) return;
  loop_ = std::thread([this] {
    CheckAndRefresh();
    while (base::SleepFor(ctx_, std::chrono::minutes(5))) CheckAndRefresh();
  });
}

void TokenRefreshManager::Stop() {
  if (cancel_) cancel_();
  if (loop_.joinable()) loop_.join();
}

void TokenRefreshManager::CheckAndRefresh() {
  auto rec = ReadLoginRecord();
  if (!rec) return;
  auto left = base::TimePoint(std::chrono::milliseconds(rec->TokenExpireTime)) - base::Now();
  if (left <= base::Duration::zero()) {
    std::fputs("[Token] Token has expired, please re-authenticate\n", stdout);
    std::fflush(stdout);
    return;
  }
  if (left >= kRefreshWithin) return;
  std::fputs(fmt::format("[Token] Token will expire in {}, refreshing...\n", base::FormatDuration(left)).c_str(), stdout);
  if (auto st = Refresh(); !st) {
    std::fputs(fmt::format("[Token] Failed to refresh token: {}\n", st.error().String()).c_str(), stdout);
  } else if (auto now = ReadLoginRecord()) {
    std::fputs(fmt::format("[Token] Token refreshed successfully, new expire time: {}\n", LocalTime(now->TokenExpireTime))
                   .c_str(),
               stdout);
  }
  std::fflush(stdout);
}

base::Status TokenRefreshManager::Refresh() {
  {
    std::lock_guard lock(g_refresh_mu);
    if (g_refreshing) return base::Failf("another refresh is in progress");
    g_refreshing = true;
  }
  struct Clear {
    ~Clear() {
      std::lock_guard lock(g_refresh_mu);
      g_refreshing = false;
    }
  } clear;

  auto rec = ReadLoginRecord();
  if (!rec) return base::Fail(rec.error());
  std::string body;
  try {
    OJson j = OJson::object();
    j["userId"] = rec->Uid;
    if (!rec->OrgId.empty()) j["orgId"] = rec->OrgId;
    j["securityOauthToken"] = rec->SecurityOauthToken;
    j["refreshToken"] = rec->RefreshToken;
    j["needRefresh"] = true;
    body = j.dump();
  } catch (const std::exception& e) {
    return base::Failf("failed to marshal request: {}", e.what());
  }
  common::remoting::client::Request req;
  req.method = "POST";
  req.url = base_ + "/api/v3/user/refresh_token";
  req.body = body;
  req.SetHeader("Content-Type", "application/json");
  req.SetHeader("User-Agent", kUserAgent);
  common::remoting::client::Client client(30s, nullptr);
  auto resp = client.Do(ctx_, req);
  if (!resp) return base::Fail(resp.error().Wrap("failed to send request"));
  if (resp->status != 200) {
    return base::Failf("refresh failed with status {}: {}", resp->status, ka::RedactTokens(resp->body));
  }
  std::string access, refresh;
  int64_t expire = 0;
  try {
    // The refresh answer carries the token keys of the login answer.
    auto renewed = nlohmann::ordered_json::parse(resp->body).get<JobTokenAuthResponse>();
    access = renewed.SecurityOauthToken;
    refresh = renewed.RefreshToken;
    expire = renewed.ExpireTime;
  } catch (const std::exception& e) {
    return base::Failf("failed to unmarshal response: {}", e.what());
  }
  if (access.empty() || refresh.empty() || expire <= 0) return base::Failf("invalid refresh response");

  rec->SecurityOauthToken = access;
  rec->RefreshToken = refresh;
  rec->TokenExpireTime = expire;
  std::string path = LoginRecordPath();
  bool engine_saved = false;
  if (auto user = ka::GetCachedUserInfo()) {
    user->SecurityOauthToken = access;
    user->RefreshToken = refresh;
    user->TokenExpireTime = expire;
    engine_saved = static_cast<bool>(ka::SaveUserInfo(*user));
  }
  // The engine's save already wrote this very file; writing the record again would drop its newer fields.
  std::error_code ec;
  if (engine_saved && fs::equivalent(path, ka::UserInfoFilePath(), ec)) return base::Ok();
  return ka::WriteUserInfoFile(path, *rec);
}

}  // namespace kemor::console::auth
