#pragma once
// The engine's process lock: an exclusive advisory lock on <work>/.lock held for the whole run.

#include <string>

#include "base/result.h"
#include "common/logging/logging.h"

namespace kemor::cmd {

class ProcessLock {
 public:
  // Takes the lock without waiting; fails with "failed to acquire lock: <cause>" when another process holds it.
  static base::Result<std::unique_ptr<ProcessLock>> Acquire(const std::string& path, const common::logging::Logger& log);
  // Releases the lock and removes the file, if still held.
  ~ProcessLock();
  void Release();

 private:
  ProcessLock(std::string path, int fd, common::logging::Logger log) : path_(std::move(path)), fd_(fd), log_(std::move(log)) {}
  std::string path_;
  int fd_;
  common::logging::Logger log_;
};

}  // namespace kemor::cmd
