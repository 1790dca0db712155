#include "quorvelchecker/quorvel_chain.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <mutex>

#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/state.h"
#include "chat/chains/common/helpers.h"
#include "console/output/output.h"
#include "console/tavish/callbacks.h"
#include "definition/chat_ask_records.h"
#include "lang/definition/code_chunk.h"
#include "lang/indexer/rag/contracts.h"
#include "memory/storage/memory_record.h"

namespace kemor::quorvelchecker {
namespace {

using namespace std::chrono_literals;
namespace ck = ::kemor::chat::chains::common;
namespace agdef = ::kemor::agent_graph::definition;
using lang::definition::CodeChunk;
using lang::indexer::rag::RetrieveChunk;
using lang::indexer::rag::RetrieveResult;
using memory::storage::MemoryRecord;

const std::string kFooter(52, '-');

std::string Header(const std::string& label, int64_t cost) {
  return "------------------" + label + ",cost:" + std::to_string(cost) + "ms-----------------------";
}

// The rendered analysis block of a request holding exactly these lines.
std::string Block(const std::string& requestId, const std::vector<std::string>& lines) {
  std::string out = "=== Analysis Results for Request: " + requestId + " ===\n";
  for (const auto& l : lines) out += l + "\n";
  return out + "=== End of Analysis Results ===\n\r\n\r\n";
}

std::shared_ptr<::kemor::chat::agents::coder::common::CoderAgentState> AgentState(std::vector<agdef::Message> messages, bool approval = false) {
  auto state = std::make_shared<::kemor::chat::agents::coder::common::CoderAgentState>();
  state->ShortTermMemory = agent_graph::memory::NewBaseShortTermMemory(nullptr);
  for (auto& m : messages) state->ShortTermMemory->AddMessage(std::make_shared<agdef::Message>(std::move(m)));
  state->Approval = approval;
  return state;
}

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<base::FakeClock>();
    base::SetClock(clock_);
    console::output::SetStdoutWriter([this](std::string_view s) {
      std::lock_guard lock(mu_);
      out_ += s;
    });
  }
  void TearDown() override {
    (void)console::output::SetOutputFormat("human");
    console::output::SetStdoutWriter(nullptr);
    base::SetClock(nullptr);
  }
  // The block the collector renders for the request (and forgets it).
  std::string Render(const std::string& requestId) {
    {
      std::lock_guard lock(mu_);
      out_.clear();
    }
    console::output::QuorvelOutput().RenderResult(requestId);
    std::lock_guard lock(mu_);
    return out_;
  }

  std::shared_ptr<base::FakeClock> clock_;
  std::mutex mu_;
  std::string out_;
};

