#include "core/transport/comm_server.h"

#include <algorithm>

#include <condition_variable>
#include <mutex>

#include "base/chan.h"
#include "base/wait_group.h"

#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/errors/errors.h"
#include "core/trace/trace.h"
#include "core/stable/stable.h"

namespace kemor::core::transport {

bool shouldSkipLogging(const std::string& method, base::Duration roundTrip) {
  static const char* ignoredMethods[] = {"chat/answer", "textDocument/editPredictAction", "session/update"};
  if (roundTrip > std::chrono::milliseconds(5)) return false;
  return std::any_of(std::begin(ignoredMethods), std::end(ignoredMethods), [&](const char* m) { return method == m; });
}


namespace logging = common::logging;

std::shared_ptr<Client> NewIPCClient() { return std::make_shared<Client>(ConnectionTypeIPC); }
std::shared_ptr<Client> NewStdioClient() { return std::make_shared<Client>(ConnectionTypeStdio); }

void DeliverGuarded(const std::shared_ptr<Handler>& handler, const base::Context& ctx, WireRequest request) {
  if (!handler) return;
  try {
    (void)handler->Deliver(ctx, std::move(request));
  } catch (...) {
    stable::RecoverThenReport(ctx, stable::SceneSystem, std::current_exception(), {});
  }
}

base::Status GatedHandler::Deliver(const base::Context& ctx, WireRequest request) {
  if (!inner_->AnswersAtOnce(request.Method)) {
    if (auto r = opened_.Recv(ctx); !r && !r.error().Is(base::ErrClosed)) {
      return base::Fail(ctx.Err().value_or(base::ErrCanceled));
    }
  }
  return inner_->Deliver(ctx, std::move(request));
}

// ---- idle timer ------------------------------------------------------------------------------------

struct IdleTimer::State {
  std::mutex mu;
  std::shared_ptr<base::Timer> timer;
  uint64_t generation = 0;
  bool running = false;
  std::function<void()> onFire;
};

IdleTimer::IdleTimer(base::Duration period, std::function<void()> onFire) : state_(std::make_shared<State>()) {
  state_->onFire = std::move(onFire);
  Reset(period);
}

IdleTimer::~IdleTimer() { Stop(); }

bool IdleTimer::Stop() {
  std::lock_guard lock(state_->mu);
  bool was = state_->running;
  state_->running = false;
  ++state_->generation;
  if (state_->timer) state_->timer->Stop();
  state_->timer.reset();
  return was;
}

void IdleTimer::Reset(base::Duration d) {
  std::lock_guard lock(state_->mu);
  if (state_->timer) state_->timer->Stop();
  uint64_t gen = ++state_->generation;
  state_->running = true;
  std::weak_ptr<State> weak = state_;
  state_->timer = base::GetClock().AfterFunc(d, [weak, gen] {
    auto s = weak.lock();
    if (!s) return;
    std::function<void()> fn;
    {
      std::lock_guard lock(s->mu);
      if (s->generation != gen || !s->running) return;
      s->running = false;
      fn = s->onFire;
    }
    // the clock's timer thread must not block: run the owner's reaction as a task
    if (fn) stable::GoSafe(base::Background(), fn, stable::SceneSystem);
  });
}

bool IdleTimer::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

// ---- process-wide servers --------------------------------------------------------------------------

namespace {
std::mutex g_inst_mu;
// Never destroyed: connection tasks still finishing while the process exits may read them.
ClientRegistryPtr& WsSlot() {
  static auto* p = new ClientRegistryPtr();
  return *p;
}
ClientRegistryPtr& ManagerSlot() {
  static auto* p = new ClientRegistryPtr();
  return *p;
}
const base::ContextKey<ClientPtr> kClientKey{"client"};
}  // namespace

ClientRegistryPtr WsInst() {
  std::lock_guard lock(g_inst_mu);
  return WsSlot();
}
ClientRegistryPtr ManagerInst() {
  std::lock_guard lock(g_inst_mu);
  return ManagerSlot();
}
void SetWsInst(ClientRegistryPtr server) {
  std::lock_guard lock(g_inst_mu);
  WsSlot() = std::move(server);
}
void SetManagerInst(ClientRegistryPtr manager) {
  std::lock_guard lock(g_inst_mu);
  ManagerSlot() = manager;
  WsSlot() = std::move(manager);
}

base::Context WithClient(const base::Context& ctx, ClientPtr client) { return base::WithValue(ctx, kClientKey, std::move(client)); }

ClientPtr GetClient(const base::Context& ctx) {
  const ClientPtr* c = ctx.Value(kClientKey);
  return c ? *c : nullptr;
}

// ---- engine-to-client calls ------------------------------------------------------------------------

namespace {

const base::Error ErrNoServer = base::Error::Sentinel("no engine-to-client server");

base::Error Internal(const char* message) { return AsError(Error{CodeInternalError, message, std::nullopt}); }

// The context's client, else the registry's default one.
base::Result<ClientPtr> ContextClient(const base::Context& ctx) {
  if (auto c = GetClient(ctx)) return c;
  auto server = WsInst();
  if (!server) return base::Fail(ErrNoServer);
  if (auto c = server->DefaultClient()) return c;
  return base::Fail(Internal("no client found in context"));
}

base::Result<std::shared_ptr<Peer>> PeerOf(const ClientPtr& client, const char* missing) {
  if (!client || !client->GetPeer()) return base::Fail(Internal(missing));
  return client->GetPeer();
}

struct CallState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ctxDone = false;
  bool timedOut = false;
  base::Status status;
  std::string result;
};

base::Status RunRequest(const base::Context& ctx, const std::string& method, const RawMessage& param, std::string* result,
                        base::Duration timeout, bool withTimeout) {
  auto log = logging::FromContext(ctx);
  auto client = ContextClient(ctx);
  if (!client && client.error().Is(ErrNoServer)) return base::Fail(client.error());
  auto st = std::make_shared<CallState>();
  stable::GoSafe(
      ctx,
      [st, client, ctx, method, param, timeout, withTimeout, wantResult = result != nullptr, log] {
        std::string privateResult;
        base::Status s;
        try {
          auto peer = client ? PeerOf(*client, "client not found in any server") : base::Fail(client.error());
          if (peer) {
            s = (*peer)->Request(ctx, method, param, wantResult ? &privateResult : nullptr, withTimeout ? timeout : base::Duration(0));
          } else {
            s = base::Fail(peer.error());
          }
        } catch (...) {
          s = base::Failf("Recovered from panic: {}", errors::GetRecoverMessage(std::current_exception()));
          log.Errorf("Recovered from panic: {}", s.error().String());
        }
        if (!s && withTimeout) log.Errorf("send request {} failed: {}", method, s.error().String());
        std::lock_guard lock(st->mu);
        st->done = true;
        st->status = std::move(s);
        st->result = std::move(privateResult);
        st->cv.notify_all();
      },
      stable::SceneSystem);

  auto stop = ctx.OnDone([st] {
    std::lock_guard lock(st->mu);
    st->ctxDone = true;
    st->cv.notify_all();
  });
  std::shared_ptr<base::Timer> timer;
  if (withTimeout) {
    timer = base::GetClock().AfterFunc(timeout, [st] {
      std::lock_guard lock(st->mu);
      st->timedOut = true;
      st->cv.notify_all();
    });
  }
  std::unique_lock lock(st->mu);
  st->cv.wait(lock, [&] { return st->done || st->ctxDone || st->timedOut; });
  if (timer) timer->Stop();
  if (st->done) {
    // the call's own deadline is the same limit: report it as the time-out it is
    if (!st->status && withTimeout && st->status.error().Is(base::ErrDeadlineExceeded)) return base::Fail(base::ErrTimeout);
    if (!st->status) {
      log.Errorf("Failed to call {}: , error: {}", method, st->status.error().String());
      return st->status;
    }
    if (result) *result = std::move(st->result);
    return base::Ok();
  }
  if (st->ctxDone) {
    log.Warn("Upstream task is cancelled, cancel request");
    return base::Fail(ctx.Err().value_or(base::ErrCanceled));
  }
  return base::Fail(base::ErrTimeout);
}

}  // namespace

