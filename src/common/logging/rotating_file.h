#pragma once
// A log file that rotates by size: before a write that would make it larger than the limit, the
// file is renamed to "<name>-<UTC time>.<ext>" and a new one is started. Old rotated files beyond
// the newest `max_backups` or older than `max_age` are removed by a background cleaner.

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
  // Blocks until the cleaner has handled every rotation so far.
  void WaitCleanup();

  // "<dir>/<stem>-2024-03-05T06-07-09.123<ext>" for a rotation at t.
  static std::string BackupName(const std::string& filename, base::TimePoint t);

 private:
  base::Status OpenExistingOrNew(size_t write_len);
  base::Status OpenNew();
  base::Status Rotate();
  void CleanerLoop();
  void Cleanup();

  const std::string filename_;
  const RotationOptions options_;
  std::mutex mu_;
  int fd_ = -1;
  int64_t size_ = 0;

  std::mutex cleaner_mu_;
  std::condition_variable cleaner_cv_;
  uint64_t requested_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread cleaner_;
};

}  // namespace kemor::common::logging
