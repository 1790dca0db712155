// Temporary: replaced by the real packages (core/stable, core/telemetry, util) when they land.
#include "core/transport/standin_deps.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "global/global.h"

namespace kemor::core::transport::standin {
namespace {

// Elastic pool: idle workers are reused, a new worker starts when none is idle, idle workers leave after 30 s.
class Pool {
 public:
  void Submit(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(fn));
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    ++workers_;
    std::thread([this] { Work(); }).detach();
  }

 private:
  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --workers_;
          return;
        }
      }
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
  int workers_ = 0;
};

Pool& ThePool() {
  static Pool* p = new Pool();  // never destroyed: detached workers may outlive static destruction
  return *p;
}

}  // namespace

void GoSafe(const base::Context& ctx, std::function<void()> fn, const std::string& scene) {
  ThePool().Submit([ctx, fn = std::move(fn), scene] {
    try {
      fn();
    } catch (...) {
      common::logging::FromContext(ctx).Errorf("[{}] recovered from panic: {}", scene,
                                               errors::GetRecoverMessage(std::current_exception()));
    }
  });
}

void Report(const std::string& event, const std::string& requestId, const std::map<std::string, std::string>& data) {
  (void)event;
  (void)requestId;
  (void)data;
  common::logging::Warn("Reporter is not initialized, skipping report");
}

std::string GetZarnHomePath() {
  if (const char* h = std::getenv("KEMOR_HOME"); h != nullptr && *h != '\0') return h;
  if (!global::WorkDir.empty()) return global::WorkDir;
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec).string();
  if (!ec) {
    auto pos = exe.rfind("/bin/");
    if (pos != std::string::npos && pos > 0) return exe.substr(0, pos);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.kemor";
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  return std::string(xdg && *xdg ? xdg : "/tmp") + "/.kemor";
}

}  // namespace kemor::core::transport::standin
