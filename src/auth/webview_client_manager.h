#pragma once
// The profile page's websocket clients: a table of connected pages and the loop that registers,
// unregisters and broadcasts to them. Least form: the profile page's websocket is not served yet, so
// no page registers in the running engine.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace kemor::auth {

// One connected profile page; Send writes one message to it.
struct WebViewClient {
  std::string Id;
  std::function<void(const std::string& message)> Send;
};

class WebViewClientManager {
 public:
  static constexpr size_t kQueueSize = 200;  // each of the three queues
  WebViewClientManager();
  ~WebViewClientManager();  // stops the loop
  WebViewClientManager(const WebViewClientManager&) = delete;
  WebViewClientManager& operator=(const WebViewClientManager&) = delete;

  // Queue a change or a message for the loop; they wait while their queue is full.
  void Register(std::shared_ptr<WebViewClient> client);
  void Unregister(std::shared_ptr<WebViewClient> client);
  void Broadcast(std::string message);
  // Pages in the table now.
  size_t ClientCount();
  void Stop();

 private:
  void Loop();
  template <class T>
  void Put(std::deque<T>& queue, T item);

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<WebViewClient>> register_, unregister_;
  std::deque<std::string> broadcast_;
  std::set<std::shared_ptr<WebViewClient>> clients_;
  bool stopped_ = false;
  std::thread loop_;
};

// Makes the manager and starts its loop; never fails.
std::shared_ptr<WebViewClientManager> InitWebViewClientManager();

}  // namespace kemor::auth
