#include "common/logging/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace kemor::common::logging {
namespace {

namespace fs = std::filesystem;
constexpr char kTimeFormat[] = "%Y-%m-%dT%H-%M-%S";

std::string SysError() { return std::strerror(errno); }

constexpr mode_t kLogFileMode = 0600;

// Creates missing folders with mode 0700: logs hold what users asked.
bool MakeDirs(const fs::path& dir) {
  if (dir.empty()) return true;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (!MakeDirs(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  if (fs::is_directory(dir, ec)) return true;
  errno = ENOTDIR;
  return false;
}

struct Split {
  std::string dir, stem, ext;
};
Split SplitName(const std::string& filename) {
  fs::path p(filename);
  return {p.parent_path().string(), p.stem().string(), p.extension().string()};
}

// The rotation time encoded in a backup name, or nullopt when the name is not one of ours.
std::optional<base::TimePoint> BackupTime(const std::string& name, const Split& s) {
  std::string prefix = s.stem + "-";
  if (name.size() <= prefix.size() + s.ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - s.ext.size(), s.ext.size(), s.ext) != 0) {
    return std::nullopt;
  }
  std::string ts = name.substr(prefix.size(), name.size() - prefix.size() - s.ext.size());
  std::tm tm{};
  const char* rest = ::strptime(ts.c_str(), kTimeFormat, &tm);
  if (rest == nullptr || rest[0] != '.' || std::strlen(rest) != 4) return std::nullopt;
  for (int i = 1; i < 4; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
  }
  int ms = std::atoi(rest + 1);
  return base::TimePoint(std::chrono::seconds(::timegm(&tm))) + std::chrono::milliseconds(ms);
}

}  // namespace

RotatingFile::RotatingFile(std::string filename, RotationOptions options)
    : filename_(std::move(filename)), options_(options) {}

RotatingFile::~RotatingFile() {
  {
    std::lock_guard lock(cleaner_mu_);
    stop_ = true;
  }
  cleaner_cv_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFile::BackupName(const std::string& filename, base::TimePoint t) {
  Split s = SplitName(filename);
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  if (secs > t) secs -= std::chrono::seconds(1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, kTimeFormat, &tm);
  std::string name = fmt::format("{}-{}.{:03d}{}", s.stem, buf, ms, s.ext);
  return s.dir.empty() ? name : (fs::path(s.dir) / name).string();
}

base::Status RotatingFile::Write(std::string_view p) {
  std::lock_guard lock(mu_);
  auto len = static_cast<int64_t>(p.size());
  if (len > options_.max_size) {
    return base::Failf("write length {} exceeds maximum file size {}", len, options_.max_size);
  }
  if (fd_ < 0) {
    KEMOR_TRY(OpenExistingOrNew(p.size()));
  } else if (size_ + len > options_.max_size) {
    KEMOR_TRY(Rotate());
  }
  return WriteAll(p);
}

base::Status RotatingFile::WriteLines(std::string_view p) {
  std::lock_guard lock(mu_);
  base::Status result = base::Ok();
  while (!p.empty()) {
    size_t first = p.find('\n');
    first = first == std::string_view::npos ? p.size() : first + 1;
    if (static_cast<int64_t>(first) > options_.max_size) {
      result = base::Failf("write length {} exceeds maximum file size {}", first, options_.max_size);
      p.remove_prefix(first);
      continue;
    }
    if (fd_ < 0) {
      KEMOR_TRY(OpenExistingOrNew(first));
    } else if (size_ + static_cast<int64_t>(first) > options_.max_size) {
      KEMOR_TRY(Rotate());
    }
    // the whole lines that still fit before the next rotation
    size_t room = static_cast<size_t>(options_.max_size - size_);
    size_t take = p.size();
    if (take > room) {
      size_t lf = p.rfind('\n', room - 1);
      take = lf == std::string_view::npos || lf + 1 < first ? first : lf + 1;
    }
    KEMOR_TRY(WriteAll(p.substr(0, take)));
    p.remove_prefix(take);
  }
  return result;
}

base::Status RotatingFile::Open() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) return base::Ok();
  return OpenExistingOrNew(0);
}

