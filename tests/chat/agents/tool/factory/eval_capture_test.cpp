// Evaluation capture of the tools' steps into the metrics store: tools built by the factory over a
// temporary workspace (grep_code runs the real `rg`), and the captures fed directly for the edge cases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/agents/agents.h"
#include "chat/agents/tool/apply/search_replace.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/common/capture.h"
#include "chat/agents/tool/factory/factory.h"
#include "chat/agents/tool/file/grep_code_types.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/tool_fixture.h"
#include "context-search-engine/pkg/eval_metrics/eval_mode.h"
#include "context-search-engine/pkg/eval_metrics/metrics.h"
#include "core/telemetry/reporter_fixture.h"
#include "definition/records.h"
#include "definition/working_space_records.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::tool::factory {
namespace {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;
using testing::Workspace;
using Json = nlohmann::json;

class EvalCaptureTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    core::telemetry::ReporterTest::SetUp();
    flags_.stored["client.tool.content.from_ide.rate"] = "0";
    wasOn_ = eval::IsEvalMode();
    eval::SetEvalModeForTest(true);
    RegisterToolEvalCaptures();  // as the engine does at start
  }
  void TearDown() override {
    eval::SetEvalModeForTest(wasOn_);
    core::telemetry::ReporterTest::TearDown();
  }
  std::shared_ptr<kit::InvokableTool> Build(const ToolType& type) {
    definition::WorkspaceInfo info;
    info.WorkspaceFolders.push_back({"file://" + ws_.Root(), "ws"});
    auto b = InitFromStandardContext(base::WithValue(ws_.Ctx(), definition::kContextKeyWorkspace, info), "s", "r", nullptr);
    EXPECT_TRUE(b.has_value());
    auto tools = b->AddTool(type).Build();
    EXPECT_EQ(tools.size(), 1u);
    return std::dynamic_pointer_cast<kit::InvokableTool>(tools.at(0));
  }
  static kit::InvokeResult Invoke(const kit::InvokableTool& tool, const base::Context& ctx, const Json& args,
                                  std::optional<std::any> callId) {
    auto input = std::make_shared<kit::ToolInput>();
    input->Arguments = args.dump();
    if (callId) input->Extra["tool_call_id"] = *callId;
    return tool.Invoke(ctx, input);
  }
  static Json Stored(const std::string& id, const std::string& tool, const std::string& suffix) {
    auto v = eval::GetStepData(id, tool, tool + suffix);
    return v ? Json::parse(v->dump()) : Json();
  }

  Workspace ws_;
  ::kemor::util::testing::FakeFlags flags_;
  bool wasOn_ = false;
};

TEST_F(EvalCaptureTest, GrepCodeCallStoresItsStep) {
  ws_.Write("src/a.c", "int a;\nint needle = 1;\n");
  auto grep = Build("grep_code");
  auto r = Invoke(*grep, ws_.Ctx(), {{"regex", "needle"}}, std::string("eval-grep-ok"));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  const std::string id = "eval-grep-ok";
  EXPECT_EQ(Stored(id, "grep_code", "_success"), true);
  EXPECT_EQ(Stored(id, "grep_code", "_input")["regex"], "needle");
  EXPECT_EQ(Stored(id, "grep_code", "_token_cost"), static_cast<int64_t>(r.Output->Content.size() / 3));
  const Json time = Stored(id, "grep_code", "_time_cost");
  ASSERT_TRUE(time.is_number_float()) << time;
  EXPECT_GE(time.get<double>(), 0.0);
  EXPECT_EQ(Stored(id, "grep_code", "_format_output"),
            (Json::array({{{"file_path", ws_.Path("src/a.c")}, {"content", "int needle = 1;"}, {"start_line", 2}, {"end_line", 2}, {"rank", 0}}})));
  EXPECT_EQ(Stored(id, "grep_code", "_output_string"), r.Output->Content);
}

TEST_F(EvalCaptureTest, FailedCallKeepsItsInputOnly) {
  auto grep = Build("grep_code");
  auto r = Invoke(*grep, ws_.Ctx(), {{"regex", "x"}, {"path", "/no/such/folder/at/all"}}, std::string("eval-grep-fail"));
  ASSERT_FALSE(r.ok());
  auto steps = Json::parse(eval::GetCallMetrics("eval-grep-fail").dump());
  EXPECT_EQ(steps["grep_code"]["grep_code_success"], false);
  EXPECT_EQ(steps["grep_code"]["grep_code_input"]["path"], "/no/such/folder/at/all");
  EXPECT_EQ(steps["grep_code"].size(), 2u) << steps;
}

