#pragma once
// A log file that rotates by size: before a write that would make it larger than the limit, the
// file is renamed to "<name>-<UTC time>.<ext>" and a new one is started. Old rotated files beyond
// the newest `max_backups` or older than `max_age` are removed by a background cleaner.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/result.h"

namespace kemor::common::logging {

struct RotationOptions {
  int64_t max_size = 60LL * 1024 * 1024;
  int max_backups = 3;
  base::Duration max_age = std::chrono::hours(24 * 60);
};

class RotatingFile {
 public:
  explicit RotatingFile(std::string filename, RotationOptions options = {});
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends p (opening the file on first use, rotating first when needed).
  base::Status Write(std::string_view p);
  // Appends whole lines (each ending in a line feed) with as few writes as rotation allows: the file
  // rotates between lines just as one Write per line would. A line longer than the limit is left out
  // and reported; the others are written.
  base::Status WriteLines(std::string_view p);
  // Opens the file now if it is not open yet (rotating first when it is full).
  base::Status Open();
  // The open descriptor (-1 before the first write), for a fatal signal handler's last write.
  int SignalFd() const { return signalFd_.load(std::memory_order_acquire); }
  // Blocks until the cleaner has handled every rotation so far.
  void WaitCleanup();

  // "<dir>/<stem>-2024-03-05T06-07-09.123<ext>" for a rotation at t.
  static std::string BackupName(const std::string& filename, base::TimePoint t);

 private:
  base::Status OpenExistingOrNew(size_t write_len);
  base::Status OpenNew();
  base::Status Rotate();
  base::Status WriteAll(std::string_view p);
  void SetFd(int fd);
  void CleanerLoop();
  void Cleanup();

  const std::string filename_;
  const RotationOptions options_;
  std::mutex mu_;
  int fd_ = -1;
  std::atomic<int> signalFd_{-1};
  int64_t size_ = 0;

  std::mutex cleaner_mu_;
  std::condition_variable cleaner_cv_;
  uint64_t requested_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread cleaner_;
};

}  // namespace kemor::common::logging
