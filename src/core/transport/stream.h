#pragma once
// A byte stream over file descriptors (a connected socket, or standard input and output) whose blocking
// reads can be interrupted by Close from another thread.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "base/result.h"

namespace kemor::core::transport {

class FdStream {
 public:
  // Takes ownership of the descriptors when `owns` is set (the same descriptor may serve both ways).
  FdStream(int readFd, int writeFd, bool owns);
  ~FdStream();
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  // Bytes read (> 0), 0 at the end of the stream or after Close, or an error.
  base::Result<size_t> Read(char* buf, size_t n);
  // Writes all bytes; fails after Close or when the peer has gone.
  base::Status WriteAll(std::string_view data);
  // Wakes a blocked Read and ends the stream (once); the descriptors are closed on destruction.
  void Close();
  bool Closed() const { return closed_.load(); }

 private:
  int readFd_;
  int writeFd_;
  bool owns_;
  bool isSocket_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closed_{false};
  std::mutex closeMu_;
};

// Reads Content-Length frames from a stream.
class FrameReader {
 public:
  // Frames larger than this close the connection instead of being allocated.
  static constexpr size_t kMaxFrame = 256u << 20;

  explicit FrameReader(FdStream& stream, size_t maxFrame = kMaxFrame) : stream_(stream), maxFrame_(maxFrame) {}

  // The next body; nullopt at a clean end of the stream; an error for a bad frame.
  base::Result<std::optional<std::string>> Next();

 private:
  // One more byte; -1 at the end of the stream.
  base::Result<int> Byte();
  FdStream& stream_;
  size_t maxFrame_;
  char buf_[64 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace kemor::core::transport