base::Status SendRequest(const base::Context& ctx, const std::string& method, const RawMessage& param, std::string* result) {
  return RunRequest(ctx, method, param, result, base::Duration(0), false);
}

base::Status SendRequestWithTimeout(const base::Context& ctx, const std::string& method, const RawMessage& param,
                                    std::string* result, base::Duration timeout) {
  return RunRequest(ctx, method, param, result, timeout, true);
}

base::Status SendNotification(const base::Context& ctx, const std::string& method, const RawMessage& param) {
  auto client = ContextClient(ctx);
  if (!client) return base::Fail(client.error());
  return SendNotificationToClient(ctx, *client, method, param);
}

base::Status SendNotificationToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                      const RawMessage& param) {
  auto peer = PeerOf(client, "client not found in any server");
  if (!peer) return base::Fail(peer.error());
  return (*peer)->Notify(ctx, method, param);
}

base::Status ReplyToClient(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                           const std::optional<Error>& err) {
  auto client = ContextClient(ctx);
  if (!client) return base::Fail(client.error());
  auto peer = PeerOf(*client, "client not found in context");
  if (!peer) return base::Fail(peer.error());
  return (*peer)->Reply(ctx, request, result, err);
}

void SendBroadcastWithTimeout(const base::Context& ctx, const std::string& method, const RawMessage& param) {
  stable::GoSafe(
      ctx,
      [ctx, method, param] {
        logging::FromContext(ctx).Debugf("Broadcasting to socket [{}]", method);
        auto server = WsInst();
        if (!server) return;
        if (method == "auth/report") {
          server->BroadcastWithNotify(ctx, method, param);
        } else {
          server->BroadcastClient(ctx, method, param);
        }
      },
      stable::SceneSystem);
}

