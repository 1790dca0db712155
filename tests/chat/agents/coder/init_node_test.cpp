// The coding agent's turn initialisation: the first user message's parts, a first turn of a new session,
// the user-prompt hook's veto and the experts add-message ask.
#include "chat/agents/coder/node/init_node.h"

#include <gtest/gtest.h>

#include "agent-graph/definition/message.h"
#include "chat/agents/coder/coder_graph.h"
#include "chat/agents/coder/node/graph_nodes.h"
#include "coder_fixture.h"
#include "compact_fixture.h"
#include "core/errors/errors.h"
#include "definition/records.h"
#include "core/experiment/experimental_center.h"
#include "extension/hook/manager.h"
#include "memory/stm/history.h"
#include "prompt/inputs.h"

namespace kemor::chat::agents::coder::node {
namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace hook = ::kemor::extension::hook;
namespace errs = ::kemor::core::errors;
namespace graph = ::kemor::agent_graph::graph;
using testing::Ask;

std::vector<std::string> Keys(const base::Result<std::vector<std::string>>& r) {
  return r ? *r : std::vector<std::string>{"<error>"};
}
using testing::StateOf;

std::vector<std::string> Texts(const std::vector<ag::ChatMessagePart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.Type == "text" ? p.Text.substr(0, 17) : "image:" + p.ImageURL->URL);
  return out;
}

TEST(InitMultiContent, PartsInOrder) {
  ::kemor::prompt::UserPromptsResult prompts;
  prompts.UserPromptRules = "rules";
  prompts.UserPromptMemoryAndWiki = "memory";
  prompts.SkillsPrompt = "skills";
  prompts.UserPromptTaskBase = "task";
  MultiContentInput in;
  in.prompts = &prompts;
  in.userPrompt = "ignored while the task base is there";
  in.imageUrls = {"http://a.png", "http://old.png", "http://a.png"};
  in.historyImageUrls = {"http://old.png"};
  in.attachedImagePaths = {"/tmp/a.png"};
  auto parts = buildMultiContent(in);
  EXPECT_EQ(Texts(parts), (std::vector<std::string>{"<system-reminder>", "rules", "memory", "skills", "task",
                                                    "image:http://a.png", "image:http://a.png", "<attached_images>"}));
  EXPECT_EQ(parts[5].ImageURL->MIMEType, "image/png");
  EXPECT_EQ(parts.back().Text,
            "<attached_images>\nNote: The following image paths correspond to the same images already provided to "
            "you. Do NOT read these files again - they are provided solely for passing to sub-agents (like Task tool) "
            "when they need to access these images.\n- /tmp/a.png\n</attached_images>");

  MultiContentInput lite;
  lite.modelKey = "lite";
  lite.userPrompt = "just the question";
  EXPECT_EQ(Texts(buildMultiContent(lite)), (std::vector<std::string>{"just the question"}));
  MultiContentInput empty;
  empty.modelKey = "ultimate";
  EXPECT_EQ(buildMultiContent(empty).size(), 1u) << "the task text is always there, even empty";
}

class InitTurn : public testing::ChatDbFixture {
 protected:
  std::shared_ptr<common::CoderAgentState> Run(std::shared_ptr<definition::AskParams> ask, base::Result<graph::StatePtr>* out) {
    auto state = StateOf(ask);
    *out = initNode(base::Background(), state);
    return state;
  }
};

TEST_F(InitTurn, FirstTurnOfANewSessionSendsTheSystemAndOneUserMessage) {
  auto ask = Ask("s-init", "r-init");
  ask->questionText = "hello";
  ask->chatContext = {{"text", "hello"}};
  base::Result<graph::StatePtr> out = base::Fail("not run");
  auto state = Run(ask, &out);
  ASSERT_TRUE(out) << out.error().String();
  const auto& messages = state->ShortTermMemory->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]->Role, "system");
  EXPECT_FALSE(messages[0]->Content.empty());
  EXPECT_EQ(messages[1]->Role, "user");
  EXPECT_FALSE(messages[1]->MultiContent.empty());
  EXPECT_EQ(state->LastUpdateTasksToolCallCount, common::GetToolCallLimit());
  auto info = ::kemor::memory::stm::GetConversationInfo("s-init");
  ASSERT_TRUE(info);
  EXPECT_EQ(Keys(afterInitRouter(base::Background(), state)), std::vector<std::string>{"continue"});
}

TEST_F(InitTurn, ExpertsAddMessageWithoutATeamFails) {
  auto ask = Ask("s-add", "r-add", "experts");
  ask->sessionType = "experts_add_user_message";
  ask->addUserMessageSessionId = "no-such-team-session";
  ask->questionText = "one more thing";
  ask->chatContext = {{"text", "one more thing"}};
  base::Result<graph::StatePtr> out = base::Fail("not run");
  Run(ask, &out);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().String(), "team session s-add not found");
}

// A hook service whose UserPromptSubmit hook blocks with the reason "R".
class BlockingPromptHook : public hook::HookService, public hook::HookManager,
                           public std::enable_shared_from_this<BlockingPromptHook> {
 public:
  std::shared_ptr<hook::HookManager> GetOrCreateManager(const std::string& f) override {
    return f.empty() ? nullptr : shared_from_this();
  }
  bool HasAnyHooks() const override { return true; }
  bool HasHooks(const std::string& e) const override { return e == hook::kEventUserPromptSubmit; }
  base::Result<std::shared_ptr<hook::HookOutput>> Dispatch(const base::Context&, hook::HookInput&) override {
    auto out = std::make_shared<hook::HookOutput>();
    out->ExitCode = 2;
    out->Stderr = "R";
    return out;
  }
  std::shared_ptr<hook::TranscriptWriter> GetOrInitTranscriptManager(const std::string&) override { return nullptr; }
};

TEST_F(InitTurn, BlockingPromptHookEndsTheTurnWith40442) {
  hook::SetHookService(std::make_shared<BlockingPromptHook>());
  auto ask = Ask("s-hook-init", "r-hook-init");
  ask->questionText = "hello";
  ask->chatContext = {{"text", "hello"}};
  auto state = StateOf(ask);
  definition::WorkspaceInfo w;
  w.WorkspaceFolders.push_back({"file:///proj", "p"});
  auto out = initNode(base::WithValue(base::Background(), definition::kContextKeyWorkspace, w), state);
  hook::SetHookService(nullptr);
  ASSERT_FALSE(out);
  auto [u, ok] = errs::IsUnifiedError(out.error());
  ASSERT_TRUE(ok);
  EXPECT_EQ(u->Code, 40442);
  EXPECT_EQ(u->Message, "UserPromptSubmit hook blocked: R");
  ASSERT_EQ(state->ShortTermMemory->Messages().size(), 1u) << "the system message only, no user message";
}

}  // namespace
}  // namespace kemor::chat::agents::coder::node
