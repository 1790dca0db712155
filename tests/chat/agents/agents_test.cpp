// Agent start-up: the create-file append switch follows its feature flag.
#include "chat/agents/agents.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>

#include "chat/agents/support/agent_host.h"
#include "chat/agents/tool/apply/create_file_append.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/log_capture.h"

namespace kemor::chat::agents {
namespace {

namespace apply = ::kemor::chat::agents::tool::apply;

TEST(CreateFileAppendFeature, TheSwitchTakesTheFlagAtEveryChange) {
  auto& log = testlog::LogCapture::Get();
  core::experiment::ExperimentalCenter center;
  const std::string key = "client.create.file.append.enabled";
  ASSERT_TRUE(center.UpdateAll({{key, "true"}}));
  apply::SetCreateFileAppendEnabled(false);
  InitCreateFileAppendFeature(center);
  // Not read at registration: the switch waits for the first change.
  EXPECT_FALSE(apply::IsCreateFileAppendEnabled());

  struct Case {
    std::string name;
    std::map<std::string, std::string> flags;
    bool enabled;
  };
  const Case cases[] = {
      {"on", {{key, "true"}, {"client.other", "1"}}, true},
      {"off", {{key, "false"}}, false},
      {"on in capitals", {{key, "TRUE"}}, true},
      {"not a boolean", {{key, "maybe"}}, false},
      {"on as a digit", {{key, "1"}}, true},
      {"flag removed", {{"client.other", "2"}}, false},
      {"on again", {{key, "t"}}, true},
      {"only in another scope", {{"common.create.file.append.enabled", "true"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    ASSERT_TRUE(center.UpdateAll(c.flags));
    ASSERT_TRUE(log.WaitFor(fmt::format("INFO [create_file] Append feature flag updated: enabled={}", c.enabled)));
    EXPECT_EQ(apply::IsCreateFileAppendEnabled(), c.enabled);
  }
}

TEST(CreateFileAppendFeature, StartUpFollowsTheEnginesFlags) {
  auto& log = testlog::LogCapture::Get();
  Initialize();
  Initialize();  // registers the callback once however often it runs
  auto& flags = core::experiment::ConfigService();
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    log.Clear();
    std::map<std::string, std::string> next;
    if (enabled) next["client.create.file.append.enabled"] = "true";
    flags.UpdateAll(next);
    const std::string line = fmt::format("INFO [create_file] Append feature flag updated: enabled={}", enabled);
    ASSERT_TRUE(log.WaitFor(line));
    EXPECT_EQ(apply::IsCreateFileAppendEnabled(), enabled);
    EXPECT_EQ(log.Matching(line).size(), 1u);
  }
  support::SetAgentServer(nullptr);
}

}  // namespace
}  // namespace kemor::chat::agents
