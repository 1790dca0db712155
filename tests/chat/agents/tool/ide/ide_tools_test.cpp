// The editor tools' own logic: problem and terminal texts, the preview address check, the editor-registered
// MCP tools over a scripted hub and the question tools.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "agent/mcp/client_hub.h"
#include "chat/agents/tool/common/confirmable.h"
#include "chat/agents/tool/human/ask_user.h"
#include "chat/agents/tool/ide/builtin_tool.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/run_preview.h"
#include "chat/agents/tool/ide/terminal.h"
#include "core/errors/errors.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::tool::ide {
namespace {

using Json = nlohmann::json;
namespace mcp = ::kemor::agent::mcp;

std::pair<int64_t, std::string> Unified(const std::optional<base::Error>& err) {
  auto [e, ok] = core::errors::IsUnifiedError(err);
  if (!ok) return {-1, err ? err->String() : ""};
  return {e->Code, e->Message};
}

kit::InvokeResult Call(const kit::InvokableTool& tool, const base::Context& ctx, const std::string& args,
                       std::map<std::string, std::any> extra = {}) {
  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = args;
  in->Extra = std::move(extra);
  return tool.Invoke(ctx, in);
}

definition::Problem MakeProblem(int i) {
  definition::Problem p;
  p.filePath = fmt::format("/w/f{}.go", i);
  p.message = fmt::format("m{}", i);
  p.severity = "Error";
  p.range.start.line = i;
  p.range.end.line = i + 1;
  p.sourceCode = fmt::format("code{}", i);
  return p;
}

size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

TEST(IdeProblemsText, CountsBlocksAndOmission) {
  for (int n : {25, 20}) {
    GetProblemsResponse r;
    for (int i = 0; i < n; ++i) r.Problems.push_back(MakeProblem(i));
    const std::string text = FormatProblems(r);
    EXPECT_TRUE(text.starts_with(fmt::format("Found {} Problems:\n/w/f0.go L0-L1\nseverity: Error\nmessage: m0\n"
                                             "source code:\n```\ncode0\n```\n",
                                             n)))
        << text;
    EXPECT_EQ(Count(text, "source code:\n"), 20u);
    EXPECT_EQ(text.find("/w/f20.go"), std::string::npos);
    EXPECT_EQ(text.ends_with("5 problems has omitted\n"), n == 25) << text;
  }
  GetProblemsResponse empty_code;
  empty_code.Problems.push_back(MakeProblem(0));
  empty_code.Problems[0].sourceCode.clear();
  EXPECT_TRUE(FormatProblems(empty_code).ends_with("source code:\n```\n\n```\n"));
}

TEST(IdeProblemsText, LintStatusTextsAndTheFlag) {
  ::kemor::util::testing::FakeFlags flags;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"timeout", "Problems:\nUnable to detect code problems.\nLint detection timed out.\n"},
      {"no_plugin", "Problems:\nUnable to detect code problems.\nIDE may not have the required lint plugin installed.\n"},
      {"lsp_not_ready", "Problems:\nUnable to detect code problems.\nLanguage server is not ready or still initializing.\n"},
      {"unsupported_language", "Problems:\nUnable to detect code problems.\nThis language is not supported for lint detection.\n"},
      {"ok", "Problems:\nNo errors found.\n"},
      {"", "Problems:\nNo errors found.\n"},
  };
  for (const auto& [status, want] : cases) {
    GetProblemsResponse r;
    r.LintStatus = status;
    EXPECT_EQ(FormatProblems(r), want) << status;
  }
  flags.stored["client.agent.get_problems.lint.status.enabled"] = "false";
  GetProblemsResponse r;
  r.LintStatus = "lsp_not_ready";
  EXPECT_EQ(FormatProblems(r), "Problems:\nNo errors found.\n");
}

TEST(IdeProblemsTool, BadArgumentsFailWith40400) {
  auto tool = NewGetProblemsTool({});
  ASSERT_TRUE(tool.has_value());
  auto r = Call(**tool, base::Background(), "[1,2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Unified(r.Err).first, 40400);
  EXPECT_TRUE(Unified(r.Err).second.starts_with("parse arguments error: ")) << Unified(r.Err).second;
}

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += fmt::format("line {}\n", i);
  return s;
}

