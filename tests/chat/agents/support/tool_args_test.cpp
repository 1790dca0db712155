// Tool-call arguments as the tool gets them, and the repair report.
#include "chat/agents/support/tool_args.h"

#include <gtest/gtest.h>

#include "core/telemetry/reporter_fixture.h"

namespace kemor::chat::agents::support {
namespace {

using oai = agent_graph::llms::openai::openaiclient::ToolCall;

class ToolArgs : public core::telemetry::ReporterTest {};

TEST_F(ToolArgs, ChoosesRepairsAndReports) {
  struct Case {
    const char* name;
    const char* tool;
    std::string args;
    std::string want;
    bool reported;
    bool original;  // the report carries original_arguments
  };
  const Case cases[] = {
      {"empty", "read_file", "", "{}", false, false},
      {"object kept byte for byte", "read_file", "{ \"b\": 1,  \"a\" : [2] }", "{ \"b\": 1,  \"a\" : [2] }", false, false},
      {"null passes", "read_file", "null", "null", false, false},
      {"missing brace", "read_file", "{\"x\":1", "{\"x\":1}", true, false},
      {"hopeless", "read_file", "[1,2]", "{}", true, true},
      {"questions as text", "ask_user_question", R"({"z":1,"questions":" [{\"q\":\"a<b\"}] "})",
       R"({"questions":[{"q":"a\u003cb"}],"z":1})", true, false},
      {"questions already a list", "ask_user_question", R"({"questions":[1]})", R"({"questions":[1]})", false, false},
      {"questions text not a list", "ask_user_question", R"({"questions":"nope"})", R"({"questions":"nope"})", true, false},
  };
  size_t reports = 0;
  for (const auto& c : cases) {
    oai call{std::string("id-") + c.name, "function", {c.tool, c.args}, ""};
    EXPECT_EQ(GetToolCallArgumentsWithTrack(call, {{"request_id", "req-1"}, {"session_id", "s"}}), c.want) << c.name;
    if (c.reported) ++reports;
  }
  std::vector<nlohmann::json> fixes;
  for (const auto& e : Events(reports)) {
    if (e["event_type"] == "agent-tool-call-fix-arg") fixes.push_back(e);
  }
  ASSERT_EQ(fixes.size(), reports);
  for (const auto& c : cases) {
    if (!c.reported) continue;
    std::string id = std::string("id-") + c.name;
    auto it = std::find_if(fixes.begin(), fixes.end(), [&](const nlohmann::json& e) { return e["event_data"]["tool_call_id"] == id; });
    ASSERT_NE(it, fixes.end()) << c.name;
    const auto& data = (*it)["event_data"];
    EXPECT_EQ(data["request_id"], "req-1") << c.name;  // the tracking data's request id wins
    EXPECT_EQ(data["tool_name"], c.tool) << c.name;
    EXPECT_NE((*it)["rid"], "req-1") << c.name;        // the report itself is filed under a fresh id
    EXPECT_EQ(data.contains("original_arguments"), c.original) << c.name;
    if (c.original) EXPECT_EQ(data["original_arguments"], c.args) << c.name;
  }
}

TEST(RepairArgsJson, GivesUpWithAnEmptyObject) {
  EXPECT_EQ(RepairArgsJson("t", "{\"a\":\"b"), "{\"a\":\"b\"}");
  EXPECT_EQ(RepairArgsJson("t", "42"), "{}");
}

}  // namespace
}  // namespace kemor::chat::agents::support
