#include "chat/experts/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kemor::chat::experts {

base::Result<TeamFileLock> TeamFileLock::Take(const std::string& lockPath) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(lockPath).parent_path(), ec);
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Failf("failed to open lock {}: {}", lockPath, std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return base::Failf("failed to lock {}: {}", lockPath, std::strerror(e));
  }
  return TeamFileLock(fd);
}

TeamFileLock::~TeamFileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace kemor::chat::experts
