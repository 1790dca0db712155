#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "auth/login_server.h"
#include "common/logging/logging.h"
#include "encrypt/encrypt.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "util/url_query.h"

namespace kemor::auth {
namespace lgdp = common::logging;

namespace {

constexpr auto kPollingTimeout = std::chrono::seconds(300);
constexpr size_t kPollingQueue = 10;

std::string TextMember(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

base::Result<PollDeviceTokenResult> PollDeviceToken(const base::Context& ctx,
                                                    const definition::V1PollDeviceTokenRequest& req) {
  std::string query = util::BuildParameter({{"codeChallengeMethod", req.CodeChallengeMethod},
                                            {"codeVerifier", req.CodeVerifier},
                                            {"nonce", req.Nonce}});
  auto built = remoting::BuildBigModelSignRequest("GET", "/api/v3/user/oauth2/deviceToken/poll?" + query);
  if (!built) {
    lgdp::Errorf("Failed to build HTTP request for nonce {}: {}", req.Nonce, built.error().String());
    return base::Fail(built.error().Wrap("failed to build request"));
  }
  auto resp = remoting::GetDefaultClient()->Do(ctx, *built);
  if (!resp) {
    lgdp::Errorf("Failed to send HTTP request for nonce {}: {}", req.Nonce, resp.error().String());
    return base::Fail(resp.error().Wrap("failed to send request"));
  }
  lgdp::Debugf("device token poll answered for nonce {}: status {}", req.Nonce, resp->status);
  PollDeviceTokenResult out;
  if (resp->status != 200) return out;
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || (j.contains("result") && !j["result"].is_object())) {
    lgdp::Errorf("Failed to unmarshal device token response for nonce {}: {}", req.Nonce, "not the expected object");
    return base::Fail("failed to unmarshal success response: not the expected object");
  }
  if (!j.contains("result")) return out;
  const auto& r = j["result"];
  if (auto s = r.find("isSuccessful"); s != r.end() && s->is_boolean()) out.isSuccessful = s->get<bool>();
  if (auto t = r.find("result"); t != r.end() && t->is_object()) {
    out.nonce = TextMember(*t, "nonce");
    out.token = TextMember(*t, "token");
    out.refreshToken = TextMember(*t, "refreshToken");
    out.expiresIn = TextMember(*t, "expiresIn");
    out.expiresAt = TextMember(*t, "expiresAt");
    out.userId = TextMember(*t, "userId");
    out.username = TextMember(*t, "username");
  }
  return out;
}

definition::LoginAuthCallbackParam ToLoginAuthCallbackParam(const PollDeviceTokenResult& t) {
  int64_t expire = 0;
  auto parse = [](const std::string& text, int64_t* v) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *v = n;
    return true;
  };
  if (!t.expiresIn.empty()) {
    int64_t seconds = 0;
    if (!parse(t.expiresIn, &seconds)) {
      lgdp::Warnf("Failed to parse ExpiresIn '{}' for nonce {}: not a number", t.expiresIn, t.nonce);
    } else {
      // expiresIn counts seconds; the login keeps Unix milliseconds
      expire = base::UnixMillis(base::Now()) + seconds * 1000;
    }
  } else {
    (void)parse(t.expiresAt, &expire);
  }
  std::string token_text = t.token + "\n" + t.refreshToken + "\n" + std::to_string(expire);
  nlohmann::ordered_json info = {{"uid", t.userId}, {"aid", t.userId}, {"orgId", ""}, {"name", t.username}};
  definition::LoginAuthCallbackParam out;
  out.Nonce = t.nonce;
  out.Auth = util::QueryEscape(encrypt::CustomEncryptV1(info.dump()));
  out.TokenString = util::QueryEscape(encrypt::CustomEncryptV1(token_text));
  return out;
}

struct DeviceTokenPollingManager::Impl {
  struct Request {
    int command = 0;  // 0 start, 1 stop
    std::optional<LoginRequestResult> login;
    std::shared_ptr<std::promise<bool>> answer;
  };
  struct Task {
    std::string nonce;
    base::TimePoint start;
    definition::V1PollDeviceTokenRequest poll;
    int attempts = 0;
    std::optional<base::TimePoint> last;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Request> queue;
  bool closed = false;
  std::optional<Task> current;
  std::thread::id worker_id;
  std::thread worker;