TEST_F(EvalCaptureTest, NothingStoredWithoutATextCallIdOrOutsideEvaluationMode) {
  ws_.Write("a.txt", "needle\n");
  auto grep = Build("grep_code");
  ASSERT_TRUE(Invoke(*grep, ws_.Ctx(), {{"regex", "needle"}}, std::nullopt).ok());
  ASSERT_TRUE(Invoke(*grep, ws_.Ctx(), {{"regex", "needle"}}, 42).ok());
  EXPECT_TRUE(eval::GetCallMetrics("42").empty());
  EXPECT_TRUE(eval::GetCallMetrics("").empty());
  eval::SetEvalModeForTest(false);
  ASSERT_TRUE(Invoke(*grep, ws_.Ctx(), {{"regex", "needle"}}, std::string("eval-off")).ok());
  EXPECT_TRUE(eval::GetCallMetrics("eval-off").empty());
  eval::AddStepData("eval-off", "grep_code", "grep_code_success", true);
  EXPECT_TRUE(eval::GetCallMetrics("eval-off").empty());
}

TEST_F(EvalCaptureTest, ListingAndReadingToolsStoreTheirChunks) {
  ws_.Write("a.txt", "one\ntwo\nthree\n");
  ws_.Write("b.txt", "x\n");
  ASSERT_TRUE(Invoke(*Build("list_dir"), ws_.Ctx(), {{"path", "."}}, std::string("eval-list")).ok());
  Json chunks = Stored("eval-list", "list_dir", "_format_output");
  ASSERT_EQ(chunks.size(), 2u) << chunks;
  EXPECT_EQ(chunks[1], (Json{{"file_path", ws_.Path("b.txt")}, {"content", ""}, {"start_line", 0}, {"end_line", 0}, {"rank", 1}}));

  ASSERT_TRUE(Invoke(*Build("search_file"), ws_.Ctx(), {{"path", "."}, {"query", "a.txt"}}, std::string("eval-search")).ok());
  chunks = Stored("eval-search", "search_file", "_format_output");
  ASSERT_EQ(chunks.size(), 1u) << chunks;
  EXPECT_EQ(chunks[0]["file_path"], ws_.Path("a.txt"));
  EXPECT_EQ(Stored("eval-search", "search_file", "_input")["query"], "a.txt");

  auto r = Invoke(*Build("read_file"), ws_.Ctx(), {{"file_path", "a.txt"}, {"start_line", 1}, {"end_line", 2}},
                  std::string("eval-read"));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  chunks = Stored("eval-read", "read_file", "_format_output");
  ASSERT_EQ(chunks.size(), 1u) << chunks;
  EXPECT_EQ(chunks[0]["file_path"], ws_.Path("a.txt"));
  EXPECT_NE(chunks[0]["content"].get<std::string>().find("one"), std::string::npos) << chunks;
  EXPECT_EQ(chunks[0]["start_line"], 1);
  EXPECT_EQ(Stored("eval-read", "read_file", "_success"), true);
}

// The captures as the runtime calls them, for results no real call gives easily.
class EvalCaptureDirect : public EvalCaptureTest {
 protected:
  static std::shared_ptr<kit::ToolInfo> Named(const std::string& name) {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = name;
    return i;
  }
  static std::shared_ptr<kit::ToolInput> WithId(const std::string& id) {
    auto in = std::make_shared<kit::ToolInput>();
    in->Extra["tool_call_id"] = id;
    return in;
  }
  static std::shared_ptr<kit::ToolOutput> Out(std::string content, std::any raw) {
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = std::move(content);
    o->RawData = std::move(raw);
    return o;
  }
};

TEST_F(EvalCaptureDirect, TokenCostAndEmptyResults) {
  struct Case {
    const char* id;
    std::string content;
    int64_t cost;
  };
  for (const auto& c : {Case{"eval-cost-0", "", 1}, Case{"eval-cost-3", "abc", 1}, Case{"eval-cost-10", "0123456789", 3}}) {
    auto in = WithId(c.id);
    common::CaptureToolInput(Named("grep_code"), std::make_shared<file::GrepCodeRequestV2>(), in);
    common::CaptureToolOutput(Named("grep_code"), in, Out(c.content, std::make_shared<file::GrepCodeResponse>()));
    EXPECT_EQ(Stored(c.id, "grep_code", "_token_cost"), c.cost) << c.id;
    EXPECT_EQ(Stored(c.id, "grep_code", "_format_output"), Json::array()) << c.id;
    EXPECT_EQ(Stored(c.id, "grep_code", "_success"), true) << c.id;
  }
}

