#include "profiler-kit/runtime/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace kemor::profiler_kit::runtime {
namespace {

constexpr size_t kTraceFlushBytes = 64 * 1024;

struct TraceState {
  std::atomic<bool> active{false};
  std::mutex mu;
  crypto::WriteCloser* out = nullptr;
  std::string pending;
  uint64_t nextId = 0;
  std::atomic<uint64_t> events{0};
  std::optional<base::Error> writeError;
};

TraceState& Trace() {
  static auto* t = new TraceState();
  return *t;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes what is pending (the caller holds mu).
void FlushLocked(TraceState& t) {
  if (t.pending.empty() || t.out == nullptr) return;
  if (auto n = t.out->Write(t.pending); !n && !t.writeError) t.writeError = n.error();
  t.pending.clear();
}

std::string JsonText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

base::Status StartTrace(crypto::WriteCloser* w) {
  auto& t = Trace();
  std::lock_guard lock(t.mu);
  if (t.active.load()) return base::Fail("tracing is already enabled");
  t.out = w;
  t.pending = "kemor-trace 1\n";
  t.nextId = 0;
  t.events = 0;
  t.writeError.reset();
  t.active.store(true, std::memory_order_release);
  return base::Ok();
}

base::Status StopTrace() {
  auto& t = Trace();
  std::lock_guard lock(t.mu);
  if (!t.active.load()) return base::Fail("tracing is not enabled");
  t.active.store(false, std::memory_order_release);
  FlushLocked(t);
  t.out = nullptr;
  if (t.writeError) return base::Fail(*std::exchange(t.writeError, std::nullopt));
  return base::Ok();
}

uint64_t TraceTaskStart(std::string_view scene) {
  auto& t = Trace();
  if (!t.active.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(t.mu);
  if (!t.active.load()) return 0;
  const uint64_t id = ++t.nextId;
  t.events.fetch_add(1);
  t.pending += fmt::format(R"({{"ts":{},"ev":"start","id":{},"tid":{},"scene":"{}"}})", NowNanos(), id,
                           static_cast<long>(::syscall(SYS_gettid)), JsonText(scene));
  t.pending.push_back('\n');
  if (t.pending.size() >= kTraceFlushBytes) FlushLocked(t);
  return id;
}

void TraceTaskEnd(uint64_t id) {
  if (id == 0) return;
  auto& t = Trace();
  if (!t.active.load(std::memory_order_acquire)) return;
  std::lock_guard lock(t.mu);
  if (!t.active.load()) return;
  t.events.fetch_add(1);
  t.pending += fmt::format(R"({{"ts":{},"ev":"end","id":{},"tid":{}}})", NowNanos(), id, static_cast<long>(::syscall(SYS_gettid)));
  t.pending.push_back('\n');
  if (t.pending.size() >= kTraceFlushBytes) FlushLocked(t);
}

uint64_t TraceEvents() { return Trace().events.load(); }

}  // namespace kemor::profiler_kit::runtime
