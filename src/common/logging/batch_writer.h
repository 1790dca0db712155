#pragma once
// Lines for a log file are gathered in memory and written by one background writer, a batch per file:
// a caller pays a lock and a copy, not a system call. Pending lines are written at exit, at
// std::terminate and on a fatal signal (best effort there), and by FlushLogFiles.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/logging/rotating_file.h"

namespace kemor::common::logging {

class BatchedFile : public std::enable_shared_from_this<BatchedFile> {
 public:
  // Registered with the background writer; lines reach `filename` shortly after Append.
  static std::shared_ptr<BatchedFile> Open(std::string filename, RotationOptions options = {});
  ~BatchedFile();
  BatchedFile(const BatchedFile&) = delete;
  BatchedFile& operator=(const BatchedFile&) = delete;

  // Queues whole lines (each ending in a line feed).
  void Append(std::string_view lines);
  // Writes what is queued now, on the calling thread.
  void WritePending();

  // Writes the queued lines without locks or allocation: for a fatal signal handler only.
  void WritePendingFromSignal();

 private:
  BatchedFile(std::string filename, RotationOptions options);

  RotatingFile file_;
  std::once_flag opened_;  // the file is opened with the first line, so a crash can still write to it
  std::mutex writeMu_;  // one batch at a time, so batches keep their order
  std::string spare_;   // the buffer of the last batch, reused
  std::mutex pendMu_;
  std::string pending_;
  int slot_ = -1;
};

// Writes the queued lines of every log file now and returns once they are written.
void FlushLogFiles();

}  // namespace kemor::common::logging
