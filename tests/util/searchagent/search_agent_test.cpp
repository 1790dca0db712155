#include "util/searchagent/search_agent.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/fake_flags.h"

namespace kemor::util::searchagent {
namespace {

using testing::FakeFlags;

TEST(IsEnableSearchAgent, Table) {
  FakeFlags flags;
  struct C {
    const char* name;
    std::map<std::string, std::string> flags;
    const char* mode;
    const char* extra;
    bool want;
  };
  for (const C& c : {
           C{"experts always", {}, "experts", "{}", true},
           C{"flag off by default", {}, "agent", R"({"modelConfig":{"key":"ultimate"}})", false},
           C{"flag on, default keys", {{"client.search.agent.enabled", "true"}}, "agent", R"({"modelConfig":{"key":"ultimate"}})", true},
           C{"flag on, other model", {{"client.search.agent.enabled", "true"}}, "agent", R"({"modelConfig":{"key":"lite"}})", false},
           C{"listed keys", {{"client.search.agent.enabled", "1"}, {"client.search.agent.model.keys", "a,b"}}, "agent",
             R"({"modelConfig":{"key":"b"}})", true},
           C{"blank after comma", {{"client.search.agent.enabled", "1"}, {"client.search.agent.model.keys", "a, b"}}, "agent",
             R"({"modelConfig":{"key":"b"}})", false},
           C{"blank kept in key", {{"client.search.agent.enabled", "1"}, {"client.search.agent.model.keys", "a, b"}}, "agent",
             R"({"modelConfig":{"key":" b"}})", true},
           C{"no model config", {{"client.search.agent.enabled", "true"}}, "agent", "{}", false},
           C{"model config not texts", {{"client.search.agent.enabled", "true"}}, "agent", R"({"modelConfig":{"key":"ultimate","n":1}})", false},
           C{"bad flag value", {{"client.search.agent.enabled", "yes"}}, "agent", R"({"modelConfig":{"key":"ultimate"}})", false},
       }) {
    flags.stored = c.flags;
    EXPECT_EQ(IsEnableSearchAgent(c.mode, nlohmann::json::parse(c.extra)), c.want) << c.name;
  }
  // The environment overrides the flags.
  flags.stored.clear();
  flags.env = {{"client.search.agent.enabled", "true"}, {"client.search.agent.model.keys", "m1"}};
  EXPECT_TRUE(IsEnableSearchAgent("agent", nlohmann::json::parse(R"({"modelConfig":{"key":"m1"}})")));
}

}  // namespace
}  // namespace kemor::util::searchagent
