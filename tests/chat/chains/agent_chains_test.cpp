#include "chat/chains/agent_chains.h"

#include <gtest/gtest.h>

#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "core/errors/errors.h"
#include "definition/records.h"
#include "tree/merkle_tree.h"

namespace kemor::chat::chains {
namespace {

using ::kemor::util::chain::Values;

TEST(IntentDetection, ByModeTaskAndDefinitionType) {
  struct Case {
    std::string mode, task, type;
    bool agent;
  };
  const Case cases[] = {
      {"chat", "EXPLAIN_CODE", "custom", true},  {"edit", "OPTIMIZE_CODE", "", false},
      {"edit", "CODE_PROBLEM_SOLVE", "", false}, {"edit", "FREE_INPUT", "", true},
      {"edit", "FREE_INPUT", "custom", false},   {"agent", "OPTIMIZE_CODE", "", true},
      {"agent", "EXPLAIN_CODE", "", false},      {"", "FREE_INPUT", "", true},
      {"agent", "FREE_INPUT", "custom", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAgentTurn(c.mode, c.task, c.type), c.agent) << c.mode << " " << c.task << " " << c.type;
  }
}

// The intent the chain stores for an ask of a session without history.
TEST(IntentDetection, RetriesAndContinuesWithoutHistory) {
  struct Case {
    const char* name;
    std::string sessionType, mode, task, question;
    std::string wantAgent;  // "" when nothing is stored
    int64_t wantError;      // 0 for none
  };
  const Case cases[] = {
      {"not an assistant session", "quest", "agent", "FREE_INPUT", "q", "", 0},
      {"retry task in agent mode", "assistant", "agent", "RETRY_TASK", "q", "common_dev_agent", 0},
      {"Retry with blanks around it", "assistant", "agent", "FREE_INPUT", "  Retry ", "common_dev_agent", 0},
      {"lower-case retry is a question", "assistant", "edit", "OPTIMIZE_CODE", "retry", "common", 0},
      {"continue without history", "assistant", "agent", "CONTINUE_TASK", "q", "", 409},
      {"retry outside agent mode", "assistant", "chat", "RETRY_TASK", "q", "", 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ask = std::make_shared<definition::AskParams>();
    ask->sessionId = "no-such-session";
    ask->sessionType = c.sessionType;
    ask->mode = c.mode;
    ask->chatTask = c.task;
    ask->questionText = c.question;
    Values in{{std::string(common::KeyChatAskParams), ask}};
    auto out = CommonAgentIntentDetectChain().Call(base::Background(), in);
    if (c.wantError) {
      ASSERT_FALSE(out.has_value());
      auto [u, ok] = core::errors::IsUnifiedError(out.error());
      ASSERT_TRUE(ok);
      EXPECT_EQ(u->Code, c.wantError);
      continue;
    }
    ASSERT_TRUE(out.has_value());
    const auto* r = ::kemor::util::chain::Get<common::CommonAgentIntentDetectionResult>(
        *out, std::string(common::KeyCommonAssistantIntentDetectResult));
    if (c.wantAgent.empty()) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->agent_name, c.wantAgent);
    }
  }
}

TEST(ParseModelParams, QueryValuesAsText) {
  EXPECT_EQ(parseModelParamsFunc("temperature=0.1&top_p="),
            (std::map<std::string, std::string>{{"temperature", "0.1"}, {"top_p", ""}}));
  EXPECT_EQ(parseModelParamsFunc("a=1&a=2&b=x%20y"), (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y"}}));
  EXPECT_TRUE(parseModelParamsFunc("bad=%zz").empty());
}

// A built tree of a known size.
class CountedTree : public tree::MerkleTree {
 public:
  bool IsTmpTree() const override { return false; }
  base::Status DeleteFiles(const std::vector<std::string>&, bool) override { return base::Ok(); }
  base::Status IndexFiles(const std::vector<std::string>&) override { return base::Ok(); }
  std::vector<std::string> TreeToList() const override { return {}; }
  int64_t GetLeafNodeCount(bool onlyIndexing) const override { return onlyIndexing ? 7 : 9; }
};

TEST(GetWorkspaceMeta, IndexedFilesOfTheFirstFoldersTree) {
  tree::RegisterWorkspaceMerkleTree("/meta-ws", std::make_shared<CountedTree>());
  definition::WorkspaceInfo ws;
  ws.WorkspaceFolders.push_back({"file:///meta-ws", "w"});
  ws.WorkspaceFolders.push_back({"file:///other", "o"});
  auto ctx = base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
  EXPECT_EQ(getCurrentWorkspace(ctx), "/meta-ws");
  EXPECT_EQ(GetWorkspaceMeta(ctx), (definition::Json{{"file_count", 7}, {"languages", definition::Json::array()}}));
  EXPECT_EQ(getCurrentWorkspace(base::Background()), "");
  EXPECT_EQ(GetWorkspaceMeta(base::Background())["file_count"], 0);
  tree::RegisterWorkspaceMerkleTree("/meta-ws", nullptr);
}

}  // namespace
}  // namespace kemor::chat::chains
