#pragma once
// An exclusive advisory lock on "<file>.lock" beside a team file, shared with the other members'
// processes; held for the object's lifetime.
#include <string>
#include <utility>

#include "base/result.h"

namespace kemor::chat::experts {

class TeamFileLock {
 public:
  // Creates the lock file (and its folder) when missing and waits for the lock.
  static base::Result<TeamFileLock> Take(const std::string& lockPath);
  TeamFileLock(TeamFileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TeamFileLock& operator=(TeamFileLock&&) = delete;
  ~TeamFileLock();

 private:
  explicit TeamFileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kemor::chat::experts
