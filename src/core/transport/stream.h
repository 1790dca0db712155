#pragma once
// A byte stream over file descriptors (a connected socket, or standard input and output) whose blocking
// reads can be interrupted by Close from another thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::core::transport {

// A read that found no byte before its deadline.
extern const base::Error ErrReadTimeout;

class FdStream {
 public:
  // Takes ownership of the descriptors when `owns` is set (the same descriptor may serve both ways).
  FdStream(int readFd, int writeFd, bool owns);
  ~FdStream();
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  // Bytes read (> 0), 0 at the end of the stream or after Close, or an error.
  base::Result<size_t> Read(char* buf, size_t n);
  // Same, failing with ErrReadTimeout when no byte has arrived by the deadline.
  base::Result<size_t> Read(char* buf, size_t n, std::chrono::steady_clock::time_point deadline);
  // Writes all bytes; fails after Close or when the peer has gone.
  base::Status WriteAll(std::string_view data);
  // Same, failing with "i/o timeout" when the bytes are not all written by the deadline.
  base::Status WriteAll(std::string_view data, std::chrono::steady_clock::time_point deadline);
  // Wakes a blocked Read and ends the stream (once); the descriptors are closed on destruction.
  void Close();
  bool Closed() const { return closed_.load(); }

 private:
  base::Status Write(std::string_view data, std::optional<std::chrono::steady_clock::time_point> deadline);
  base::Result<size_t> ReadUntil(char* buf, size_t n, std::optional<std::chrono::steady_clock::time_point> deadline);

  int readFd_;
  int writeFd_;
  bool owns_;
  bool isSocket_;
  bool wokenByShutdown_ = false;  // Close ends a wait for input by shutting the socket down
  int wake_ = -1;  // an eventfd that Close makes readable
  std::atomic<bool> closed_{false};
  std::mutex closeMu_;
};

// A frame that was started and not finished in time.
extern const base::Error ErrFrameTimeout;

// Reads Content-Length frames from a stream.
class FrameReader {
 public:
  // Frames larger than this close the connection instead of being allocated. A body's memory grows with
  // the bytes that arrive, not with the length its header declares.
  static constexpr size_t kMaxFrame = 256u << 20;

  // How header lines are read.
  enum class Headers {
    // Lines end in CR LF; a length line is "Content-Length: N" with nothing but spaces around N, and a
    // second one fails the frame; the end of the stream inside a frame is "unexpected end of stream in a
    // frame header/body".
    Strict,
    // Lines end in LF (a CR before it is part of the line end); a length line is "Content-Length:" and a
    // number, followed by anything; one without a number is skipped, a negative number counts as none.
    // The end of the stream inside a part is "EOF" when none of it was read, else "unexpected EOF".
    Lenient,
  };

  explicit FrameReader(FdStream& stream, size_t maxFrame = kMaxFrame, Headers headers = Headers::Strict)
      : stream_(stream), maxFrame_(maxFrame), headers_(headers) {}

  // The next body; nullopt at a clean end of the stream; an error for a bad frame.
  base::Result<std::optional<std::string>> Next();

  // A frame whose first byte has arrived must be whole within `limit` (zero: no limit), else Next fails
  // with ErrFrameTimeout; waiting between frames has no limit.
  void SetFrameTimeout(std::chrono::milliseconds limit) { frameTimeout_ = limit; }

  // Next in two steps, for readers that report a bad header apart from a bad body (no size limit here):
  // the length the next header block gives (its last length line; 0 without one), nullopt at a clean end
  // of the stream,
  base::Result<std::optional<uint64_t>> ReadHeader();
  // and the n bytes of the body that follows it.
  base::Result<std::string> ReadBody(uint64_t n);

 private:
  // One more byte; -1 at the end of the stream.
  base::Result<int> Byte();
  // The header line without its line end; nullopt at the end of the stream before any byte of it.
  base::Result<std::optional<std::string>> Line(bool firstOfBlock);
  base::Result<std::optional<uint64_t>> Length(const std::string& line) const;
  // Reads from the stream, within the frame's time once its first byte arrived.
  base::Result<size_t> Fill(char* buf, size_t n);
  FdStream& stream_;
  size_t maxFrame_;
  Headers headers_;
  std::chrono::milliseconds frameTimeout_{0};
  std::optional<std::chrono::steady_clock::time_point> frameDeadline_;
  char buf_[64 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace kemor::core::transport
