// The user prompt of each chat task over templates that echo their input, and the custom command prompt
// over an extension host double.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/agents/coder/prompt/chat_task.h"
#include "chat/chains/common/context_keys.h"
#include "definition/records.h"
#include "extension/host/standin_deps.h"
#include "prompt/engine.h"
#include "prompt/inputs.h"

namespace kemor::chat::agents::coder::prompt {
namespace {

using Json = definition::Json;
namespace kp = ::kemor::prompt;

definition::CustomContextProviderExtra SelectedCodeExtra(const std::string& id, const std::string& content) {
  definition::CustomContextProviderExtra e;
  e.Name = "selectedCode";
  e.SelectedItem.Identifier = id;
  e.SelectedItem.Content = content;
  return e;
}

class ChatTaskPrompt : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kp::InitializeRepo()); }
  void TearDown() override { ASSERT_TRUE(kp::InitializeRepo()); }
  void Echo(const char* key, const char* text) { ASSERT_TRUE(kp::Engine().registerRemoteTemplate(key, text, "")); }
  definition::AskParams Ask(const std::string& task, Json chatContext) {
    definition::AskParams a;
    a.requestId = "req-1";
    a.sessionId = "sess-1";
    a.chatTask = task;
    a.codeLanguage = "go";
    a.chatContext = std::move(chatContext);
    return a;
  }
  base::Result<std::string> Build(definition::AskParams& ask,
                                  const std::vector<definition::CustomContextProviderExtra>& extras = {},
                                  const std::map<std::string, std::any>& inputs = {}) {
    return buildUserPromptWithChatTask(ctx_, ask, extras, nullptr, inputs, rules_);
  }
  base::Context ctx_ = base::WithValue(base::Background(), ::kemor::chat::chains::common::CtxKeyPreferredLanguage,
                                       std::string("zh"));
  TurnRules rules_;
};

TEST_F(ChatTaskPrompt, SelectedCodeCommandsTakeTheFirstSelection) {
  Echo("sysCommandExplainPromptKey", "[{{.Language}}|{{.Code}}|{{.Text}}|{{.HasRulesContext}}|{{.PreferredLanguage}}]");
  Echo("sysCommandOptimizeCodePromptKey", "opt[{{.Code}}|{{.PreferredLanguage}}]");
  Echo("sysCommandCodeGenerateCommentPromptKey", "cmt[{{.Code}}|{{.PreferredLanguage}}]");
  rules_.HasRulesContext = true;
  auto ask = Ask("EXPLAIN_CODE", {{"text", "why"}, {"code", "ignored"}});
  auto two = std::vector{SelectedCodeExtra("a.go#L1-2", "x := 1"), SelectedCodeExtra("b.go", "second")};
  auto r = Build(ask, two);
  ASSERT_TRUE(r) << r.error().String();
  // The explain record reads its base's language, which stays empty.
  EXPECT_EQ(*r, "[go|a.go#L1-2\nx := 1|why|true|]");
  auto none = Build(ask);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "[go|\n|why|true|]");

  struct Case {
    const char* task;
    const char* want;
  } cases[] = {{"OPTIMIZE_CODE", "opt[a.go#L1-2\nx := 1|中文]"}, {"CODE_GENERATE_COMMENT", "cmt[a.go#L1-2\nx := 1|中文]"}};
  for (const auto& c : cases) {
    auto a = Ask(c.task, {{"text", "t"}});
    auto out = Build(a, two);
    ASSERT_TRUE(out) << c.task;
    EXPECT_EQ(*out, c.want);
  }
}

TEST_F(ChatTaskPrompt, FreeQuestionsAndOtherTasksAreTheQuestion) {
  auto ask = Ask("FREE_INPUT", {{"text", "hello"}, {"code", "int x;"}, {"language", "c"}});
  std::map<std::string, std::any> parsed{{"input_key_parsed_user_query_with_contexts", std::string("parsed #file:a")}};
  EXPECT_EQ(Build(ask, {}, parsed).value(), "parsed #file:a");
  std::map<std::string, std::any> wrongType{{"input_key_parsed_user_query_with_contexts", 7}};
  auto plain = Build(ask, {}, wrongType);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->starts_with("hello\n")) << *plain;
  EXPECT_NE(plain->find("int x;"), std::string::npos);

  auto other = Ask("CODE_GENERATE_COMMENTS", {{"text", "just text"}});  // near a command name, not one
  EXPECT_EQ(Build(other).value(), "just text");
  auto broken = Ask("FREE_INPUT", Json{{"text", 5}});
  EXPECT_FALSE(Build(broken));
}