TEST_F(Recorder, SectionsByStepName) {
  agdef::Message twoLines;
  twoLines.Role = "assistant";
  twoLines.Content = "first\nsecond";
  twoLines.ToolCalls.push_back({0, "call-1", "function", {"read_file", R"({"path":"a.go"})"}, {}, ""});
  twoLines.ResponseMeta.Usage.PromptTokens = 10;
  twoLines.ResponseMeta.Usage.CompletionTokens = 5;
  twoLines.ResponseMeta.Usage.TotalTokens = 15;

  agdef::Message toolMessage;
  toolMessage.Role = "tool";
  toolMessage.ToolCallID = "call-1";
  toolMessage.Name = "read_file";
  toolMessage.Content = "package a";
  toolMessage.MultiContent.push_back({"text", "hello", nullptr});

  agdef::Message system;
  system.Role = "system";
  system.Content = "be\nbrief";

  definition::AskParams assistant;
  assistant.sessionType = "assistant";
  definition::AskParams chat;
  chat.sessionType = "chat";

  RetrieveResult bm25{"bm25", {{lang::indexer::CodeChunk{"a.go", "", 1, 9}, 0.5}, {lang::indexer::CodeChunk{"b.go", "", 3, 4}, 1.25}}};
  MemoryRecord memory;
  memory.ID = "m1";
  memory.GmtCreate = 1;
  memory.GmtModified = 2;
  memory.Scope = "workspace";
  memory.ScopeId = "/r";
  memory.Keywords = "go,test";
  memory.Freq = 3;
  memory.Distance = 0.25;
  memory.Source = "user";
  memory.Type = "fact";
  memory.Category = "code";
  memory.RetentionScore = 0.5;
  memory.NextReviewTime = 7;
  memory.LastReviewTime = 6;
  memory.ForgetCount = 1;
  memory.Status = "active";
  memory.ReviewHistory = "[]";
  memory.Content = "line one\nline two";

  struct Case {
    const char* what;
    std::string step;
    Values values;
    std::vector<std::string> lines;  // everything the step writes, cost 5
  } cases[] = {
      {"codebase chunks under the lower-case label", "Codebase",
       {{"key_workspace_retrieve_result", std::vector<CodeChunk>{CodeChunk{"", "a.go", 1, 2, "c1"}}}},
       {Header("codebase", 5), "chunk id: c1, chunk file path: a.go", kFooter}},
      {"a value of another type counts as absent", "Codebase", {{"key_workspace_retrieve_result", std::string("x")}},
       {Header("codebase", 5), kFooter}},
      {"KnowledgeRag has no section", "KnowledgeRag", {}, {"Unimplement analysis: KnowledgeRag"}},
      {"names match with their case", "codebase", {}, {"Unimplement analysis: codebase"}},
      {"the empty name", "", {}, {"Unimplement analysis: "}},
      {"intent of an assistant session: its first line only", "IntentDetect",
       {{"key_chat_ask_params", assistant},
        {"key_common_assistant_intent_detect_result", ck::CommonAgentIntentDetectionResult{"common", "code"}}},
       {Header("IntentDetect", 5), "Current Chat is assistant", kFooter}},
      {"intent of a chat session", "IntentDetect",
       {{"key_chat_ask_params", std::make_shared<definition::AskParams>(chat)},
        {"key_common_assistant_intent_detect_result", ck::CommonAgentIntentDetectionResult{"common", "code"}}},
       {Header("IntentDetect", 5), "Current Chat is chat", "Intent: code", kFooter}},
      {"developer intent of an assistant session", "AIDevelopIntentDetect",
       {{"key_chat_ask_params", assistant},
        {"key_common_assistant_intent_detect_result", ck::CommonAgentIntentDetectionResult{"common", "dev"}}},
       {Header("AIDevelopIntentDetect", 5), "Current Chat is assistant", "AIDeveloperIntentDetect process result: dev",
        kFooter}},
      {"model answer with tool calls and usage, newlines indented", "LLMNode",
       {{"agentStage", AgentState({system, twoLines})}},
       {Header("LLMNode", 5), "LLMNode process result:", "Role: assistant", "Content:", "\tfirst\n\tsecond", "ToolCalls:",
        "\t1: read_file", "\t\tID: call-1", "\t\tArguments: {\"path\":\"a.go\"}", "LLM Usage:", "\tPromptTokens: 10",
        "\tCompletionTokens: 5", "\tTotalTokens: 15", kFooter}},
      {"an agent state without messages", "LLMNode", {{"agentStage", AgentState({})}}, {Header("LLMNode", 5), kFooter}},
      {"no memories", "RetrieveLongTermMemory", {{"key_long_term_memories", std::vector<MemoryRecord>{}}},
       {Header("RetrieveLongTermMemory", 5), "Long term memories: 0", kFooter}},
      {"one memory", "RetrieveLongTermMemory", {{"key_long_term_memories", std::vector<MemoryRecord>{memory}}},
       {Header("RetrieveLongTermMemory", 5), "Long term memories: 1", "\t1: m1", "\tGmtCreate: 1", "\tGmtModified: 2",
        "\tScope: workspace", "\tScopeID: /r", "\tKeywords: go,test", "\tFreq: 3", "\tDistance: 0.250000", "\tSource: user",
        "\tType: fact", "\tCategory: code", "\tRetentionScore: 0.500000", "\tNextReviewTime: 7", "\tLastReviewTime: 6",
        "\tForgetCount: 1", "\tStatus: active", "\tReviewHistory: []", "\tMemory Content:", "\t\tline one\n\tline two", "",
        kFooter}},
      {"requirement analysis", "RequirementAnalysis",
       {{"key_requirement_analysis_result", ck::RequirementAnalysisResult{"why?", "NO", {"a", "b"}, {"x.go"}}}},
       {Header("RequirementAnalysis", 5), "RequirementAnalysis process result:", "RefinedQuestion: why?", "CodeModify: NO",
        "keywords: 2", "\t1: a", "\t2: b", "RelevantFiles: 1", "\t1: x.go", kFooter}},
      {"text retrieval with scores", "bm25_retrieve", {{"key_workspace_text_retrieve_result", bm25}},
       {Header("bm25_retrieve", 5), "Source: bm25", "Chunks: 2", "\t1: a.go(1:9), source: 0.500000",
        "\t2: b.go(3:4), source: 1.250000", kFooter}},
      {"vector retrieval keeps its first line without a result", "user_vector_retrieve", {},
       {Header("user_vector_retrieve", 5),
        "Convert the user origin question into a vector and query it against the local vector repository", kFooter}},
      {"rerank lines end in CR LF", "rerank", {{"key_workspace_retrieve_rerank_result", bm25}},
       {Header("rerank", 5), "Merge the previously obtained chunks and call the rerank service to get the new results.",
        "Source: bm25\r\n", "Chunks: 2\r\n", "\t1: a.go(1:9), source: 0.500000", "\t2: b.go(3:4), source: 1.250000", kFooter}},
      {"related file chunks", "index_embedding",
       {{"key_workspace_relevant_file_chunks", std::vector<CodeChunk>{CodeChunk{"", "a.go", 1, 2, ""}}}},
       {Header("index_embedding", 5), "Retrieve chunks of the associated file", "Chunks: 1", "\t1: a.go(1:2)", kFooter}},
      {"knowledge RAG enabled by a text", "KnowledgeRagRequirementAnalysis",
       {{"key_enable_knowledge_rag", std::string("true")}, {"key_refined_history_query", std::string("q")}},
       {Header("KnowledgeRagRequirementAnalysis", 5), "Enable RAG: true", "KnowledgeRagRequirementAnalysis process result: q",
        kFooter}},
      {"knowledge RAG absent", "KnowledgeRagRequirementAnalysis", {{"key_refined_history_query", std::string("q")}},
       {Header("KnowledgeRagRequirementAnalysis", 5), "Enable RAG: false", kFooter}},
      {"the prompt of every message", "InitNode", {{"agentStage", AgentState({system})}},
       {Header("InitNode", 5), "InitNode will output the agent prompt, contains system and user:", "Role:system",
        "InitNode prompt:", "\tbe\n\tbrief", kFooter}},
      {"a tool's answer with its parts", "ToolNode", {{"agentStage", AgentState({toolMessage})}},
       {Header("ToolNode", 5), "Start run tool:", "\tRole: tool", "\tToolCallID: call-1", "\tName: read_file",
        "\tContent: package a", "MultiContent:", "\t0-{text hello <nil>}", kFooter}},
      {"the approval", "ToolConfirmNode", {{"agentStage", AgentState({}, true)}},
       {Header("ToolConfirmNode", 5), "Approval: true", kFooter}},
      {"the answer that ends the turn", "FinishToolNode", {{"agentStage", AgentState({twoLines})}},
       {Header("FinishToolNode", 5), "FinishToolNode process result:", "\tRole: assistant", "\tContent: first\nsecond", kFooter}},
      {"the chat answer", "ChatAskChain", {{"key_chat_ask_result", std::string("done")}},
       {Header("ChatAskChain", 5), "ChatAskChain process result: done", kFooter}},
      {"the refined query", "MemoryRefineQuery", {{"key_refined_genernal_query", std::string("rq")}},
       {Header("MemoryRefineQuery", 5), "MemoryRefineQuery: rq", kFooter}},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string requestId = "req-" + std::to_string(++n);
    c.values["key_request_id"] = requestId;
    QuorvelChain chain(std::make_shared<ChanCost>(), std::make_shared<Analysis>());
    chain.SetName(c.step);
    chain.HandleChainStart(base::Background(), {{"key_request_id", requestId}});
    clock_->Advance(5ms + 900us);
    chain.HandleChainEnd(base::Background(), c.values);
    EXPECT_EQ(Render(requestId), Block(requestId, c.lines));
  }
}

