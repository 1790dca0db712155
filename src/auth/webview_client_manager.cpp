#include "auth/webview_client_manager.h"

#include <vector>

namespace kemor::auth {

WebViewClientManager::WebViewClientManager() : loop_([this] { Loop(); }) {}

WebViewClientManager::~WebViewClientManager() {
  Stop();
  if (loop_.joinable()) loop_.join();
}

void WebViewClientManager::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  changed_.notify_all();
}

template <class T>
void WebViewClientManager::Put(std::deque<T>& queue, T item) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return stopped_ || queue.size() < kQueueSize; });
  if (stopped_) return;
  queue.push_back(std::move(item));
  changed_.notify_all();
}

void WebViewClientManager::Register(std::shared_ptr<WebViewClient> client) { Put(register_, std::move(client)); }
void WebViewClientManager::Unregister(std::shared_ptr<WebViewClient> client) { Put(unregister_, std::move(client)); }
void WebViewClientManager::Broadcast(std::string message) { Put(broadcast_, std::move(message)); }

size_t WebViewClientManager::ClientCount() {
  std::lock_guard lock(mu_);
  return clients_.size();
}

void WebViewClientManager::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopped_ || !register_.empty() || !unregister_.empty() || !broadcast_.empty(); });
    if (stopped_) return;
    // changes first, in arrival order within each queue, so a message reaches the pages registered before it
    while (!register_.empty()) {
      clients_.insert(std::move(register_.front()));
      register_.pop_front();
    }
    while (!unregister_.empty()) {
      clients_.erase(unregister_.front());
      unregister_.pop_front();
    }
    std::vector<std::string> messages(std::make_move_iterator(broadcast_.begin()), std::make_move_iterator(broadcast_.end()));
    broadcast_.clear();
    std::vector<std::shared_ptr<WebViewClient>> targets(clients_.begin(), clients_.end());
    changed_.notify_all();  // room in the queues
    lock.unlock();
    for (const auto& m : messages) {
      for (const auto& c : targets) {
        if (c->Send) c->Send(m);
      }
    }
    lock.lock();
  }
}

std::shared_ptr<WebViewClientManager> InitWebViewClientManager() { return std::make_shared<WebViewClientManager>(); }

}  // namespace kemor::auth
