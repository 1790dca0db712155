#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/webview_client_manager.h"

namespace kemor::auth {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

// A page that records what it was sent.
struct RecordingPage {
  std::mutex mu;
  std::vector<std::string> got;
  std::shared_ptr<WebViewClient> client = std::make_shared<WebViewClient>();
  explicit RecordingPage(std::string id) {
    client->Id = std::move(id);
    client->Send = [this](const std::string& m) {
      std::lock_guard lock(mu);
      got.push_back(m);
    };
  }
  std::vector<std::string> Got() {
    std::lock_guard lock(mu);
    return got;
  }
};

TEST(WebViewClientManager, BroadcastReachesTheRegisteredPagesInOrder) {
  auto cm = InitWebViewClientManager();
  RecordingPage a("a"), b("b");
  cm->Register(a.client);
  cm->Register(b.client);
  ASSERT_TRUE(WaitUntil([&] { return cm->ClientCount() == 2; }));
  cm->Broadcast("one");
  cm->Broadcast("two");
  ASSERT_TRUE(WaitUntil([&] { return a.Got().size() == 2 && b.Got().size() == 2; }));
  EXPECT_EQ(a.Got(), (std::vector<std::string>{"one", "two"}));

  cm->Unregister(a.client);
  ASSERT_TRUE(WaitUntil([&] { return cm->ClientCount() == 1; }));
  cm->Broadcast("three");
  ASSERT_TRUE(WaitUntil([&] { return b.Got().size() == 3; }));
  EXPECT_EQ(a.Got().size(), 2u);
}

TEST(WebViewClientManager, FullQueueWaitsAndStopReleasesTheWaiters) {
  auto cm = InitWebViewClientManager();
  RecordingPage slow("slow");
  std::atomic<bool> release{false}, entered{false};
  slow.client->Send = [&](const std::string&) {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  cm->Register(slow.client);
  ASSERT_TRUE(WaitUntil([&] { return cm->ClientCount() == 1; }));
  cm->Broadcast("held");
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));  // the loop now waits in Send
  for (size_t i = 0; i < WebViewClientManager::kQueueSize; ++i) cm->Broadcast("fill");
  std::atomic<bool> sent{false};
  std::thread extra([&] {
    cm->Broadcast("one too many");
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent) << "a full queue takes no more";
  cm->Stop();
  extra.join();
  release = true;
}

}  // namespace
}  // namespace kemor::auth
