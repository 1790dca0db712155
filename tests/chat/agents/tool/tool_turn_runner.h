#pragma once
// Runs tool calls the way an agent's tool turn does: the tools come from the tool factory by registration
// name and the calls go through the turn executor (ExecuteTool) as the last assistant message. The turn's
// context carries the session id; HOME is a temporary folder and the chat database is open in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/tool_call_result.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/tool/factory/factory.h"
#include "chat/chains/common/context_keys.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "extension/task/task_store.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::chat::agents::tool::testing {

namespace kitdef = ::kemor::agent_graph::definition;
using ToolCallResult = ::kemor::chat::agents::coder::common::ToolCallResult;

class RunnerState : public support::BaseMemoryState {
 public:
  explicit RunnerState(std::string session) : session_(std::move(session)) {}
  std::shared_ptr<agent_graph::graph::State> Clone() const override { return nullptr; }
  std::shared_ptr<agent_graph::graph::State> FromChainOutput(const std::map<std::string, std::any>&) const override {
    return nullptr;
  }
  std::map<std::string, std::any> ToChainInput() const override {
    definition::AskParams a;
    a.sessionId = session_;
    a.requestId = "req-1";
    return {{support::kKeyChatAskParams, a}};
  }
  base::Context GetCtxForClient() const override { return base::Background(); }
  std::shared_ptr<agent_graph::memory::ShortTermMemory> GetShortTermMemory() const override { return mem_; }
  std::shared_ptr<agent_graph::memory::BaseShortTermMemory> mem_ = std::make_shared<agent_graph::memory::BaseShortTermMemory>(nullptr);

 private:
  std::string session_;
};

struct TurnCall {
  std::string name;
  std::string args;
};

class ToolTurnRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    ::setenv("HOME", home_.Path().c_str(), 1);
    ::kemor::extension::task::DropTaskStores();
    std::filesystem::create_directories(home_.Path() / "db");
    auto opened = storage::database::InitDatabaseWithPath((home_.Path() / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
  }
  void TearDown() override {
    storage::database::Close();
    ::kemor::extension::task::DropTaskStores();
    if (oldHome_) {
      ::setenv("HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The turn's context: the workspace, and the session id unless it is empty.
  base::Context TurnCtx(const std::string& session) const {
    definition::WorkspaceInfo w;
    w.WorkspaceFolders.push_back({"file://" + project_.Path().string(), "proj"});
    auto ctx = base::WithValue(base::Background(), definition::kContextKeyWorkspace, w);
    if (!session.empty()) ctx = base::WithValue(ctx, chains::common::CtxKeySessionId, session);
    return ctx;
  }

  // One tool turn of `calls` in `session`; the tools are built by the factory from the calls' names.
  // The results in call order, each with the content of its tool message.
  std::vector<ToolCallResult> Turn(const std::string& session, const std::vector<TurnCall>& calls) {
    auto ctx = TurnCtx(session);
    auto b = factory::InitFromStandardContext(ctx, session, "req-1", nullptr);
    EXPECT_TRUE(b.has_value());
    if (!b) return {};
    for (const auto& c : calls) b->AddTool(c.name);
    RunnerState state(session);
    auto last = std::make_shared<kitdef::Message>();
    last->Role = kitdef::kRoleAssistant;
    for (size_t i = 0; i < calls.size(); ++i) {
      kitdef::ToolCall tc;
      tc.ID = "call-" + std::to_string(++callSeq_);
      tc.Type = "function";
      tc.Function.Name = calls[i].name;
      tc.Function.Arguments = calls[i].args;
      last->ToolCalls.push_back(tc);
    }
    state.mem_->AddMessage(last);
    std::vector<ToolCallResult> results;
    auto messages = support::ExecuteTool(ctx, b->Build(), state, support::DefaultAgentToolParamSupplier, nullptr, &results);
    EXPECT_EQ(results.size(), calls.size());
    EXPECT_EQ(messages.size(), calls.size());
    // The text the model reads is the tool message's.
    for (size_t i = 0; i < results.size() && i < messages.size(); ++i) results[i].Content = messages[i]->Content;
    return results;
  }
  ToolCallResult One(const std::string& session, const std::string& name, const std::string& args) {
    auto r = Turn(session, {{name, args}});
    return r.empty() ? ToolCallResult{} : r[0];
  }

  std::string TaskFile(const std::string& session, const std::string& id) const {
    return (home_.Path() / ".kemor" / "cache" / "experts" / session / "tasks" / (id + ".json")).string();
  }

  kemor::testing::TempDir home_{"home"};
  kemor::testing::TempDir project_{"proj"};
  std::optional<std::string> oldHome_;
  int callSeq_ = 0;
};

}  // namespace kemor::chat::agents::tool::testing
