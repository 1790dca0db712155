#pragma once
// One open unix-socket connection to the engine on the engine's stream and frame reader: messages are
// read from the receive loop only and written as whole frames under one lock.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/transport/stream.h"

namespace kemor::console::tavish {

class UnixSocketConnection {
 public:
  // Takes ownership of a connected stream socket.
  explicit UnixSocketConnection(int fd);
  UnixSocketConnection(const UnixSocketConnection&) = delete;
  UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

  // Dials the socket at path, giving up after timeout.
  static base::Result<std::shared_ptr<UnixSocketConnection>> Dial(const std::string& path, std::chrono::milliseconds timeout);

  // Frames and writes one message.
  base::Status WriteMessage(std::string_view body);
  // The body of the next message. Header lines may end in LF alone and the last Content-Length wins.
  base::Result<std::string> ReadMessage();
  // Writes the "$/ping" notification, failing when it cannot be written within timeout.
  base::Status Ping(std::chrono::milliseconds timeout);
  // Ends both directions; a blocked read returns with an error. The descriptor is released on destruction.
  void Close();

 private:
  core::transport::FdStream stream_;
  core::transport::FrameReader reader_;
  std::mutex writeMu_;
};

}  // namespace kemor::console::tavish
