// Prompt enhancement: the answer parsing, the instruction and the messages sent to the model, and one
// enhancement against a fake model service (request, reply, failure, what is logged at which level).
#include "chat/chains/prompt_enhance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "chat/agents/coder/compact_fixture.h"
#include "common/logging/logging.h"
#include "core/transport/handler/rpc/rpc.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "remoting/remote_fixture.h"
#include "support/fake_remote_service.h"
#include "support/test_util.h"
#include "tree/merkle_tree.h"

namespace kemor::chat::chains {
namespace {

using ::kemor::testing::FakeRemoteService;
using ::kemor::testing::SseScript;
using nlohmann::json;
namespace ag = ::kemor::agent_graph::definition;
namespace ct = ::kemor::chat::agents::coder::testing;
namespace lg = ::kemor::common::logging;

const std::string Z(kZeroWidthSpace);

TEST(PromptEnhanceParse, EnhancedPromptText) {
  struct Case {
    const char* name;
    std::string answer;
    std::string want;
  } cases[] = {
      {"tags with placeholders", "<enhanced-prompt> Please fix [ZWSP]main.go[ZWSP] </enhanced-prompt>",
       "Please fix " + Z + "main.go" + Z},
      {"escape text, trailing zero-width space kept", "<enhanced-prompt>\nuse \\u200bmain.go\\u200b\n</enhanced-prompt>",
       "use " + Z + "main.go" + Z},
      {"closing tag first, no markers: whole answer", "  </enhanced-prompt> x <enhanced-prompt> [ZWSP]y\n",
       "</enhanced-prompt> x <enhanced-prompt> " + Z + "y"},
      {"markers, sentence and added contexts, no tags",
       "### BEGIN RESPONSE ###\nHere is an enhanced version of the original instruction that is more specific and "
       "clear:\n  Refactor [ZWSP]a.go[ZWSP] carefully.\n<added_contexts><add_context><type>file</type>"
       "<relative_path>b.go</relative_path></add_context></added_contexts>\n### END RESPONSE ###",
       "Refactor " + Z + "a.go" + Z + " carefully."},
      {"markers without the sentence", "noise ### BEGIN RESPONSE ###\n just this \n### END RESPONSE ### tail",
       "just this"},
      {"tags only inside the markers", "</enhanced-prompt>\n### BEGIN RESPONSE ###\n<enhanced-prompt> inner "
       "</enhanced-prompt>\n### END RESPONSE ###", "inner"},
      {"markers out of order: whole answer", "### END RESPONSE ### a ### BEGIN RESPONSE ###",
       "### END RESPONSE ### a ### BEGIN RESPONSE ###"},
      {"unicode white space trimmed", "<enhanced-prompt>\xE3\x80\x80\xC2\xA0 text \xE2\x80\x83</enhanced-prompt>", "text"},
      {"empty answer", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractEnhancedPromptText(c.answer), c.want) << c.name;
  }
}

TEST(PromptEnhanceParse, AddedContexts) {
  const std::string answer =
      "<enhanced-prompt>x</enhanced-prompt>\n<added_contexts>\n"
      "<add_context><type>file</type><relative_path> src/a.go </relative_path><description>the caller</description>"
      "</add_context>\n"
      "<add_context><type>file</type><description>no path</description></add_context>\n"
      "<add_context><type>folder</type><relative_path>pkg/[ZWSP]x</relative_path></add_context>\n"
      "<add_context><type>file</type><relative_path>unclosed.go</relative_path>\n"
      "</added_contexts>";
  auto [prompt, added] = extractEnhancedPromptAndContexts(answer);
  EXPECT_EQ(prompt, "x");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(definition::Json(added[0]).dump(), R"({"type":"file","relativePath":"src/a.go","description":"the caller"})");
  // No description: the key is left out; no placeholder replacement in added contexts.
  EXPECT_EQ(definition::Json(added[1]).dump(), R"({"type":"folder","relativePath":"pkg/[ZWSP]x"})");

  struct Case {
    const char* name;
    std::string answer;
  } none[] = {
      {"no section", "<add_context><type>file</type><relative_path>a</relative_path></add_context>"},
      {"section closed before opened",
       "</added_contexts><added_contexts><add_context><type>file</type><relative_path>a</relative_path></add_context>"},
      {"no type", "<added_contexts><add_context><relative_path>a</relative_path></add_context></added_contexts>"},
  };
  for (const auto& c : none) EXPECT_TRUE(extractAddedContexts(c.answer).empty()) << c.name;
}

TEST(PromptEnhanceParse, XmlTagAndPlaceholders) {
  EXPECT_EQ(extractXMLTag("<a> x </a>", "a"), "x");
  EXPECT_EQ(extractXMLTag("<a>x", "a"), "");
  EXPECT_EQ(extractXMLTag("</a>x<a>", "a"), "");
  EXPECT_EQ(extractXMLTag("<a>1</a><a>2</a>", "a"), "1");
  EXPECT_EQ(replacePlaceholdersToZeroWidth("[ZWSP]a\\u200b[ZWSP"), Z + "a" + Z + "[ZWSP");
  EXPECT_EQ(TrimUnicodeSpace(Z + " a " + Z), Z + " a " + Z);
  EXPECT_EQ(TrimUnicodeSpace(" \t\n"), "");
}

TEST(PromptEnhanceTemplates, InstructionVariants) {
  const std::string prompt = "fix [ZWSP]main.go[ZWSP] {{.X}} <b>&";
  auto plain = renderUserPrompt(prompt, false);
  auto zwsp = renderUserPrompt(prompt, true);
  ASSERT_TRUE(plain && zwsp);
  const std::string tail = "Here is my original instruction:\n<original-instruction>\n" + prompt + "\t\n</original-instruction>\t\n";
  for (const auto* text : {&*plain, &*zwsp}) {
    EXPECT_TRUE(text->ends_with(tail)) << *text;
    EXPECT_NE(text->find("### BEGIN RESPONSE ###\nHere is an enhanced version of the original instruction that is "
                         "more specific and clear:\n<enhanced-prompt>"),
              std::string::npos);
    EXPECT_NE(text->find("\t<retrieved_code></retrieved_code>"), std::string::npos);
  }
  EXPECT_EQ(plain->find("<context_placeholder_instructions>"), std::string::npos);
  EXPECT_EQ(plain->find("<added_contexts>"), std::string::npos);
  EXPECT_NE(zwsp->find("<context_placeholder_instructions>"), std::string::npos);
  EXPECT_LT(zwsp->find("</context_placeholder_instructions>"), zwsp->find("### BEGIN RESPONSE ###"));
  EXPECT_LT(zwsp->find("<added_contexts>"), zwsp->find("### END RESPONSE ###"));

  auto system = renderSystemPrompt("zh-cn");
  ASSERT_TRUE(system);
  EXPECT_NE(system->find("<communication>\nThe user's preferred language is zh-cn, please respond in zh-cn.\n"
                         "A translation-only response is unacceptable, you must rewrite and enhance the "
                         "instruction\xE3\x80\x82\n</communication>\t\n"),
            std::string::npos)
      << *system;
}

// A workspace tree that renders a fixed text and records the options it was asked with.
class EnhanceFixedTree : public tree::MerkleTree {
 public:
  bool IsTmpTree() const override { return false; }
  base::Status DeleteFiles(const std::vector<std::string>&, bool) override { return base::Ok(); }
  base::Status IndexFiles(const std::vector<std::string>&) override { return base::Ok(); }
  std::vector<std::string> TreeToList() const override { return {}; }
  std::string GetTree(const tree::RenderOptions& o) const override {
    asked = o;
    return text;
  }
  std::string text;
  mutable tree::RenderOptions asked;
};

class EnhanceMessages : public ct::ChatDbFixture {
 protected:
  void SetUp() override {
    root = tmp.Path().string();
    tree = std::make_shared<EnhanceFixedTree>();
    tree::RegisterWorkspaceMerkleTree(root, tree);
    definition::WorkspaceInfo info;
    info.WorkspaceFolders.push_back({"file://" + root, "w"});
    ctx = base::WithValue(base::Background(), core::transport::handler::rpc::kFileIndexerKey,
                          std::make_shared<core::transport::handler::rpc::standin::ProjectFileIndex>(info));
  }
  void TearDown() override { tree::RegisterWorkspaceMerkleTree(root, nullptr); }
  std::vector<std::string> UserParts(const std::string& session, const std::string& context) {
    definition::AskParams ask;
    ask.chatContext = json{{"preferredLanguage", "ja"}};
    auto messages = buildMessagesForEnhancement(ctx, ask, session, "fix it", context, true);
    EXPECT_EQ(messages.size(), 2u);
    if (messages.size() != 2) return {};
    EXPECT_EQ(messages[0].Role, "system");
    EXPECT_NE(messages[0].Content.find("preferred language is ja,"), std::string::npos);
    EXPECT_EQ(messages[1].Role, "user");
    std::vector<std::string> out;
    for (const auto& p : messages[1].MultiContent) {
      EXPECT_EQ(p.Type, "text");
      out.push_back(p.Text);
    }
    return out;
  }
  kemor::testing::TempDir tmp{"kenhance"};
  std::string root;
  std::shared_ptr<EnhanceFixedTree> tree;
  base::Context ctx;
};

TEST_F(EnhanceMessages, HistoryStructureOrNeither) {
  tree->text = "w\n\xE2\x94\x82   a.go";
  ct::Record("s-old", "r1", 1);
  ct::Row("s-old", "r1", "m1", *ct::Msg("user", "earlier question"), 1);
  ct::Row("s-old", "r1", "m2", *ct::Msg("assistant", "earlier answer"), 2);

  // A later ask of a session: its history, no structure.
  auto parts = UserParts("s-old", "\n\n<current_context>\nctx\n</current_context>");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0].starts_with("<conversation_history>\n<previous_user_message>\nearlier question")) << parts[0];
  EXPECT_TRUE(parts[1].starts_with("\n\n<current_context>\nctx\n</current_context>\n")) << parts[1];