  void Run() {
    {
      std::lock_guard lock(mu);
      worker_id = std::this_thread::get_id();
    }
    lgdp::Info("Device token polling worker started");
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      std::optional<Request> req;
      {
        std::unique_lock lock(mu);
        cv.wait_until(lock, next_tick, [&] { return closed || !queue.empty(); });
        if (closed) break;
        if (!queue.empty()) {
          req = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (req) {
        Handle(*req);
        continue;
      }
      next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      Attempt();
    }
    lgdp::Info("Device token polling worker stopped (channel closed)");
  }

  void Handle(Request& req) {
    bool result = false;
    if (req.command == 0 && req.login) {
      std::lock_guard lock(mu);
      Task t;
      t.nonce = req.login->Nonce;
      t.start = base::Now();
      t.poll.Nonce = req.login->Nonce;
      t.poll.CodeVerifier = req.login->Verifier;
      t.poll.CodeChallengeMethod = req.login->ChallengeMethod;
      current = std::move(t);
      lgdp::Infof("Started device token polling for nonce: {}", req.login->Nonce);
      result = true;
    } else if (req.command == 1) {
      std::lock_guard lock(mu);
      if (current) {
        lgdp::Infof("Stopping device token polling for nonce: {}", current->nonce);
        current.reset();
        result = true;
      }
    } else {
      return;
    }
    if (req.answer) req.answer->set_value(result);
  }

  void Attempt() {
    Task t;
    {
      std::lock_guard lock(mu);
      if (!current) return;
      auto now = base::Now();
      if (now - current->start > kPollingTimeout) {
        lgdp::Warnf("Device token polling timeout after {}s for nonce: {} (attempted {} times)",
                    kPollingTimeout.count(), current->nonce, current->attempts);
        current.reset();
        return;
      }
      if (current->last && now - *current->last < std::chrono::seconds(1)) return;
      current->attempts++;
      current->last = now;
      t = *current;
    }
    auto r = PollDeviceToken(base::Background(), t.poll);
    if (!r) {
      lgdp::Warnf("Device token polling failed for nonce {} on attempt #{}: {}", t.nonce, t.attempts, r.error().String());
      return;
    }
    if (!r->isSuccessful) return;
    if (r->token.empty()) {
      lgdp::Warnf("Device token polling succeeded but token is empty for nonce: {}", t.nonce);
      return;
    }
    lgdp::Infof("Device token polling succeeded on attempt #{} for nonce: {}", t.attempts, t.nonce);
    PollDeviceTokenResult token = *r;
    if (token.nonce.empty()) token.nonce = t.nonce;
    auto cb = ToLoginAuthCallbackParam(token);
    auto server = AuthServer();
    base::Status st = server ? server->HandleAuthCallback(cb.Nonce, cb.Auth, cb.TokenString)
                             : base::Fail("auth server not initialized");
    if (!st) {
      lgdp::Errorf("Failed to handle auth callback from device token for nonce {}: {}", t.nonce, st.error().String());
      return;
    }
    lgdp::Infof("Device token polling completed successfully for nonce: {} after {} attempts", t.nonce, t.attempts);
    std::lock_guard lock(mu);
    if (current && current->nonce == t.nonce) current.reset();
  }

  bool Enqueue(Request r) {
    std::lock_guard lock(mu);
    if (queue.size() >= kPollingQueue) return false;
    queue.push_back(std::move(r));
    cv.notify_all();
    return true;
  }
};

DeviceTokenPollingManager::DeviceTokenPollingManager() : impl_(std::make_shared<Impl>()) {
  impl_->worker = std::thread([impl = impl_] { impl->Run(); });
}

DeviceTokenPollingManager::~DeviceTokenPollingManager() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
  }
  impl_->cv.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

void DeviceTokenPollingManager::StartPolling(const LoginRequestResult& request) {
  Impl::Request r;
  r.command = 0;
  r.login = request;
  if (!impl_->Enqueue(std::move(r))) {
    lgdp::Warnf("Failed to send start polling request for nonce: {} (channel full)", request.Nonce);
  }
}

bool DeviceTokenPollingManager::StopPolling() {
  {
    // a login the worker itself completes: waiting for the busy worker would only time out
    std::lock_guard lock(impl_->mu);
    if (std::this_thread::get_id() == impl_->worker_id) {
      if (!impl_->current) return false;
      lgdp::Infof("Stopping device token polling for nonce: {}", impl_->current->nonce);
      impl_->current.reset();
      return true;
    }
  }
  Impl::Request r;
  r.command = 1;
  r.answer = std::make_shared<std::promise<bool>>();
  auto answer = r.answer->get_future();
  if (!impl_->Enqueue(std::move(r))) {
    lgdp::Warn("Failed to send stop polling request (channel full)");
    return false;
  }
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    lgdp::Warn("Timeout waiting for stop polling response");
    return false;
  }
  return answer.get();
}

std::string DeviceTokenPollingManager::CurrentNonce() {
  std::lock_guard lock(impl_->mu);
  return impl_->current ? impl_->current->nonce : "";
}

DeviceTokenPollingManager& PollingManager() {
  static auto* m = [] {
    auto* created = new DeviceTokenPollingManager();
    SetStopPollingCallback([created] { return created->StopPolling(); });
    return created;
  }();
  return *m;
}

}  // namespace kemor::auth
