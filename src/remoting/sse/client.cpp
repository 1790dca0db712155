#include "remoting/sse/client.h"

#include <cstdint>
#include <cstring>


#include "base/wait_group.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "remoting/clients.h"
#include "remoting/status_text.h"

namespace kemor::remoting::sse {
namespace lg = common::logging;

namespace {

// The engine's logger behind the client's small logger interface.
class LoggingAdapter final : public Logger {
 public:
  explicit LoggingAdapter(lg::Logger l) : l_(std::move(l)) {}
  void Debugf(const std::string& line) override { l_.Debug(line); }
  void Warnf(const std::string& line) override { l_.Warn(line); }

 private:
  lg::Logger l_;
};

// The five block terminators; at one position at most one can start.
size_t TerminatorAt(const std::string& b, size_t i) {
  size_t n = b.size() - i;
  const char* p = b.data() + i;
  if (p[0] == '\r') {
    if (n >= 4 && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') return 4;
    if (n >= 3 && p[1] == '\n' && p[2] == '\n') return 3;
    if (n >= 2 && p[1] == '\r') return 2;
  } else if (p[0] == '\n') {
    if (n >= 3 && p[1] == '\r' && p[2] == '\n') return 3;
    if (n >= 2 && p[1] == '\n') return 2;
  }
  return 0;
}

// The first '\r' or '\n' at or after i (b.size() when none), eight bytes at a time.
size_t NextLineEnd(std::string_view b, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto hasByte = [](uint64_t w, unsigned char c) {
    const uint64_t v = w ^ (kOnes * c);
    return ((v - kOnes) & ~v & kHigh) != 0;
  };
  const char* p = b.data();
  const size_t n = b.size();
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (hasByte(w, '\r') || hasByte(w, '\n')) break;
  }
  while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
  return i;
}

std::string FieldValue(std::string_view line, size_t prefix) {
  std::string_view v = line.substr(prefix);
  if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
  return std::string(v);
}

// What the reader task and the timers hand to the subscription loop. The loop waits on the close
// channel with a context that `wake` cancels, so news from here ends that wait too.
struct LoopState {
  std::mutex mu;
  std::condition_variable cv;  // the reader waits here for its slot
  std::optional<Event> pending;
  bool reader_done = false;
  std::optional<base::Error> reader_err;
  bool silence = false;
  bool overall = false;
  bool abandoned = false;
  uint64_t silence_gen = 0;
  base::CancelFunc wake;  // set while the loop waits

