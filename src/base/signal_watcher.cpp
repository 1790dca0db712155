#include "base/signal_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kemor::base {

SignalWatcher::SignalWatcher(const sigset_t& set, std::function<bool(int)> fn) : fn_(std::move(fn)) {
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the thread below
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::jthread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(stopFd_, &one, sizeof(one));
  thread_.join();
  ::close(signalFd_);
  ::close(stopFd_);
}

void SignalWatcher::Raise(int sig) { ::pthread_kill(thread_.native_handle(), sig); }

void SignalWatcher::Run() {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    signalfd_siginfo si{};
    if (::read(signalFd_, &si, sizeof(si)) != sizeof(si)) continue;
    if (!fn_(static_cast<int>(si.ssi_signo))) return;
  }
}

}  // namespace kemor::base
