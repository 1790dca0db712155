#pragma once
// A fake engine for clients of the local link: a unix-socket server speaking Content-Length framed
// JSON-RPC. It records every message it receives (with the number of the connection it came on),
// can send messages to the current connection, drop it, and stop or resume accepting.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace kemor::testing {

class FakeEnginePeer {
 public:
  struct Received {
    int connection = 0;  // 1 for the first accepted connection
    nlohmann::json message;
    std::string raw;
  };

  explicit FakeEnginePeer(std::string socketPath);
  ~FakeEnginePeer();  // Stop()
  FakeEnginePeer(const FakeEnginePeer&) = delete;
  FakeEnginePeer& operator=(const FakeEnginePeer&) = delete;

  // Binds and starts accepting.
  base::Status Start();
  // Closes the listener and every connection.
  void Stop();
  // Closes the listener (new dials fail) or opens it again on the same path.
  void StopAccepting();
  base::Status ResumeAccepting();
  // Closes the current connection (the peer sees end of stream).
  void DropConnection();

  // Sends bytes as they are (no framing) / one framed JSON message, on the current connection.
  base::Status SendRaw(std::string_view bytes);
  base::Status Send(const nlohmann::json& message);

  // Connections accepted so far.
  int Connections();
  std::vector<Received> Messages();
  // Waits until pred holds for the messages received so far; true when it did within limit.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Messages with this method (any connection).
  std::vector<Received> WithMethod(const std::string& method);

  const std::string& Path() const { return path_; }

 private:
  void AcceptLoop(int listenFd);
  void ReadLoop(int fd, int number);

  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  int listenFd_ = -1;
  int currentFd_ = -1;
  int connections_ = 0;
  std::vector<int> fds_;
  std::vector<Received> messages_;
  std::vector<std::thread> threads_;
};

}  // namespace kemor::testing