  // Requires mu.
  void Notify() {
    cv.notify_all();
    if (wake) wake();
  }
  bool HasNews() const { return pending || reader_done || silence || overall; }
};

// A value taken from the close channel as the subscription's result.
base::Status CloseResult(const std::optional<base::Error>& v) {
  return v ? base::Status(base::Fail(*v)) : base::Status(base::Ok());
}

}  // namespace

// ---- errors -----------------------------------------------------------------------

base::Error NewSseTimeoutErr() { return base::Error::WithPayload(SseTimeoutErr{}, "timeout"); }
bool IsSseTimeoutErr(const base::Error& e) { return e.As<SseTimeoutErr>() != nullptr; }

// ---- block reader -----------------------------------------------------------------------------------

EventStreamReader::EventStreamReader(ByteSource source, size_t max_block) : source_(std::move(source)), max_(max_block) {}

bool EventStreamReader::Fill() {
  if (eof_ || err_) return false;
  if (off_ > 0) {
    buf_.erase(0, off_);
    off_ = 0;
  }
  // The buffer starts at 4 KiB and grows with the block, never past the largest block.
  size_t want = std::min(std::max<size_t>(4096, buf_.size()), max_ - buf_.size());
  if (want == 0) return false;
  size_t old = buf_.size();
  buf_.resize(old + want);
  auto r = source_(buf_.data() + old, want);
  if (!r) {
    buf_.resize(old);
    err_ = r.error();
    return false;
  }
  buf_.resize(old + *r);
  if (*r == 0) eof_ = true;
  return *r > 0;
}

base::Result<std::optional<std::string>> EventStreamReader::ReadEvent() {
  size_t scan = off_;
  while (true) {
    for (size_t i = NextLineEnd(buf_, scan); i < buf_.size(); i = NextLineEnd(buf_, i + 1)) {
      if (size_t t = TerminatorAt(buf_, i); t > 0) {
        std::string block = buf_.substr(off_, i - off_);
        off_ = i + t;
        return std::optional<std::string>(std::move(block));
      }
    }
    if (buf_.size() - off_ >= max_) return base::Failf("bufio.Scanner: token too long");
    size_t seen = buf_.size() - off_;
    if (!Fill()) {
      if (err_) return base::Fail(*err_);
      if (off_ < buf_.size()) {
        std::string block = buf_.substr(off_);
        off_ = buf_.size();
        return std::optional<std::string>(std::move(block));
      }
      return std::optional<std::string>();
    }
    // Fill moved the unread bytes to the front; a terminator may straddle the old end.
    scan = seen > 3 ? seen - 3 : 0;
  }
}

base::Result<Event> ProcessEvent(std::string_view block) {
  if (block.empty()) return base::Failf("event message was empty");
  Event e;
  // One allocation for the data, however many lines carry it.
  e.Data.reserve(block.size());
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = NextLineEnd(block, start);
    if (end == block.size()) end = std::string_view::npos;
    std::string_view line = block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) {
      if (line.rfind("id:", 0) == 0) {
        e.ID = FieldValue(line, 3);
      } else if (line.rfind("data:", 0) == 0) {
        // appended in place: a data line may be a whole large block
        std::string_view v = line.substr(5);
        if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        e.Data.append(v);
        e.Data.push_back('\n');
      } else if (line == "data") {
        e.Data += "\n";
      } else if (line.rfind("event:", 0) == 0) {
        e.Event = FieldValue(line, 6);
      } else if (line.rfind("retry:", 0) == 0) {
        e.Retry = FieldValue(line, 6);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!e.Data.empty() && e.Data.back() == '\n') e.Data.pop_back();
  return e;
}

// ---- client -----------------------------------------------------------------------------------------

Client::Client(std::shared_ptr<common::remoting::client::Client> connection, std::map<std::string, std::string> headers,
               const std::vector<Option>& options)
    : Headers(std::move(headers)), Connection(std::move(connection)) {
  if (!Connection) Connection = GetDefaultClient();
  for (const auto& o : options) o(*this);
}

std::string Client::LastEventID() const {
  std::lock_guard lock(id_mu_);
  return last_event_id_;
}

base::Result<StreamResponse> Client::Request(const base::Context& ctx, HttpRequest req) {
  std::string id = LastEventID();
  if (!id.empty()) req.SetHeader("Last-Event-Id", id);
  req.SetHeader("Cache-Control", "no-cache");
  req.SetHeader("Accept", "text/event-stream");
  req.SetHeader("Connection", "keep-alive");
  for (const auto& [k, v] : Headers) req.SetHeader(k, v);
  return OpenStream(ctx, *Connection, req);
}

base::Status Client::SubscribeWithContext(const base::Context& ctx, base::Duration timeout, const HttpRequest& req,
                                          const Handler& handler, const TimeoutHandler& timeoutHandler,
                                          std::optional<CloseChan> closeChan) {
  std::shared_ptr<Logger> log = logger ? logger : std::make_shared<LoggingAdapter>(lg::FromContext(ctx));
  auto t0 = std::chrono::steady_clock::now();
  auto sent = Request(ctx, req);
  log->Debugf(fmt::format("subscribe sse time: {:f}s", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()));
  if (!sent) {
    log->Warnf(fmt::format("subscribe sse requesting error, this may be caused by network condition: {}", sent.error().String()));
    return base::Fail(sent.error());
  }
  HttpResponse resp{sent->status, sent->headers};
  auto body = sent->body;
  if (responseValidator) {
    if (auto err = responseValidator(*this, resp)) {
      body->Close();
      return base::Fail(*err);
    }
  } else if (resp.status != 200) {
    std::string text = body->ReadAll();
    log->Warnf(fmt::format("subscribe sse error. status code: {}, body: {}", resp.status, text));
    body->Close();
    return base::Failf("could not connect to stream: {}", ReasonPhrase(resp.status));
  }

  auto st = std::make_shared<LoopState>();
  CloseChan close = closeChan.value_or(CloseChan(1));

  // Reader task: one block ahead of the handler at most.
  auto reader_exit = std::make_shared<base::WaitGroup>();
  reader_exit->Add();
  core::stable::GoSafe(ctx, [this, st, body, max = maxBufferSize, reader_exit] {
    struct Exit {
      base::WaitGroup& wg;
      ~Exit() { wg.Done(); }
    } exit_guard{*reader_exit};
    EventStreamReader r(body->Source(), max);
    auto finish = [&](std::optional<base::Error> err) {
      std::lock_guard lock(st->mu);
      st->reader_done = true;
      st->reader_err = std::move(err);
      st->Notify();
    };
    while (true) {
      auto block = r.ReadEvent();
      if (!block) {
        if (disconnectcb_) {
          Connected = false;
          disconnectcb_(*this);
        }
        finish(block.error());
        return;
      }
      if (!block->has_value()) {
        finish(std::nullopt);
        return;
      }
      if (!Connected && connectedcb_) {
        Connected = true;
        connectedcb_(*this);
      }
      auto ev = ProcessEvent(**block);
      if (!ev) continue;
      {
        std::lock_guard lock(id_mu_);
        if (!ev->ID.empty()) last_event_id_ = ev->ID;
        else ev->ID = last_event_id_;
      }
      if (ev->ID.empty() && ev->Data.empty() && ev->Event.empty() && ev->Retry.empty()) continue;
      std::unique_lock lock(st->mu);
      st->cv.wait(lock, [&] { return !st->pending || st->abandoned; });
      if (st->abandoned) return;
      st->pending = std::move(*ev);
      st->Notify();
      st->cv.wait(lock, [&] { return !st->pending || st->abandoned; });
      if (st->abandoned) return;
    }
  }, core::stable::SceneSystem);

  std::shared_ptr<base::Timer> silence_timer, overall_timer;
  auto arm_silence = [&] {
    if (silence_timer) silence_timer->Stop();
    uint64_t gen;
    {
      std::lock_guard lock(st->mu);
      gen = ++st->silence_gen;
      st->silence = false;
    }
    std::weak_ptr<LoopState> weak = st;
    silence_timer = base::GetClock().AfterFunc(periodTimeout, [weak, gen] {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mu);
        if (s->silence_gen == gen) {
          s->silence = true;
          s->Notify();
        }
      }
    });
  };
  auto stop_silence = [&] {
    if (silence_timer) silence_timer->Stop();
    std::lock_guard lock(st->mu);
    ++st->silence_gen;
  };
  auto end = [&](base::Status result) {
    stop_silence();
    if (overall_timer) overall_timer->Stop();
    body->Close();
    {
      std::lock_guard lock(st->mu);
      st->abandoned = true;
      st->cv.notify_all();
    }
    reader_exit->Wait();
    return result;
  };
  // A value waiting on the close channel; a closed channel ends the subscription with success.
  auto take_close = [&]() -> std::optional<base::Status> {
    if (auto v = close.TryRecv()) return CloseResult(*v);
    if (close.Closed()) return base::Status(base::Ok());
    return std::nullopt;
  };
  // Waits for a close value or for news from the reader or the timers (then nullopt).
  auto wait_for_input = [&]() -> std::optional<base::Status> {
    auto [wait_ctx, cancel] = base::WithCancel(base::Background());
    {
      std::lock_guard lock(st->mu);
      if (st->HasNews()) {
        cancel();
        return std::nullopt;
      }
      st->wake = cancel;
    }
    auto v = close.Recv(wait_ctx);
    {
      std::lock_guard lock(st->mu);
      st->wake = nullptr;
    }
    cancel();
    if (v) return CloseResult(*v);
    if (v.error().Is(base::ErrClosed)) return base::Status(base::Ok());
    return std::nullopt;
  };

  if (timeout > base::Duration::zero()) {
    std::weak_ptr<LoopState> weak = st;
    overall_timer = base::GetClock().AfterFunc(timeout, [weak] {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mu);
        s->overall = true;
        s->Notify();
      }
    });
  }
  arm_silence();

  while (true) {
    if (auto c = take_close()) return end(std::move(*c));
    if (auto c = wait_for_input()) return end(std::move(*c));
    std::unique_lock lock(st->mu);
    if (st->pending) {
      Event ev = std::move(*st->pending);
      st->pending.reset();
      st->cv.notify_all();
      lock.unlock();
      arm_silence();
      handler(req, resp, ev, close);
      if (auto c = take_close()) return end(std::move(*c));
      continue;
    }
    if (st->reader_done) {
      auto err = st->reader_err;
      lock.unlock();
      return end(err ? base::Status(base::Fail(*err)) : base::Status(base::Ok()));
    }
    if (st->overall) {
      lock.unlock();
      stop_silence();
      if (timeoutHandler) timeoutHandler(req, resp);
      return end(base::Fail(NewSseTimeoutErr()));
    }
    if (st->silence) {
      st->silence = false;
      lock.unlock();
      log->Warnf(fmt::format("sse not responding for {} seconds, enter force finish, this maybe abnormal",
                             std::chrono::duration_cast<std::chrono::seconds>(periodTimeout).count()));
      handler(req, resp, Event{"", "forceFinish", "finish", ""}, close);
    }
  }
}