  // A first ask: the workspace tree within 3000 tokens, drawn with "│   ".
  parts = UserParts("s-new", "");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "<project_structure>\nw\n\xE2\x94\x82   a.go\n</project_structure>");
  EXPECT_EQ(tree->asked.MaxTokens, 3000);
  EXPECT_EQ(tree->asked.IndentChars, "\xE2\x94\x82   ");
  // No context: the instruction part begins with a line feed.
  EXPECT_TRUE(parts[1].starts_with("\nRewrite")) << parts[1].substr(0, 40);

  // A tree of only "." adds nothing; no session id adds neither part.
  tree->text = ".";
  EXPECT_EQ(UserParts("s-new", "").size(), 1u);
  tree->text = "w";
  EXPECT_EQ(UserParts("", "").size(), 1u);
}

TEST_F(EnhanceMessages, CodebaseSearchFailureKeepsTheContext) {
  definition::AskParams ask;
  ask.questionText = "where is main";
  EXPECT_EQ(enrichContextWithCodebaseSearch(ctx, ask, "ctx"), "ctx");
  EXPECT_EQ(enrichContextWithCodebaseSearch(base::Background(), ask, "ctx"), "ctx");
}

TEST_F(EnhanceMessages, CurrentFileAddedAsAnExtra) {
  const auto file = tmp.Path() / "main.go";
  std::ofstream(file) << "package main\n";
  definition::AskParams ask;
  ask.requestId = "r";
  ask.pluginPayloadConfig = definition::PluginPayloadConfig{};
  ask.pluginPayloadConfig->currentFilePath = file.string();
  auto extras = prepareEnhancedContextProviderExtras(ctx, ask);
  ASSERT_EQ(extras.size(), 1u);
  EXPECT_EQ(extras[0].Identifier, "current_file_main.go");
  EXPECT_EQ(extras[0].Name, "currentOpenedFile");
  EXPECT_EQ(extras[0].ComponentType, "current_file");
  EXPECT_EQ(extras[0].SelectedItem.Identifier, file.string());
  ASSERT_EQ(extras[0].ParsedContextItems.size(), 1u);
  EXPECT_EQ(extras[0].ParsedContextItems[0].key, file.string());
  EXPECT_EQ(extras[0].ParsedContextItems[0].value, "main.go\npackage main\n");
  EXPECT_NE(buildContextFromProviderExtras(extras).find("<auto_added_file>\nfilepath : " + file.string()),
            std::string::npos);

  // A file that cannot be read leaves the list as it was.
  ask.pluginPayloadConfig->currentFilePath = (tmp.Path() / "missing.go").string();
  EXPECT_TRUE(prepareEnhancedContextProviderExtras(ctx, ask).empty());
}