TEST_F(Recorder, CostIsTheTimeSinceTheLatestStartOfTheRequest) {
  QuorvelChain chain(std::make_shared<ChanCost>(), std::make_shared<Analysis>());
  chain.SetName("MemoryRefineQuery");
  // no start recorded for the request
  chain.HandleChainEnd(base::Background(), {{"key_request_id", std::string("r1")}});
  EXPECT_EQ(Render("r1"), Block("r1", {Header("MemoryRefineQuery", -1), kFooter}));

  chain.HandleChainStart(base::Background(), {{"key_request_id", std::string("r1")}});
  clock_->Advance(40ms);
  chain.HandleChainStart(base::Background(), {{"key_request_id", std::string("r1")}});
  clock_->Advance(7ms);
  chain.HandleChainEnd(base::Background(), {{"key_request_id", std::string("r1")}});
  EXPECT_EQ(Render("r1"), Block("r1", {Header("MemoryRefineQuery", 7), kFooter}));

  // a request id that is not a text is the empty one
  chain.HandleChainStart(base::Background(), {{"key_request_id", 12}});
  clock_->Advance(3ms);
  chain.HandleChainEnd(base::Background(), {});
  EXPECT_EQ(Render(""), Block("", {Header("MemoryRefineQuery", 3), kFooter}));
}

TEST_F(Recorder, SectionsReachTheRenderedBlockOfAFinishedChatInJsonFormat) {
  ASSERT_TRUE(console::output::SetOutputFormat("json"));
  QuorvelChain chain(std::make_shared<ChanCost>(), std::make_shared<Analysis>());
  chain.SetName("ChatAskChain");
  chain.HandleChainStart(base::Background(), {{"key_request_id", std::string("rj")}});
  chain.HandleChainEnd(base::Background(), {{"key_request_id", std::string("rj")}, {"key_chat_ask_result", std::string("ok")}});
  console::tavish::DefaultCallbackHandler handler;
  handler.OnChatResponse("rj", "hello");
  {
    std::lock_guard lock(mu_);
    out_.clear();
  }
  handler.OnChatFinish("rj", 200, "");
  std::lock_guard lock(mu_);
  EXPECT_EQ(out_, "=== Analysis Results for Request: rj ===\n" + Header("ChatAskChain", 0) +
                      "\nChatAskChain process result: ok\n" + kFooter +
                      "\n=== Chat Results for Request: rj ===\nhello\r\n=== End of Chat Results ===\n"
                      "=== End of Analysis Results ===\n\r\n\r\n");
}

}  // namespace
}  // namespace kemor::quorvelchecker