base::Status Client::Subscribe(const HttpRequest& req, base::Duration timeout, const std::function<void(const Event&)>& handler,
                               const std::function<void()>& timeoutHandler) {
  return SubscribeWithContext(
      base::Background(), timeout, req, [&](const HttpRequest&, const HttpResponse&, const Event& e, CloseChan&) { handler(e); },
      [&](const HttpRequest&, const HttpResponse&) {
        if (timeoutHandler) timeoutHandler();
      });
}

Option WithPeriodTimeout(base::Duration d) {
  return [d](Client& c) { c.periodTimeout = d; };
}

std::unique_ptr<Client> NewClient(std::shared_ptr<common::remoting::client::Client> connection,
                                  std::map<std::string, std::string> headers, const std::vector<Option>& options) {
  return std::make_unique<Client>(std::move(connection), std::move(headers), options);
}
std::unique_ptr<Client> NewSseChatClient(std::map<std::string, std::string> h, const std::vector<Option>& o) {
  return NewClient(GetChatClient(), std::move(h), o);
}
std::unique_ptr<Client> NewSseAgentChatClient(std::map<std::string, std::string> h, const std::vector<Option>& o) {
  return NewClient(GetAgentChatClient(), std::move(h), o);
}
std::unique_ptr<Client> NewSseCompletionClient(std::map<std::string, std::string> h, const std::vector<Option>& o) {
  return NewClient(GetCompletionClient(), std::move(h), o);
}
std::unique_ptr<Client> NewSseRemoteAgentClient(std::map<std::string, std::string> h, const std::vector<Option>& o) {
  return NewClient(GetRemoteAgentSSEClient(), std::move(h), o);
}
std::unique_ptr<Client> NewSseWikiClient(std::map<std::string, std::string> h, const std::vector<Option>& o) {
  return NewClient(GetWikiClient(), std::move(h), o);
}
std::unique_ptr<Client> NewSseNesClient(std::map<std::string, std::string> h, const std::vector<Option>& o) {
  return NewClient(GetNesClient(), std::move(h), o);
}

}  // namespace kemor::remoting::sse