struct LoggedLine {
  lg::Level level;
  std::string message;
};

class EnhanceOverService : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    lg::Config c;
    c.Output = "file";
    c.Filename = (logDir.Path() / "enhance.log").string();
    c.Level = -1;
    c.EntryHook = [this](const lg::Entry& e, const std::vector<lg::Field>&, std::string_view) {
      std::lock_guard lk(mu);
      lines.push_back({e.level, e.message});
    };
    ctx = lg::WithLogger(base::Background(), lg::NewLogger({c}));
  }
  void Answer(const std::string& text) {
    json c{{"id", "pe"}, {"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", "stop"}}})},
           {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 3}}}};
    SseScript s;
    s.Data(FakeRemoteService::Envelope(c.dump())).Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
    fake->SetModelStreamForTask("prompt-enhance", s);
  }
  std::vector<json> Sent() {
    std::vector<json> out;
    for (const auto& r : fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      out.push_back(json::parse(fake->DecodedBody(r)));
    }
    return out;
  }
  bool Logged(std::string_view text, bool atInfoOrAbove) {
    std::lock_guard lk(mu);
    for (const auto& l : lines) {
      if ((l.level >= lg::Level::Info) == atInfoOrAbove && l.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  kemor::testing::TempDir logDir{"kenhancelog"};
  std::mutex mu;
  std::vector<LoggedLine> lines;
  base::Context ctx;
};

TEST_F(EnhanceOverService, RewritesTheQuestion) {
  Answer("<enhanced-prompt> Please fix [ZWSP]main.go[ZWSP] secret-answer </enhanced-prompt>\n<added_contexts>"
         "<add_context><type>file</type><relative_path>go.mod</relative_path></add_context></added_contexts>");
  definition::AskParams ask;
  ask.requestId = "pe-1";
  ask.sessionId = "";
  ask.questionText = "fix " + Z + "main.go" + Z + " secret-question";
  ask.chatTask = "FREE_INPUT";
  ask.stream = true;
  auto r = EnhancePrompt(ctx, ask);
  EXPECT_TRUE(r.isSuccess);
  EXPECT_EQ(r.statusCode, "");
  EXPECT_EQ(r.requestId, "pe-1");
  EXPECT_EQ(r.enhancedPrompt, "Please fix " + Z + "main.go" + Z + " secret-answer");
  ASSERT_EQ(r.addedContexts.size(), 1u);
  EXPECT_EQ(r.addedContexts[0].relativePath, "go.mod");

  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& body = sent[0];
  EXPECT_EQ(body["agent_id"], "agent_enhance");
  EXPECT_EQ(body["task_id"], "prompt-enhance");
  EXPECT_EQ(body["version"], "3");
  EXPECT_EQ(body["request_set_id"], "pe-1");
  EXPECT_EQ(body["chat_record_id"], "pe-1");
  EXPECT_EQ(body["business"]["type"], "agent_prompt_enhance");
  EXPECT_EQ(body["business"]["name"], "fix " + Z + "main.");  // the first 10 code points
  ASSERT_EQ(body["messages"].size(), 2u);
  const std::string user = body["messages"][1]["contents"][0]["text"];
  EXPECT_NE(user.find("fix [ZWSP]main.go[ZWSP] secret-question\t\n</original-instruction>"), std::string::npos);
  EXPECT_EQ(user.find(Z), std::string::npos);

  // The question and the answer are logged at debug level only.
  EXPECT_TRUE(Logged("secret-question", false));
  EXPECT_TRUE(Logged("secret-answer", false));
  EXPECT_FALSE(Logged("secret-question", true));
  EXPECT_FALSE(Logged("secret-answer", true));
}

TEST_F(EnhanceOverService, FailedModelCallIsReportedInTheResult) {
  SseScript s;
  s.Status(500, "{}");
  fake->SetModelStreamForTask("prompt-enhance", s);
  definition::AskParams ask;
  ask.requestId = "pe-2";
  ask.sessionId = "s-2";
  ask.questionText = "abc";
  auto r = EnhancePrompt(ctx, ask);
  EXPECT_FALSE(r.isSuccess);
  EXPECT_EQ(r.statusCode, "210");
  EXPECT_EQ(r.errorMsg, "failed to enhance prompt");
  EXPECT_EQ(r.enhancedPrompt, "");
  EXPECT_EQ(r.sessionId, "s-2");
  EXPECT_EQ(definition::Json(r).dump(), R"({"sessionId":"s-2","requestId":"pe-2","enhancedPrompt":"","isSuccess":false,)"
                                         R"("statusCode":"210","errorMsg":"failed to enhance prompt"})");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["business"]["name"], "abc");
  EXPECT_TRUE(Logged("[prompt_enhance]Failed to call LLM for prompt enhancement", true));
}

}  // namespace
}  // namespace kemor::chat::chains