void SendBroadcast(const base::Context& ctx, const std::string& method, const RawMessage& param) {
  stable::GoSafe(
      ctx,
      [ctx, method, param] {
        logging::FromContext(ctx).Debugf("Broadcasting to socket [{}]", method);
        if (auto server = WsInst()) server->BroadcastWithNotify(ctx, method, param);
      },
      stable::SceneSystem);
}

base::Context CopyContext(const base::Context& ctx) {
  base::Context out = base::Background();
  if (auto c = GetClient(ctx)) out = WithClient(out, c);
  out = logging::WithLogger(out, logging::FromContext(ctx));
  return trace::WithTraceId(out, trace::GetTraceId(ctx).first);
}

base::Context CopyContextForAsync(const base::Context& ctx) {
  std::string traceId = trace::NewSubTraceIdFromContext(ctx);
  base::Context out = base::Background();
  if (auto c = GetClient(ctx)) out = WithClient(out, c);
  out = trace::WithTraceId(out, traceId);
  return logging::WithLogger(out, logging::Default().With({{"traceId", nlohmann::json(traceId).dump()}}));
}

// ---- notifiers -------------------------------------------------------------------------------------

namespace {

class DefaultNotifier : public Notifier {
 public:
  base::Status CloseAndWait() override { return base::Ok(); }
  base::Status SendNotification(const base::Context& ctx, const std::string& method, const RawMessage& param) override {
    return transport::SendNotification(ctx, method, param);
  }
};

class SequentialNotifier : public Notifier, public std::enable_shared_from_this<SequentialNotifier> {
 public:
  explicit SequentialNotifier(size_t capacity) : queue_(capacity) {}

  void StartTask() {
    done_.Add();
    stable::GoSafe(base::Background(), [self = shared_from_this()] { self->Loop(); }, stable::SceneSystem);
  }

  base::Status SendNotification(const base::Context& ctx, const std::string& method, const RawMessage& param) override {
    // blocks while the queue is full; dropped once closed
    (void)queue_.Send(Entry{CopyContext(ctx), method, param});
    return base::Ok();
  }

  base::Status CloseAndWait() override {
    queue_.Close();
    done_.Wait();
    return base::Ok();
  }

 private:
  struct Entry {
    base::Context ctx;
    std::string method;
    RawMessage param;
  };

  void Loop() {
    while (auto e = queue_.Recv()) {
      try {
        base::Status st = transport::SendNotification(e->ctx, e->method, e->param);
        if (!st) logging::FromContext(e->ctx).Errorf("Failed to send {} notification: {}", e->method, st.error().String());
      } catch (...) {
        logging::FromContext(e->ctx).Errorf("SequentialNotifier recovered from panic: {}",
                                            errors::GetRecoverMessage(std::current_exception()));
      }
    }
    done_.Done();
  }

  base::Chan<Entry> queue_;
  base::WaitGroup done_;
};

}  // namespace

std::shared_ptr<Notifier> NewDefaultNotifier() { return std::make_shared<DefaultNotifier>(); }

std::shared_ptr<Notifier> NewSequentialNotifier(int size) {
  auto n = std::make_shared<SequentialNotifier>(size <= 0 ? 1 : static_cast<size_t>(size));
  n->StartTask();
  return n;
}

void RegisterConfigBroadcastListener() {
  auto store = config::UserConfig();
  if (!store) {
    logging::Error("UserConfig is nil");
    return;
  }
  std::weak_ptr<config::UserConfigManager> weak = store;
  auto st = store->RegisterCallback("config_broadcast", [weak]() -> base::Status {
    auto s = weak.lock();
    if (!s) return base::Ok();
    std::string record = config::ConfigToJson(s->GetConfig()).dump();
    stable::GoSafe(base::Background(), [record] { SendBroadcastWithTimeout(base::Background(), "config/changeGlobal", record); },
                    stable::SceneSystem);
    return base::Ok();
  });
  if (!st) logging::Errorf("Failed to register config listener: {}", st.error().String());
}

}  // namespace kemor::core::transport