TEST(TerminalTruncation, LinesThenBytes) {
  // 300 lines: the first 50, the marker and the last 150.
  std::string out300 = Lines(1, 300);
  out300.pop_back();
  auto cut = TruncateTerminalOutput(out300);
  EXPECT_TRUE(cut.changed);
  std::string head = Lines(1, 50), tail = Lines(151, 300);
  tail.pop_back();
  EXPECT_EQ(cut.text, head + "// This is the omitted part\n" + tail);

  // 100 lines of 300 bytes: the first 5000 bytes, the marker between line feeds and the last 15000 bytes.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += std::string(299, static_cast<char>('a' + i % 26)) + "\n";
  cut = TruncateTerminalOutput(wide);
  EXPECT_EQ(cut.text, wide.substr(0, 5000) + "\n// This is the omitted part\n" + wide.substr(wide.size() - 15000));

  // Small outputs stay as they are.
  cut = TruncateTerminalOutput("ok\n");
  EXPECT_FALSE(cut.changed);
  EXPECT_EQ(cut.text, "ok\n");
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(TerminalTruncation, ByteCutsKeepWholeCharacters) {
  // Three-byte characters shifted so that both byte cuts would land inside one.
  for (int shift = 0; shift < 3; ++shift) {
    std::string text(static_cast<size_t>(shift), 'x');
    while (text.size() < 30000) text += "\xE4\xB8\xAD";  // U+4E2D
    auto cut = TruncateTerminalOutput(text);
    ASSERT_TRUE(cut.changed);
    EXPECT_TRUE(ValidUtf8(cut.text)) << "shift " << shift;
    const size_t marker = cut.text.find("\n// This is the omitted part\n");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_LE(marker, 5000u);
    EXPECT_GE(marker, 4998u);
    const size_t tail = cut.text.size() - marker - std::string_view("\n// This is the omitted part\n").size();
    EXPECT_LE(tail, 15000u);
    EXPECT_GE(tail, 14998u);
    EXPECT_EQ(cut.text.substr(cut.text.size() - tail), text.substr(text.size() - tail));
  }
}

TEST(RunPreview, AcceptsOnlyThisMachine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://localhost:3000", ""},
      {"https://127.0.0.1", ""},
      {"http://localhost/app", ""},
      {"ftp://localhost:3000", "URL must use http or https protocol"},
      {"HTTP://localhost:3000", "URL must use http or https protocol"},
      {"http://0.0.0.0:3000", "only localhost and 127.0.0.1 are allowed"},
      {"http://localhost.evil.com", "only localhost and 127.0.0.1 are allowed"},
      {"http://user@localhost:3000", "only localhost and 127.0.0.1 are allowed"},
      {"http://[::1]:3000", "only localhost and 127.0.0.1 are allowed"},
      {"", "url cannot be empty"},
  };
  auto tool = NewRunPreviewTool();
  ASSERT_TRUE(tool.has_value());
  for (const auto& [url, error] : cases) {
    auto r = Call(**tool, base::Background(), Json{{"url", url}, {"name", ""}}.dump());
    if (error.empty()) {
      ASSERT_TRUE(r.ok()) << url << ": " << r.Err->String();
      auto resp = std::any_cast<std::shared_ptr<RunPreviewResponse>>(r.Output->RawData);
      EXPECT_EQ(resp->ProxyUrl, url);
      EXPECT_EQ(resp->Name, "");
      EXPECT_EQ(r.Output->Content, fmt::format("The preview browser for the web server at {} is now ready, and you can "
                                               "inform User that they may begin viewing by clicking the button provided "
                                               "by the tool panel. Do not generate buttons or access links in the "
                                               "response.",
                                               url));
    } else {
      EXPECT_EQ(Unified(r.Err), (std::pair<int64_t, std::string>{40400, error})) << url;
    }
  }
}

// A hub with scripted servers that records the calls it gets.
class ScriptedHub : public mcp::ClientHub {
 public:
  std::map<std::string, std::vector<mcp::Tool>> tools;
  base::Result<mcp::CallToolResult> answer = mcp::CallToolResult{};
  std::vector<std::tuple<std::string, std::string, Json>> calls;
  std::shared_future<void> gate;  // when valid, calls wait for it

  std::map<std::string, std::vector<mcp::Tool>> GetTools() const override { return tools; }
  base::Result<mcp::CallToolResult> InvokeTool(const base::Context&, const std::string& server, const std::string& tool,
                                               const mcp::Json& args) override {
    calls.emplace_back(server, tool, Json::parse(args.dump()));
    if (gate.valid()) gate.wait();
    return answer;
  }
};

