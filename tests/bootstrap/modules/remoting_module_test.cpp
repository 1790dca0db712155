#include "bootstrap/modules/remoting_module.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/test_wait.h"
#include "core/experiment/experimental_center.h"
#include "remoting/clients.h"

namespace kemor::bootstrap::modules {
namespace {

using namespace std::chrono_literals;
using core::experiment::Configs;

Configs ClientFlags(std::initializer_list<std::pair<const char*, const char*>> items) {
  Configs c;
  for (const auto& [k, v] : items) c["client"][k] = core::experiment::ConfigItem{"client", k, v};
  return c;
}

class AgentChatTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
  }
  static base::Duration Current() { return remoting::GetAgentChatClient()->Timeout(); }
};

TEST_F(AgentChatTimeout, FlagValuesAreReadAsDecimalSecondsWithThreeHundredAsFallback) {
  struct Case {
    const char* name;
    Configs flags;
    int want;
  };
  const Case cases[] = {
      {"absent", Configs{}, 300},
      {"other scope", Configs{{"common", {{"agent.chat.client.timeout", {"common", "agent.chat.client.timeout", "600"}}}}}, 300},
      {"decimal", ClientFlags({{"agent.chat.client.timeout", "600"}}), 600},
      {"zero", ClientFlags({{"agent.chat.client.timeout", "0"}}), 0},
      {"not a number", ClientFlags({{"agent.chat.client.timeout", "10m"}}), 300},
      {"empty", ClientFlags({{"agent.chat.client.timeout", ""}}), 300},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentChatTimeoutOf(c.flags), c.want) << c.name;
}

TEST_F(AgentChatTimeout, FollowsTheFlagOnlyWhenItChanges) {
  const auto f300 = ClientFlags({{"agent.chat.client.timeout", "300"}});
  const auto f600 = ClientFlags({{"agent.chat.client.timeout", "600"}});
  const auto f0 = ClientFlags({{"agent.chat.client.timeout", "0"}});

  OnRemotingFlagsChanged(f300, f600);
  EXPECT_EQ(Current(), 600s);
  OnRemotingFlagsChanged(f600, f0);
  EXPECT_EQ(Current(), 300s);  // 0 or less gives the default

  // another flag moving leaves a time-out set elsewhere alone
  remoting::UpdateAgentChatClientTimeout(450);
  auto other = ClientFlags({{"agent.chat.client.timeout", "600"}, {"hook.enabled", "false"}});
  OnRemotingFlagsChanged(f600, other);
  EXPECT_EQ(Current(), 450s);
}

TEST_F(AgentChatTimeout, TheFlagCentreCallsTheListenerWithOldAndNewFlags) {
  auto& centre = core::experiment::ConfigService();
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  // the listener, then a signal that it has run (each callback runs in a task of its own)
  centre.RegisterCallback([&](const Configs& oldFlags, const Configs& newFlags) {
    OnRemotingFlagsChanged(oldFlags, newFlags);
    std::lock_guard lock(mu);
    ++calls;
    cv.notify_all();
  });
  auto update = [&](const char* value) {
    std::unique_lock lock(mu);
    int before = calls;
    ASSERT_TRUE(centre.UpdateAll({{"client.agent.chat.client.timeout", value}}));
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return calls > before; }));
  };
  // The engine's own module may have registered the same listener in this program; its tasks run beside
  // ours, so the value is read once every task of the update has had its turn.
  // Each listener gets the updates in order, but another listener may still be one update behind ours,
  // so the value is what the last update gives once every listener has had it.
  update("300");
  update("600");
  EXPECT_TRUE(base::testing::Eventually([&] { return Current() == 600s; }));
  update("0");
  EXPECT_TRUE(base::testing::Eventually([&] { return Current() == 300s; }));
}

TEST(ProxyChange, AManualProxyOfAnotherSchemeIsNotApplied) {
  struct Case {
    const char* mode;
    const char* manual;
    bool applies;
  };
  const Case cases[] = {
      {"manual", "ftp://proxy.example:21", false}, {"manual", "socks5://127.0.0.1:1080", true},
      {"manual", "http://127.0.0.1:8080", true},   {"manual", "https://proxy.example", true},
      {"manual", "", true},                        {"system", "ftp://proxy.example:21", true},
      {"", "ftp://proxy.example:21", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyChangeApplies(c.mode, c.manual), c.applies) << c.mode << " " << c.manual;
}

}  // namespace
}  // namespace kemor::bootstrap::modules
