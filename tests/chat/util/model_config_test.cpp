#include "chat/util/model_config.h"

#include <gtest/gtest.h>

#include "core/errors/errors.h"

namespace kemor::chat::util {
namespace {

using definition::Json;

Json Tool(const std::string& name) { return Json{{"type", "function"}, {"function", {{"name", name}}}}; }

TEST(EnhanceToolSchemaError, NamesTheMcpServerAndToolAtTheIndex) {
  SetMcpTools({{"git hub", "list.repos"}});
  const std::string mcp = McpModelFacingName({"git hub", "list.repos"});
  EXPECT_EQ(mcp, "mcp_git_hub_list_repos");
  const std::string msg = "invalid schema at tools.3.function.parameters";
  struct Case {
    const char* name;
    std::string message;
    std::vector<Json> tools;
    std::string want;
  };
  const Case cases[] = {
      {"the fourth tool is an MCP tool", msg, {Tool("a"), Tool("b"), Tool("c"), Tool(mcp)},
       msg + " [[MCP_SERVER_NAME:git hub]] [[TOOL_NAME:list.repos]]"},
      {"three tools: the index is out of range", msg, {Tool("a"), Tool("b"), Tool(mcp)}, msg},
      {"the tool there is not an MCP tool", msg, {Tool("a"), Tool("b"), Tool("c"), Tool("read_file")}, msg},
      {"no tool index in the message", "bad request", {Tool(mcp)}, "bad request"},
      {"an index too large to read", "tools.99999999999999999999.x", {Tool(mcp)}, "tools.99999999999999999999.x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enhanceToolSchemaError(c.message, c.tools), c.want);
  }
  // Only a unified error of code 80410 is rewritten.
  const std::vector<Json> tools{Tool("a"), Tool("b"), Tool("c"), Tool(mcp)};
  auto rewritten = SetToolSchemaError(core::errors::AsError(core::errors::New(80410, msg)), tools);
  auto [u, ok] = core::errors::IsUnifiedError(rewritten);
  ASSERT_TRUE(ok);
  EXPECT_EQ(u->Code, 80410);
  EXPECT_EQ(u->Message, msg + " [[MCP_SERVER_NAME:git hub]] [[TOOL_NAME:list.repos]]");
  auto other = core::errors::AsError(core::errors::New(80411, msg));
  EXPECT_EQ(SetToolSchemaError(other, tools), other);
  base::Error plain(msg);
  EXPECT_EQ(SetToolSchemaError(plain, tools), plain);
  SetMcpTools({});
}

TEST(RateSwitches, DrawAgainOnlyWhenTheValueChanges) {
  struct Case {
    const char* name;
    std::string oldValue;  // "" when the flag was absent
    std::string newValue;
    int drawn;
    int wantDraws;
    std::optional<bool> want;  // nullopt: nothing stored
  };
  const Case cases[] = {
      {"unchanged 30 draws nothing", "30", "30", 0, 0, std::nullopt},
      {"30 to 100 is always in", "30", "100", 99, 1, true},
      {"30 to 0 is always out", "30", "0", 0, 1, false},
      {"a first value draws", "", "50", 49, 1, true},
      {"a first value draws (out)", "", "50", 50, 1, false},
      {"a new value that is no number keeps the old one", "40", "lots", 0, 0, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "case" + std::to_string(n++) + ".rate";
    int draws = 0;
    std::vector<std::pair<std::string, std::string>> before;
    if (!c.oldValue.empty()) before.emplace_back(key, c.oldValue);
    SampleRateFlags(before, {{key, c.newValue}, {"not.a.switch", "7"}}, "client", [&] {
      ++draws;
      return c.drawn;
    });
    EXPECT_EQ(draws, c.wantDraws);
    if (c.want) {
      EXPECT_EQ(GetConfigResult(key, "client", !*c.want), *c.want);
    } else {
      EXPECT_TRUE(GetConfigResult(key, "client", true));
      EXPECT_FALSE(GetConfigResult(key, "client", false));
    }
  }
  // A change from 100 to 0 turns a switch from on to off.
  SampleRateFlags({}, {{"flip.rate", "100"}}, "client", [] { return 42; });
  EXPECT_TRUE(GetConfigResult("flip.rate", "client", false));
  SampleRateFlags({{"flip.rate", "100"}}, {{"flip.rate", "0"}}, "client", [] { return 42; });
  EXPECT_FALSE(GetConfigResult("flip.rate", "client", true));
  // Without a change seen, the caller's default holds.
  EXPECT_TRUE(GetConfigResult("create.file.enable.write.rate", "client", true));
}

TEST(QueueErrors, TheStatusIsReadThroughThreeLayers) {
  const Json status = {{"isQueued", true}, {"modelKey", "m"}, {"queueCount", 2}};
  const std::string inner = Json{{"code", "10605"}, {"message", status.dump()}}.dump();
  const std::string outer = Json{{"code", "500"}, {"message", inner}}.dump();
  auto [s, ok] = GetQueueErrorFromString(outer);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(s.isQueued);
  EXPECT_EQ(s.modelKey, "m");
  EXPECT_EQ(s.queueCount, 2);
  const std::string plainInner = Json{{"code", "500"}, {"message", Json{{"message", "busy"}}.dump()}}.dump();
  EXPECT_FALSE(GetQueueErrorFromString(plainInner).second);
  EXPECT_FALSE(GetQueueErrorFromString("not json").second);
  EXPECT_TRUE(GetQueueError(core::errors::AsError(core::errors::New(10605, outer))).second);
  EXPECT_FALSE(GetQueueError(base::Error(outer)).second);
}

TEST(PrepareModelConfig, CustomModelFirstThenTheCachedList) {
  ModelConfig cached;
  cached.key = "m1";
  cached.is_vl = true;
  cached.max_input_tokens = 9;
  SetModelListCache({cached});
  SetRemoteModelFetcher(nullptr);
  definition::AskParams custom;
  custom.customModel = definition::CustomModelConfig{};
  custom.customModel->is_vl = true;
  custom.customModel->max_input_tokens = 77;
  custom.extra["modelConfig"] = Json{{"key", "m1"}};
  auto c = PrepareModelConfig(custom);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->key, "custom_model");
  EXPECT_EQ(c->source, "system");
  EXPECT_EQ(c->max_input_tokens, 77);

  definition::AskParams listed;
  listed.extra["modelConfig"] = Json{{"key", "m1"}};
  ASSERT_TRUE(PrepareModelConfig(listed).has_value());
  EXPECT_TRUE(PrepareModelConfig(listed)->is_vl);

  definition::AskParams unknown;
  unknown.extra["modelConfig"] = Json{{"key", "nobody"}};
  EXPECT_FALSE(PrepareModelConfig(unknown).has_value());
  SetRemoteModelFetcher([] {
    ModelConfig remote;
    remote.key = "nobody";
    return base::Result<std::vector<ModelConfig>>(std::vector<ModelConfig>{remote});
  });
  EXPECT_TRUE(PrepareModelConfig(unknown).has_value());
  SetRemoteModelFetcher(nullptr);

  definition::AskParams broken;
  broken.extra["modelConfig"] = Json("m1");
  EXPECT_FALSE(PrepareModelConfig(broken).has_value());
  EXPECT_FALSE(PrepareModelConfig(definition::AskParams{}).has_value());
  SetModelListCache({});
}

TEST(NeedEditFile, WithoutAnAskTheToolIsOffered) { EXPECT_TRUE(NeedEditFile(base::Background())); }

}  // namespace
}  // namespace kemor::chat::util