TEST(IdeRegisteredTools, WithoutHubNothingIsListedAndCallsFail) {
  EXPECT_TRUE(ListIdeRegisteredTools(base::Background(), "s", {}).empty());
  auto tool = std::make_shared<IdeBuiltinTool>("s", "a", mcp::Tool{.Name = "t"});
  auto r = Call(*tool, base::Background(), "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.Err->String(), "mcp client hub not found");
}

TEST(IdeRegisteredTools, ListingSchemaAndReadOnly) {
  auto hub = std::make_shared<ScriptedHub>();
  hub->tools["browser-use"] = {mcp::Tool{.Name = "click", .Description = "Click it",
                                         .Properties = mcp::Json{{"x", {{"type", "integer"}}}}, .Required = {"x"}},
                               mcp::Tool{.Name = "shot", .Properties = mcp::Json::object(), .ReadOnlyHint = true}};
  hub->tools["a"] = {mcp::Tool{.Name = "other"}};
  auto ctx = mcp::WithMcpClientHub(base::Background(), hub);

  auto all = ListIdeRegisteredTools(ctx, "s", {});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ((*all[0]->Info(ctx))->Name, "a_other");
  auto only = ListIdeRegisteredTools(ctx, "s", {"browser-use"});
  ASSERT_EQ(only.size(), 2u);
  auto click = *only[0]->Info(ctx);
  auto shot = *only[1]->Info(ctx);
  EXPECT_EQ(click->Name, "browser-use_click");
  EXPECT_EQ(click->Description, "Click it");
  EXPECT_EQ(Json::parse(click->RawParameters.dump()),
            (Json{{"type", "object"}, {"properties", {{"x", {{"type", "integer"}}}}}, {"required", {"x"}}}));
  EXPECT_FALSE(click->ReadOnly);  // no annotation: it may change things
  EXPECT_TRUE(shot->ReadOnly);
  EXPECT_EQ(Json::parse(shot->RawParameters.dump()),
            (Json{{"type", "object"},
                  {"properties", {{"random_string", {{"type", "string"}, {"description", "Random string for no-parameter mcp tool"}}}}},
                  {"required", {"random_string"}}}));
}

TEST(IdeRegisteredTools, CallsForwardArgumentsAndConvertResults) {
  auto hub = std::make_shared<ScriptedHub>();
  auto ctx = mcp::WithMcpClientHub(base::Background(), hub);
  IdeBuiltinTool tool("s", "srv", mcp::Tool{.Name = "t"});

  hub->answer = mcp::CallToolResult{.Items = {{.Type = "text", .Text = "hello"}, {.Type = "audio", .Data = "AAAA"}}};
  auto r = Call(tool, ctx, R"({"random_string":"x"})");
  ASSERT_TRUE(r.ok()) << r.Err->String();
  ASSERT_EQ(r.Output->MultiContent.size(), 1u);
  EXPECT_EQ(r.Output->MultiContent[0].Text, "hello");
  EXPECT_EQ(r.Output->Content, "");
  r = Call(tool, ctx, "not json");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(hub->calls.size(), 2u);
  EXPECT_EQ(hub->calls[0], std::make_tuple(std::string("srv"), std::string("t"), Json{{"random_string", "x"}}));
  EXPECT_EQ(std::get<2>(hub->calls[1]), Json::object());

  // A result the server flags as an error fails the call with its text.
  hub->answer = mcp::CallToolResult{.Items = {{.Type = "text", .Text = "no such element"}}, .IsError = true};
  r = Call(tool, ctx, "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.Err->String(), "no such element");
  // The hub's own error passes through.
  hub->answer = base::Fail(base::Error("mcp srv tool t not found"));
  r = Call(tool, ctx, "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.Err->String(), "mcp srv tool t not found");
}

TEST(IdeRegisteredTools, CancelledTurnEndsTheWait) {
  auto hub = std::make_shared<ScriptedHub>();
  std::promise<void> release;
  hub->gate = release.get_future().share();
  auto [ctx, cancel] = base::WithCancel(mcp::WithMcpClientHub(base::Background(), hub));
  IdeBuiltinTool tool("s", "srv", mcp::Tool{.Name = "t"});
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c();
  });
  auto r = Call(tool, ctx, "{}");
  canceller.join();
  release.set_value();  // the abandoned call ends on its own later
  EXPECT_EQ(Unified(r.Err), (std::pair<int64_t, std::string>{40441, "user cancelled"}));
}

}  // namespace
}  // namespace kemor::chat::agents::tool::ide