base::Status RotatingFile::WriteAll(std::string_view p) {
  size_t off = 0;
  while (off < p.size()) {
    ssize_t n = ::write(fd_, p.data() + off, p.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      size_ += static_cast<int64_t>(off);
      return base::Failf("write {}: {}", filename_, SysError());
    }
    off += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(p.size());
  return base::Ok();
}

void RotatingFile::SetFd(int fd) {
  fd_ = fd;
  signalFd_.store(fd, std::memory_order_release);
}

base::Status RotatingFile::OpenExistingOrNew(size_t write_len) {
  struct stat st {};
  if (::stat(filename_.c_str(), &st) != 0) return OpenNew();
  if (st.st_size + static_cast<int64_t>(write_len) > options_.max_size) return Rotate();
  int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return OpenNew();
  if ((st.st_mode & 077) != 0) ::fchmod(fd, kLogFileMode);  // a file left readable by an older build
  SetFd(fd);
  size_ = st.st_size;
  return base::Ok();
}

// Moves the current file aside and opens a fresh one, readable by its owner only.
base::Status RotatingFile::OpenNew() {
  if (!MakeDirs(fs::path(filename_).parent_path())) {
    return base::Failf("can't make directories for new logfile: {}", SysError());
  }
  struct stat st {};
  if (::stat(filename_.c_str(), &st) == 0) {
    std::string backup = BackupName(filename_, base::Now());
    if (::rename(filename_.c_str(), backup.c_str()) != 0) return base::Failf("can't rename log file: {}", SysError());
    if ((st.st_mode & 077) != 0) ::chmod(backup.c_str(), kLogFileMode);
  }
  int fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return base::Failf("can't open new logfile: {}", SysError());
  ::fchmod(fd, kLogFileMode);  // whatever the umask
  SetFd(fd);
  size_ = 0;
  return base::Ok();
}

base::Status RotatingFile::Rotate() {
  if (fd_ >= 0) {
    int old = fd_;
    SetFd(-1);
    ::close(old);
  }
  KEMOR_TRY(OpenNew());
  {
    std::lock_guard lock(cleaner_mu_);
    ++requested_;
    if (!cleaner_.joinable()) cleaner_ = std::thread([this] { CleanerLoop(); });
  }
  cleaner_cv_.notify_all();
  return base::Ok();
}

void RotatingFile::WaitCleanup() {
  std::unique_lock lock(cleaner_mu_);
  uint64_t target = requested_;
  cleaner_cv_.wait(lock, [&] { return done_ >= target || stop_; });
}

void RotatingFile::CleanerLoop() {
  std::unique_lock lock(cleaner_mu_);
  while (true) {
    cleaner_cv_.wait(lock, [&] { return stop_ || done_ < requested_; });
    if (stop_) return;
    uint64_t target = requested_;
    lock.unlock();
    Cleanup();
    lock.lock();
    done_ = target;
    cleaner_cv_.notify_all();
  }
}

void RotatingFile::Cleanup() {
  Split s = SplitName(filename_);
  fs::path dir = s.dir.empty() ? fs::path(".") : fs::path(s.dir);
  std::vector<std::pair<base::TimePoint, fs::path>> backups;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    if (auto t = BackupTime(e.path().filename().string(), s)) backups.emplace_back(*t, e.path());
  }
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const base::TimePoint cutoff = base::Now() - options_.max_age;
  for (size_t i = 0; i < backups.size(); ++i) {
    bool too_many = options_.max_backups > 0 && i >= static_cast<size_t>(options_.max_backups);
    bool too_old = options_.max_age > base::Duration::zero() && backups[i].first < cutoff;
    if (too_many || too_old) fs::remove(backups[i].second, ec);
  }
}

}  // namespace kemor::common::logging
