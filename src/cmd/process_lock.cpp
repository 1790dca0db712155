#include "cmd/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kemor::cmd {

base::Result<std::unique_ptr<ProcessLock>> ProcessLock::Acquire(const std::string& path, const common::logging::Logger& log) {
  log.Infof("acquiring lock file: {}", path);
  // The holder removes the file when it stops. Whoever locked the old file meanwhile holds a lock on a
  // name that no longer exists, so after locking, the descriptor must still be the file at the path.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      log.Info("lock file doesn't exist");
    } else {
      log.Infof("lock file mod: +{:o}, mtime: +{}", st.st_mode & 07777, st.st_mtim.tv_sec);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::string cause = std::strerror(errno);
      log.Errorf("failed to acquire process lock: {}", cause);
      return base::Failf("failed to acquire lock: {}", cause);
    }
    log.Info("try acquiring lock");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // held by another process (EWOULDBLOCK): the cause prints as <nil>
      std::string cause = errno == EWOULDBLOCK ? "<nil>" : std::strerror(errno);
      ::close(fd);
      log.Errorf("failed to acquire process lock: {}", cause);
      return base::Failf("failed to acquire lock: {}", cause);
    }
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      log.Info("lock acquired");
      return std::unique_ptr<ProcessLock>(new ProcessLock(path, fd, log));
    }
    ::close(fd);  // the file was removed or replaced after we opened it: try the current one
  }
  log.Error("failed to acquire process lock: lock file keeps changing");
  return base::Failf("failed to acquire lock: lock file keeps changing");
}

ProcessLock::~ProcessLock() { Release(); }

void ProcessLock::Release() {
  if (fd_ < 0) return;
  // Remove the name while still holding the lock, so a waiter never locks a file that is about to vanish
  // without noticing (it re-checks the inode after locking).
  if (::unlink(path_.c_str()) != 0) {
    log_.Warnf("Failed to remove lock file: {}", std::strerror(errno));
  } else {
    log_.Info("lock file removed.");
  }
  if (::flock(fd_, LOCK_UN) != 0) log_.Warnf("Failed to release lock: {}", std::strerror(errno));
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kemor::cmd