TEST_F(EvalCaptureDirect, OutputOfAnotherKindRecordsNothing) {
  auto in = WithId("eval-other-kind");
  common::CaptureToolInput(Named("grep_code"), std::make_shared<file::GrepCodeRequestV2>(), in);
  common::CaptureToolOutput(Named("grep_code"), in, Out("text", std::make_shared<file::ListDirResponse>()));
  auto steps = Json::parse(eval::GetCallMetrics("eval-other-kind").dump());
  EXPECT_EQ(steps["grep_code"]["grep_code_success"], false);
  EXPECT_FALSE(steps["grep_code"].contains("grep_code_output_string"));

  // Without the input capture there is no start time: nothing is recorded.
  auto bare = WithId("eval-no-start");
  common::CaptureToolOutput(Named("grep_code"), bare, Out("text", std::make_shared<file::GrepCodeResponse>()));
  EXPECT_TRUE(eval::GetCallMetrics("eval-no-start").empty());
}

TEST_F(EvalCaptureDirect, SearchReplaceStepHoldsItsReplacementsAndDiff) {
  auto req = std::make_shared<apply::SearchReplaceRequest>();
  req->FilePath = "/w/a.go";
  req->Language = "go";
  req->Explanation = "why";
  req->ReplacementChunks.push_back({std::string("old"), std::string("new"), true, 12});
  req->ReplacementChunks.push_back({std::nullopt, std::string("only new"), false, std::nullopt});
  auto in = WithId("eval-sr");
  common::CaptureToolInput(Named("search_replace"), req, in);
  EXPECT_EQ(Stored("eval-sr", "search_replace", "_input"),
            (Json{{"file_path", "/w/a.go"},
                  {"replacements", Json::array({{{"original_text", "old"}, {"new_text", "new"}, {"replace_all", true}},
                                                {{"original_text", nullptr}, {"new_text", "only new"}, {"replace_all", false}}})},
                  {"language", "go"},
                  {"explanation", "why"}}));
  auto resp = std::make_shared<apply::EditFileResponse>();
  resp->FilePath = "/w/a.go";
  resp->DiffApplyGenerateFinish = std::make_shared<definition::DiffApplyGenerateFinish>();
  resp->DiffApplyGenerateFinish->diffText = "-old\n+new\n";
  common::CaptureToolOutput(Named("search_replace"), in, Out("edit file by search_replace success", resp));
  EXPECT_EQ(Stored("eval-sr", "search_replace", "_format_output"),
            (Json::array({{{"file_path", "/w/a.go"}, {"content", "-old\n+new\n"}, {"start_line", 0}, {"end_line", 0}, {"rank", 0}}})));
  EXPECT_EQ(Stored("eval-sr", "search_replace", "_success"), true);

  // A request of another kind records only the failure mark; a response without a finish record an empty diff.
  auto other = WithId("eval-sr-other");
  common::CaptureToolInput(Named("search_replace"), std::make_shared<file::ListDirRequest>(), other);
  auto steps = Json::parse(eval::GetCallMetrics("eval-sr-other").dump());
  EXPECT_EQ(steps, (Json{{"search_replace", {{"search_replace_success", false}}}}));
  common::CaptureToolOutput(Named("search_replace"), other, Out("x", std::make_shared<apply::EditFileResponse>()));
  EXPECT_EQ(Stored("eval-sr-other", "search_replace", "_format_output")[0]["content"], "");
}

TEST_F(EvalCaptureDirect, RepeatedCallIdOverwritesTheSameStep) {
  auto first = WithId("eval-repeat");
  auto r1 = std::make_shared<file::GrepCodeRequestV2>();
  r1->Regex = "one";
  common::CaptureToolInput(Named("grep_code"), r1, first);
  auto resp = std::make_shared<file::GrepCodeResponse>();
  resp->Lines.push_back({"/w/a", "a", 4, "hit", 4, 4, "", false});
  common::CaptureToolOutput(Named("grep_code"), first, Out("result text", resp));
  auto second = WithId("eval-repeat");
  auto r2 = std::make_shared<file::GrepCodeRequestV2>();
  r2->Regex = "two";
  common::CaptureToolInput(Named("grep_code"), r2, second);
  auto steps = Json::parse(eval::GetCallMetrics("eval-repeat").dump());
  EXPECT_EQ(steps["grep_code"]["grep_code_input"]["regex"], "two");
  EXPECT_EQ(steps["grep_code"]["grep_code_success"], false);
  EXPECT_EQ(steps["grep_code"]["grep_code_output_string"], "result text");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::factory
