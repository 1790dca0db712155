#pragma once
// SignalWatcher: takes a set of signals on an owned thread and hands each to a function, like Go's
// signal.Notify. The set must be blocked in every thread (block it in main() before any thread starts;
// the watcher's own thread inherits the mask of the thread that creates it).

#include <signal.h>

#include <functional>
#include <thread>

namespace kemor::base {

class SignalWatcher {
 public:
  // fn runs on the watcher's thread, once per signal taken; returning false ends the watch.
  SignalWatcher(const sigset_t& set, std::function<bool(int)> fn);
  // Wakes the thread and joins it.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Sends sig to the watcher's thread only (a signal of the set, as if sent to the process).
  void Raise(int sig);

 private:
  void Run();

  std::function<bool(int)> fn_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::jthread thread_;
};

}  // namespace kemor::base