TEST_F(ChatTaskPrompt, UnitTestsKeepTheAsksContextWithoutTestCode) {
  Echo("sysCommandGenerateUnittestPromptKey", "ut[{{.Text}}|{{.FilePath}}|{{.NewTestcase}}|{{.ContentForTest}}]");
  Json loose{{"text", "cover errors"}, {"filePath", "/p/a.go"}, {"fileCode", "package a"}};
  auto ask = Ask("GENERATE_TESTCASE", loose);
  auto r = Build(ask);
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(*r, "ut[cover errors|/p/a.go|false|]");
  EXPECT_EQ(ask.chatContext, loose);

  definition::TestcaseGenerationChatContext c;
  c.testCode = "func TestA(t *testing.T) {}";
  c.testPackage = "package a";
  c.filePath = "/p/a.go";
  c.referenceCodes = {{"", "", "P", "k1", "", "parameter_type"}, {"", "", "R", "k2", "", "return_type"},
                      {"", "", "P2", "k3", "", "parameter_type"}};
  auto in = Convert2GenerateUnittestPromptInput("r", "s", c);
  EXPECT_FALSE(in.NewTestcase);  // no file name
  EXPECT_EQ(in.ContentForTest, "package a\nfunc TestA(t *testing.T) {}");
  ASSERT_EQ(in.ParameterClassReferenceCodes.size(), 2u);
  EXPECT_EQ(in.ParameterClassReferenceCodes[1].code, "P2");
  EXPECT_EQ(in.ReturnClassReferenceCodes.size(), 1u);
  EXPECT_TRUE(in.ExternalClassReferenceCodes.empty());
  c.fileName = "a.go";
  EXPECT_TRUE(Convert2GenerateUnittestPromptInput("r", "s", c).NewTestcase);
  EXPECT_TRUE(extractReferenceCodesWithType("class", {}).empty());
}

TEST_F(ChatTaskPrompt, ProblemTerminalAndErrorAsksFillTheirRecords) {
  Echo("sysCommandCodeProblemSolvePromptKey", "v=[{{.Version}}] {{.FilePath}} {{len .ErrorMessages}}");
  Echo("sysCommandTerminalFixPromptKey", "term[{{.TerminalContent}}|{{if .Env}}env{{end}}]");
  Echo("sysCommandErrorInfoAskPromptKey", "err[{{.Text}}|{{.PreferredLanguage}}]");
  auto plain = Ask("CODE_PROBLEM_SOLVE", {{"text", "fix"}, {"filePath", "/p/a.go"}, {"errorMessages", {"e1"}}});
  EXPECT_EQ(Build(plain).value(), "v=[] /p/a.go 1");
  auto lines = Ask("CODE_PROBLEM_SOLVE", {{"filePath", "/p/a.go"},
                                          {"errorMessageWithCodeLines", {{{"code", "x"}, {"lineNumber", 3}, {"errorMessage", "bad"}}}}});
  EXPECT_EQ(Build(lines).value(), "v=[2] /p/a.go 0");
  auto term = Ask("TERMINAL_EXPLAIN_FIX", {{"terminalContent", "exit 1"}});
  EXPECT_EQ(Build(term).value(), "term[exit 1|env]");
  auto err = Ask("ERROR_INFO_ASK", {{"text", "what failed"}});
  EXPECT_EQ(Build(err).value(), "err[what failed|中文]");
  auto badErr = Ask("ERROR_INFO_ASK", {{"text", {1, 2}}});
  EXPECT_FALSE(Build(badErr));
}

// The extension host: one configured command, runs record what they were given.
class HostDouble : public ::kemor::extension::host::ExtensionApiExecutor {
 public:
  base::Result<definition::ExtensionApiConfig> GetExtensionApiConfig() override {
    definition::ExtensionApiConfig c;
    definition::CommandApiConfig cmd;
    cmd.Identifier = "review";
    cmd.SystemPrompt = systemPrompt;
    c.Commands.push_back(cmd);
    return c;
  }
  base::Result<std::string> InvokeCommand(const base::Context&, const std::string& identifier,
                                          const definition::ExecutionOptions& options,
                                          const definition::SDKTool& tool) override {
    invoked.push_back(identifier);
    lastOptions = options;
    lastTool = tool;
    if (identifier != "review") return base::Fail("command provider not found");
    return std::string("<output>");
  }
  std::string systemPrompt = "Be strict.";
  std::vector<std::string> invoked;
  definition::ExecutionOptions lastOptions;
  definition::SDKTool lastTool;
};

