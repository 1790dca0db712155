#pragma once
// One open unix-socket connection to the engine: Content-Length framed messages, whole writes under
// one lock, reads from the receive loop only.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::console::tavish {

class UnixSocketConnection {
 public:
  static constexpr size_t kBufferSize = 4096;

  // Takes ownership of a connected stream socket.
  explicit UnixSocketConnection(int fd);
  ~UnixSocketConnection();
  UnixSocketConnection(const UnixSocketConnection&) = delete;
  UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

  // Dials the socket at path, giving up after timeout.
  static base::Result<std::shared_ptr<UnixSocketConnection>> Dial(const std::string& path, std::chrono::milliseconds timeout);

  // Writes one whole framed message (the type is ignored).
  base::Status WriteMessage(int messageType, std::string_view framed);
  // The body of the next message.
  base::Result<std::string> ReadMessage();
  // Writes the "$/ping" notification, failing when it cannot be written within timeout.
  base::Status Ping(std::chrono::milliseconds timeout);
  // Ends both directions; a blocked read returns with an error. The descriptor is released on destruction.
  void Close();

 private:
  base::Status WriteAll(std::string_view data);
  // Reads up to the next "\n" (included); fails on end of stream or error.
  base::Result<std::string> ReadLine();
  base::Status ReadFull(size_t n, std::string& out);
  base::Status Fill();

  int fd_;
  std::mutex mu_;
  std::string rbuf_;
  size_t rpos_ = 0;
};

// "Content-Length: N\r\n\r\n" and the body.
std::string Frame(std::string_view body);

}  // namespace kemor::console::tavish