namespace kemor::chat::agents::tool::human {
namespace {

using Json = nlohmann::json;

std::pair<int64_t, std::string> Unified(const std::optional<base::Error>& err) {
  auto [e, ok] = core::errors::IsUnifiedError(err);
  if (!ok) return {-1, err ? err->String() : ""};
  return {e->Code, e->Message};
}

Json Questions(int n, int options = 2) {
  Json qs = Json::array();
  for (int i = 0; i < n; ++i) {
    Json opts = Json::array();
    for (int j = 0; j < options; ++j) opts.push_back({{"label", fmt::format("L{}", j)}, {"description", "d"}});
    qs.push_back({{"question", fmt::format("Q{}?", i)}, {"header", i == 0 ? "Library" : ""}, {"options", opts}});
  }
  return Json{{"questions", qs}};
}

TEST(AskUserQuestion, AnswersFromTheApprovalMeta) {
  auto tool = NewAskUserQuestionTool();
  ASSERT_TRUE(tool.has_value());
  struct Case {
    int questions;
    std::string answer;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1, R"({"question-0":"A"})", "User questions responses:\nQuestion Library: Selected option(s) A\n"},
      {2, R"({"question-0":"A","question-1":"B"})",
       "User questions responses:\nQuestion Library: Selected option(s) A\nQuestion question-1: Selected option(s) B\n"},
      {3, R"({"question-0":"A","question-7":"Z"})", "User questions responses:\nQuestion Library: Selected option(s) A\n"},
      {1, R"(["A"])", "No user answers provided"},
      {1, R"({"question-0":1})", "No user answers provided"},
      {1, "", "No user answers provided"},
  };
  for (const auto& c : cases) {
    auto in = std::make_shared<kit::ToolInput>();
    in->Arguments = Questions(c.questions).dump();
    in->Extra["confirm_meta_data"] = std::map<std::string, std::string>{{"answer", c.answer}};
    auto r = (*tool)->Invoke(base::Background(), in);
    ASSERT_TRUE(r.ok()) << r.Err->String();
    EXPECT_EQ(r.Output->Content, c.want) << c.answer;
    auto resp = std::any_cast<std::shared_ptr<AskUserQuestionResponse>>(r.Output->RawData);
    EXPECT_TRUE(resp->Approved);
    EXPECT_EQ(resp->Message, "Questions sent to user successfully");
    if (c.answer.find("question-7") != std::string::npos) {
      EXPECT_EQ(resp->RawAnswers.at("question-7"), "Z");
    }
  }
}

TEST(AskUserQuestion, PreValidation) {
  auto tool = NewAskUserQuestionTool();
  ASSERT_TRUE(tool.has_value());
  auto confirmable = std::dynamic_pointer_cast<common::ConfirmableITool>(*tool);
  ASSERT_NE(confirmable, nullptr);
  Json blank_question = Questions(1);
  blank_question["questions"][0]["question"] = "   ";
  Json empty_description = Questions(2, 3);
  empty_description["questions"][1]["options"][2]["description"] = " ";
  Json empty_label = Questions(1);
  empty_label["questions"][0]["options"][1]["label"] = "";
  Json no_options = Questions(1);
  no_options["questions"][0]["options"] = Json::array();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Questions(5).dump(), ""},
      {Questions(1, 1).dump(), ""},
      {Questions(1, 6).dump(), ""},
      {R"({"questions":[]})", "questions array cannot be empty"},
      {blank_question.dump(), "question[0]: 'question' field cannot be empty"},
      {no_options.dump(), "question[0]: 'options' array cannot be empty"},
      {empty_label.dump(), "question[0].options[1]: 'label' field is required and cannot be empty"},
      {empty_description.dump(), "question[1].options[2]: 'description' field is required and cannot be empty"},
  };
  for (const auto& [args, want] : cases) {
    auto in = std::make_shared<kit::ToolInput>();
    in->Arguments = args;
    auto st = confirmable->PreValidate(base::Background(), in);
    if (want.empty()) {
      EXPECT_TRUE(st.has_value()) << args;
    } else {
      ASSERT_FALSE(st.has_value()) << args;
      EXPECT_EQ(Unified(st.error()), (std::pair<int64_t, std::string>{40400, want}));
    }
  }
  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = "{";
  auto st = confirmable->PreValidate(base::Background(), in);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Unified(st.error()).second.starts_with("failed to parse input: "));
  EXPECT_EQ(confirmable->GetCancelledPrompt(base::Background(), in), "");
}

TEST(AskUser, FixedTextAndTheQuestionAsRawData) {
  auto tool = NewAskUserTool();
  ASSERT_TRUE(tool.has_value());
  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = R"({"question":"Which port?"})";
  auto r = (*tool)->Invoke(base::Background(), in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.Output->Content,
            "The question has been sent to the user, and if the user responds, it will be sent as a new message. Do "
            "not disclose this information to the user.\n");
  EXPECT_EQ(std::any_cast<std::shared_ptr<AskUserResponse>>(r.Output->RawData)->Question, "Which port?");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::human
