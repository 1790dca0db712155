// The chat pipeline's hot paths beside their floors: the request cut of a remote chat ask against one
// token count of the same text, one turn through the chat chain set (stand-in chains and an agent that
// does nothing) against the bare chain calls, and the history and orphan-message reads of a 1,000-turn
// session against the plain table reads. Run with KEMOR_RES_DIR=<build>/bin/res.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>

#include "agent-graph/tokenizer/tokenizer.h"
#include "agent-manager/executor/executor.h"
#include "agent-manager/server/server.h"
#include "auth/user_info.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/support/agent_host.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/chat_handler.h"
#include "chat/chains/agent_chains.h"
#include "chat/chains/chain/truncate.h"
#include "chat/chains/chat_service.h"
#include "chat/service/session_service.h"
#include "chat/util/chat_records.h"
#include "core/telemetry/reporter.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::chat::chains {
namespace {

using definition::Json;
namespace support = agents::support;
namespace db = storage::database;

std::string CodeSelection(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += "    total_" + std::to_string(i) + " += compute(value_" + std::to_string(i % 97) + ");\n";
  s.resize(bytes);
  return s;
}

definition::RemoteChatAsk ExplainCodeAsk() {
  definition::RemoteChatAsk ask;
  ask.chat_task = "EXPLAIN_CODE";
  ask.chat_context = Json{{"text", "explain this"}, {"code", CodeSelection(200 * 1024)}, {"language", "go"}};
  return ask;
}

definition::RemoteChatAsk HistoryAsk() {
  definition::RemoteChatAsk ask;
  ask.chat_task = "FREE_INPUT";
  ask.chat_context = Json{{"text", "and now?"}};
  for (int i = 0; i < 100; ++i) {
    definition::ChatHistoryItem h;
    h.chat_task = "FREE_INPUT";
    h.chat_context = Json{{"text", "question " + std::to_string(i) + " " + CodeSelection(600)}};
    h.chat_answer = CodeSelection(1200);
    ask.chat_history.push_back(h);
  }
  return ask;
}

void BM_TruncateRemoteAskParamExplainCode200KB(benchmark::State& st) {
  const auto ask = ExplainCodeAsk();
  for (auto _ : st) {
    auto a = ask;
    chain::TruncateRemoteAskParam(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_TruncateRemoteAskParamExplainCode200KB)->Unit(benchmark::kMillisecond);

// Floor: one token count of the selection.
void BM_TokenCountExplainCode200KB(benchmark::State& st) {
  const std::string code = (*ExplainCodeAsk().chat_context)["code"].get<std::string>();
  for (auto _ : st) benchmark::DoNotOptimize(agent_graph::tokenizer::CalDravoTokenCount(code));
}
BENCHMARK(BM_TokenCountExplainCode200KB)->Unit(benchmark::kMillisecond);

void BM_TruncateRemoteAskParamHistory100(benchmark::State& st) {
  const auto ask = HistoryAsk();
  for (auto _ : st) {
    auto a = ask;
    chain::TruncateRemoteAskParam(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_TruncateRemoteAskParamHistory100)->Unit(benchmark::kMillisecond);

// Floor: one token count of the history as JSON.
void BM_TokenCountHistory100(benchmark::State& st) {
  const std::string text = Json(HistoryAsk().chat_history).dump();
  for (auto _ : st) benchmark::DoNotOptimize(agent_graph::tokenizer::CalDravoTokenCount(text));
}
BENCHMARK(BM_TokenCountHistory100)->Unit(benchmark::kMillisecond);

class QuietHandler : public support::ChatHandler {
 public:
  void ForceStop() override {}
  void OnCancel() override {}
  void OnFinish(const std::string&, int64_t) override {}
  void OnFinishData(const definition::ChatFinish&) override {}
  void OnResumeConfirmation(int64_t) override {}
  void PushContextUsage(const agent_graph::definition::Message*, int64_t) override {}
  void PushQueueRecoverNotification(const definition::ChatStart*) override {}
  void PushQueueingNotification(const definition::ModelQueueStatusResult*) override {}
  void SyncContextReference(const std::string&) override {}
  void SyncMemoryReferences(const std::string&, const std::string&) override {}
};

class BenchChatContext : public support::ChatContext, public std::enable_shared_from_this<BenchChatContext> {
 public:
  base::Context Ctx() const override {
    std::shared_ptr<support::ChatContext> self = std::const_pointer_cast<BenchChatContext>(shared_from_this());
    return base::WithValue(base::Background(), support::kContextKeyChatContext, std::move(self));
  }
  void AddValueAny(const void*, std::any) override {}
  base::Result<std::shared_ptr<support::ChatContext>> CloneForSubAgent(const base::Context&, const std::string&,
                                                                       const std::string&, const std::string&,
                                                                       const std::string&, const std::string&) override {
    return base::Fail("no sub-agents");
  }
  std::shared_ptr<support::ChatHandler> GetChatHandler() const override { return handler_; }
  std::shared_ptr<support::ProjectFileIndex> GetFileIndexer() const override { return nullptr; }
  ::kemor::common::logging::Logger GetLogger() const override { return ::kemor::common::logging::Default(); }
  std::string GetPreferredLanguage() const override { return ""; }
  std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const override { return std::nullopt; }
  std::string GetSessionVersion() const override { return "2"; }
  std::shared_ptr<support::ToolCallbackHandler> GetToolCallbackHandler() const override { return nullptr; }
  support::ToolParamExtraSupplier GetToolParamExtraSupplier() const override { return nullptr; }
  std::optional<definition::JsonMap> GetUserPromptExtra() const override { return std::nullopt; }
  std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const override { return std::nullopt; }
  std::shared_ptr<support::LlmStreamer> NewLlmStreamer(const definition::AskParams&, const ::kemor::chat::agents::coder::common::CoderAgentState&,
                                                       base::CancelFunc) const override {
    return nullptr;
  }

 private:
  std::shared_ptr<support::ChatHandler> handler_ = std::make_shared<QuietHandler>();
};

// An agent that returns at once.
class NoopAgent : public agent_manager::executor::Builder {
  class Exec : public agent_manager::executor::Executor {
   public:
    explicit Exec(std::function<void()> done) : done_(std::move(done)) {}
    base::Status Cancel(const base::Context&) override { return base::Ok(); }
    base::Status Resume(const base::Context&, std::any) override { return base::Ok(); }
    base::Status ResumeSync(const base::Context&, std::any) override { return base::Ok(); }
    base::Status ResumeSyncWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
    base::Status ResumeWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
    base::Status Run(const base::Context&, std::any) override { return base::Ok(); }
    base::Status RunSync(const base::Context&, std::any) override {
      if (done_) done_();
      return base::Ok();
    }
    base::Result<agent_graph::graph::StatePtr> RunSyncWithOutput(const base::Context&, std::any) override {
      return base::Fail("not used");
    }

   private:
    std::function<void()> done_;
  };

 public:
  std::shared_ptr<agent_manager::executor::Executor> Build() override { return std::make_shared<Exec>(done_); }
  Builder& WithOnFinish(std::function<void()> f) override {
    done_ = std::move(f);
    return *this;
  }
  Builder& WithStatusReporter(std::shared_ptr<agent_manager::executor::StatusReporter>) override { return *this; }

 private:
  std::function<void()> done_;
};

constexpr int kTurns = 1000;
constexpr const char* kSession = "bench-chains";

// A chat database with a 1,000-turn session (two messages a turn) and the agent host.
bool Ready() {
  static kemor::testing::TempDir home{"kchainb"};
  static const bool ok = [] {
    std::filesystem::create_directories(home.Path() / "db");
    if (!db::InitDatabaseWithPath((home.Path() / "db" / "local.db").string())) return false;
    auto user = std::make_shared<auth::ZarnUserInfo>();
    user->Uid = "bench-user";
    auth::SetCachedUserInfo(user);
    db::ChatSession s;
    s.sessionId = kSession;
    s.userId = "bench-user";
    s.sessionType = "assistant";
    if (!db::ChatSessionTemplate()->InsertChatSession(s)) return false;
    for (int i = 0; i < kTurns; ++i) {
      db::ChatRecord r;
      r.sessionId = kSession;
      r.requestId = "r" + std::to_string(i);
      r.chatTask = "FREE_INPUT";
      r.question = std::string(400, 'q');
      r.answer = std::string(2000, 'a');
      r.gmtCreate = i;
      if (!db::ChatRecordTemplate()->InsertChat(r)) return false;
      for (const char* role : {"user", "assistant"}) {
        definition::ChatMessage m;
        m.id = r.requestId + role;
        m.sessionId = kSession;
        m.requestId = r.requestId;
        m.role = role;
        m.content = std::string(500, 'm');
        m.gmtCreate = i;
        if (!db::ChatMessageTemplate()->InsertChatMessage(true, m)) return false;
      }
    }
    service::InitSessionService();
    auto server = std::make_shared<agent_manager::server::AgentServer>();
    server->agentManager().RegisterAgentBuilder(kCommonDevAgentBuilder, std::make_shared<NoopAgent>());
    support::SetAgentServer(server);
    core::telemetry::LogReporter::Options o;
    o.build = [](const std::string&, const std::string&, const std::string&) -> base::Result<::kemor::common::remoting::client::Request> {
      return base::Fail("not sent");
    };
    o.max_queue = 16;
    core::telemetry::InstallReporter(std::move(o));
    return true;
  }();
  return ok;
}

definition::AskParams TurnAsk(int n) {
  definition::AskParams ask;
  ask.requestId = "turn-" + std::to_string(n);
  ask.sessionId = "bench-turns";
  ask.sessionType = "assistant";
  ask.mode = "agent";
  ask.chatTask = "FREE_INPUT";
  ask.questionText = "make it faster";
  ask.chatContext = Json{{"text", "make it faster"}};
  return ask;
}

void BM_ChatTurnThroughChainSet(benchmark::State& st) {
  if (!Ready()) return st.SkipWithError("database did not open");
  auto sets = BuildChainSets();
  if (!sets) return st.SkipWithError("chain sets did not build");
  auto service = NewChatService(*sets);
  auto cc = std::make_shared<BenchChatContext>();
  static std::atomic<int> n{0};
  for (auto _ : st) {
    auto [result, status] = service->Ask(cc, TurnAsk(n++));
    if (!status || !result.isSuccess) return st.SkipWithError("the turn failed");
  }
}
BENCHMARK(BM_ChatTurnThroughChainSet)->Unit(benchmark::kMicrosecond);

// Floor: the same number of bare chain calls, each copying the value map once.
void BM_BareChainCalls(benchmark::State& st) {
  ::kemor::util::chain::PassThroughChain c("bare", {}, {});
  ::kemor::util::chain::Values v{{"a", std::string("b")}, {"c", 1}, {"d", true}};
  for (auto _ : st) {
    for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(c.Call(base::Background(), v));
  }
}
BENCHMARK(BM_BareChainCalls)->Unit(benchmark::kMicrosecond);

void BM_LastChatRecordOf1000Turns(benchmark::State& st) {
  if (!Ready()) return st.SkipWithError("database did not open");
  definition::AskParams ask;
  ask.sessionId = kSession;
  for (auto _ : st) benchmark::DoNotOptimize(util::GetLastChatRecord(ask));
}
BENCHMARK(BM_LastChatRecordOf1000Turns)->Unit(benchmark::kMillisecond);

void BM_CleanOrphanChatMessagesOf1000Turns(benchmark::State& st) {
  if (!Ready()) return st.SkipWithError("database did not open");
  if (!service::SessionServiceManager()->GetChatSession(kSession)) return st.SkipWithError("session not readable");
  for (auto _ : st) benchmark::DoNotOptimize(util::CleanOrphanChatMessages(base::Background(), kSession));
}
BENCHMARK(BM_CleanOrphanChatMessagesOf1000Turns)->Unit(benchmark::kMillisecond);

// Floor: reading the session's records and messages as stored.
void BM_ReadRecordsAndMessagesOf1000Turns(benchmark::State& st) {
  if (!Ready()) return st.SkipWithError("database did not open");
  for (auto _ : st) {
    benchmark::DoNotOptimize(db::ChatRecordTemplate()->GetSessionChats(kSession, db::PageInfoAll));
    benchmark::DoNotOptimize(db::ChatMessageTemplate()->ListChatMessageBySession(kSession));
  }
}
BENCHMARK(BM_ReadRecordsAndMessagesOf1000Turns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat::chains
