#include "common/logging/batch_writer.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace kemor::common::logging {
namespace {

// A burst of lines within this time becomes one write.
constexpr auto kBatchDelay = std::chrono::milliseconds(20);
// A batch this large is written at once.
constexpr size_t kUrgentBytes = 256u << 10;
// Past this, a caller writes the batch itself: memory stays bounded when the disk is slow.
constexpr size_t kMaxPendingBytes = 8u << 20;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Files a fatal signal handler may still write; a slot is taken while its file lives.
constexpr size_t kSignalSlots = 32;
std::array<std::atomic<BatchedFile*>, kSignalSlots> g_signalSlots{};
struct sigaction g_oldActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
std::terminate_handler g_oldTerminate = nullptr;

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  for (auto& slot : g_signalSlots) {
    if (BatchedFile* f = slot.load(std::memory_order_acquire)) f->WritePendingFromSignal();
  }
  // hand the signal to whoever had it before (the default ends the process)
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == sig) ::sigaction(sig, &g_oldActions[i], nullptr);
  }
  // a fault comes back when the instruction runs again, with its own details; a sent signal is sent again
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void OnTerminate() {
  FlushLogFiles();
  if (g_oldTerminate) g_oldTerminate();
  std::abort();
}

class Writer {
 public:
  static Writer& Get() {
    static auto* w = new Writer();  // never destroyed: files may log while the process exits
    return *w;
  }

  void Register(const std::shared_ptr<BatchedFile>& f) {
    std::lock_guard lock(mu_);
    files_.push_back(f);
    if (!started_) {
      started_ = true;
      InstallCrashHooks();
      std::thread([this] { Loop(); }).detach();
    }
  }

  // A file got its first queued line (or a large batch).
  void Schedule(bool urgent) {
    std::lock_guard lock(mu_);
    if (urgent ? urgent_ : scheduled_) return;
    scheduled_ = true;
    urgent_ = urgent_ || urgent;
    cv_.notify_one();
  }

  void FlushAll() {
    for (auto& f : Live()) f->WritePending();
  }

 private:
  std::vector<std::shared_ptr<BatchedFile>> Live() {
    std::vector<std::shared_ptr<BatchedFile>> live;
    std::lock_guard lock(mu_);
    std::erase_if(files_, [&](const std::weak_ptr<BatchedFile>& w) {
      auto f = w.lock();
      if (!f) return true;
      live.push_back(std::move(f));
      return false;
    });
    return live;
  }

  void Loop() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return scheduled_; });
        cv_.wait_for(lock, kBatchDelay, [&] { return urgent_; });
        scheduled_ = urgent_ = false;
      }
      FlushAll();
    }
  }

  static void InstallCrashHooks() {
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &sa, &g_oldActions[i]);
    g_oldTerminate = std::set_terminate(OnTerminate);
    std::atexit(FlushLogFiles);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool scheduled_ = false;
  bool urgent_ = false;
  std::vector<std::weak_ptr<BatchedFile>> files_;
  bool started_ = false;
};

}  // namespace

BatchedFile::BatchedFile(std::string filename, RotationOptions options) : file_(std::move(filename), options) {
  for (size_t i = 0; i < kSignalSlots; ++i) {
    BatchedFile* none = nullptr;
    if (g_signalSlots[i].compare_exchange_strong(none, this)) {
      slot_ = static_cast<int>(i);
      break;
    }
  }
}

std::shared_ptr<BatchedFile> BatchedFile::Open(std::string filename, RotationOptions options) {
  std::shared_ptr<BatchedFile> f(new BatchedFile(std::move(filename), options));
  Writer::Get().Register(f);
  return f;
}

BatchedFile::~BatchedFile() {
  if (slot_ >= 0) g_signalSlots[static_cast<size_t>(slot_)].store(nullptr, std::memory_order_release);
  WritePending();
}

void BatchedFile::Append(std::string_view lines) {
  std::call_once(opened_, [this] {
    if (auto st = file_.Open(); !st) std::fprintf(stderr, "log write error: %s\n", st.error().what());
  });
  bool first = false;
  size_t size = 0;
  {
    std::lock_guard lock(pendMu_);
    first = pending_.empty();
    pending_.append(lines);
    size = pending_.size();
  }
  if (size >= kMaxPendingBytes) {
    WritePending();
  } else if (first || size >= kUrgentBytes) {
    Writer::Get().Schedule(size >= kUrgentBytes);
  }
}

void BatchedFile::WritePending() {
  std::lock_guard w(writeMu_);
  std::string batch = std::move(spare_);
  batch.clear();
  {
    std::lock_guard lock(pendMu_);
    batch.swap(pending_);
  }
  if (batch.empty()) return;
  if (auto st = file_.WriteLines(batch); !st) std::fprintf(stderr, "log write error: %s\n", st.error().what());
  spare_ = std::move(batch);
}

void BatchedFile::WritePendingFromSignal() {
  int fd = file_.SignalFd();
  if (fd < 0 || !pendMu_.try_lock()) return;
  const char* p = pending_.data();
  size_t left = pending_.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  pending_.clear();
  pendMu_.unlock();
}

void FlushLogFiles() { Writer::Get().FlushAll(); }

}  // namespace kemor::common::logging