class CustomCommand : public ChatTaskPrompt {
 protected:
  void SetUp() override {
    ChatTaskPrompt::SetUp();
    host_ = std::make_shared<HostDouble>();
    ::kemor::extension::host::SetExtensionApiExecutor(host_);
    ASSERT_TRUE(kp::Engine().registerRemoteTemplate("askAgentSystemPromptKey", "ASK {{.OsInfo}}", "v1"));
    definition::WorkspaceInfo ws;
    ws.WorkspaceFolders = {{"file:///p", "p"}};
    ctx_ = base::WithValue(ctx_, definition::kContextKeyWorkspace, ws);
  }
  void TearDown() override {
    ::kemor::extension::host::SetExtensionApiExecutor(nullptr);
    ChatTaskPrompt::TearDown();
  }
  definition::AskParams CommandAsk(Json command) {
    auto a = Ask("FREE_INPUT", {{"text", "look at this"}, {"code", "x := 1"}});
    a.mode = "chat";
    a.taskDefinitionType = "custom";
    if (!command.is_null()) a.extra["command"] = std::move(command);
    definition::CustomContextProviderExtra e;
    e.Name = "file";
    definition::ParsedContextItem item;
    item.identifier = "id1";
    item.key = "/p/a.go";
    item.value = "body";
    e.ParsedContextItems.push_back(item);
    a.AttachedInputs["key_context_provider_extra"] = Json::array({Json(e)});
    return a;
  }
  std::shared_ptr<HostDouble> host_;
};

TEST_F(CustomCommand, TheCommandsOutputIsTheUserQueryAndItsInstructionsJoinTheSystemPrompt) {
  auto r = BuildCustomInstructsPrompt(ctx_, CommandAsk({{"identifier", "review"}, {"name", "Review"}}));
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->UserPrompt, "<user_query>\n<output>\n</user_query>");
  EXPECT_TRUE(r->SystemPrompt.starts_with("ASK ")) << r->SystemPrompt;
  EXPECT_TRUE(r->SystemPrompt.ends_with("\n<user_custom_instructions>\nBe strict.\n</user_custom_instructions>\n"))
      << r->SystemPrompt;
  EXPECT_EQ(host_->lastOptions.RequestId, "req-1");
  EXPECT_EQ(host_->lastOptions.UserInputText, "look at this");
  EXPECT_EQ(host_->lastOptions.SelectedCode, "x := 1");
  ASSERT_EQ(host_->lastOptions.AssociatedContexts.size(), 1u);
  EXPECT_EQ(host_->lastOptions.AssociatedContexts[0].contextProviderName, "file");
  EXPECT_EQ(host_->lastOptions.AssociatedContexts[0].key, "/p/a.go");
  EXPECT_EQ(host_->lastOptions.AssociatedContexts[0].value, "body");

  host_->systemPrompt.clear();
  auto bare = BuildCustomInstructsPrompt(ctx_, CommandAsk({{"identifier", "review"}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->SystemPrompt.find("user_custom_instructions"), std::string::npos);
}

TEST_F(CustomCommand, MissingCommandsAndFailedRunsFailTheBuild) {
  auto none = BuildCustomInstructsPrompt(ctx_, CommandAsk(nullptr));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().String().starts_with("invalid command invocation: ")) << none.error().String();
  auto notObject = BuildCustomInstructsPrompt(ctx_, CommandAsk("review"));
  ASSERT_FALSE(notObject);
  EXPECT_TRUE(notObject.error().String().starts_with("invalid command invocation: "));

  auto unknown = BuildCustomInstructsPrompt(ctx_, CommandAsk({{"identifier", "nope"}}));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().String().starts_with("invoke command error: ")) << unknown.error().String();
  EXPECT_EQ(host_->invoked.back(), "nope");

  ::kemor::extension::host::SetExtensionApiExecutor(nullptr);
  auto noHost = ::kemor::extension::host::InvokeCommand(ctx_, "review", {}, {});
  ASSERT_FALSE(noHost);
  EXPECT_EQ(noHost.error().String(), "command provider not found");
  EXPECT_FALSE(BuildCustomInstructsPrompt(ctx_, CommandAsk({{"identifier", "review"}})));
}

}  // namespace
}  // namespace kemor::chat::agents::coder::prompt
