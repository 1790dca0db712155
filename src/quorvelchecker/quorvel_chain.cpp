#include "quorvelchecker/quorvel_chain.h"

#include <fmt/format.h>

#include <functional>
#include <string_view>

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/state.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "console/output/output.h"
#include "definition/chat_ask_records.h"
#include "lang/definition/code_chunk.h"
#include "lang/indexer/rag/contracts.h"
#include "memory/storage/memory_record.h"

namespace kemor::quorvelchecker {

namespace ck = ::kemor::chat::chains::common;
namespace agdef = ::kemor::agent_graph::definition;
using ::kemor::lang::definition::CodeChunk;
using ::kemor::lang::indexer::rag::RetrieveResult;
using ::kemor::memory::storage::MemoryRecord;

namespace {

// The value under key when it holds a T or a shared pointer to one; null otherwise.
template <class T>
const T* Find(const Values& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return nullptr;
  if (const auto* v = std::any_cast<T>(&it->second)) return v;
  if (const auto* p = std::any_cast<std::shared_ptr<T>>(&it->second)) return p->get();
  return nullptr;
}

// Every line feed followed by a tab.
std::string IndentNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.push_back('\t');
  }
  return out;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// The body writer of one section: each call is one write of its lines.
using Write = std::function<void(std::vector<std::string>)>;

void RetrieveResultLines(const Write& w, const RetrieveResult* r) {
  if (!r) return;
  w({fmt::format("Source: {}", r->Source), fmt::format("Chunks: {}", r->Chunks.size())});
  for (size_t i = 0; i < r->Chunks.size(); ++i) {
    const auto& c = r->Chunks[i];
    w({fmt::format("\t{}: {}({}:{}), source: {:.6f}", i + 1, c.CodeChunk.FilePath, c.CodeChunk.StartLine, c.CodeChunk.EndLine,
                   c.Score)});
  }
}

void ChunkLines(const Write& w, const std::vector<CodeChunk>* chunks) {
  if (!chunks) return;
  w({fmt::format("Chunks: {}", chunks->size())});
  for (size_t i = 0; i < chunks->size(); ++i) {
    const auto& c = (*chunks)[i];
    w({fmt::format("\t{}: {}({}:{})", i + 1, c.FilePath, c.StartLine, c.EndLine)});
  }
}

// The last message of the agent state's transcript, or null.
const agdef::Message* LastMessage(const ::kemor::chat::agents::coder::common::CoderAgentState* state) {
  if (!state || !state->ShortTermMemory) return nullptr;
  auto& messages = state->ShortTermMemory->Messages();
  if (messages.empty() || !messages.back()) return nullptr;
  return messages.back().get();
}

void IntentLines(const Write& w, const Values& v, const char* sessionType, const char* label) {
  const auto* ask = Find<definition::AskParams>(v, ck::KeyChatAskParams);
  if (!ask) return;
  w({fmt::format("Current Chat is {}", ask->sessionType)});
  if (ask->sessionType != sessionType) return;
  if (const auto* r = Find<ck::CommonAgentIntentDetectionResult>(v, ck::KeyCommonAssistantIntentDetectResult)) {
    w({fmt::format("{}{}", label, r->intent)});
  }
}

std::string PartText(const agdef::ChatMessagePart& p) {
  return fmt::format("{{{} {} {}}}", p.Type, p.Text, p.ImageURL ? p.ImageURL->URL : "<nil>");
}

void MemoryLines(const Write& w, const std::vector<MemoryRecord>* records) {
  if (!records) return;
  w({fmt::format("Long term memories: {}", records->size())});
  for (size_t i = 0; i < records->size(); ++i) {
    const auto& m = (*records)[i];
    w({fmt::format("\t{}: {}", i + 1, m.ID)});
    w({fmt::format("\tGmtCreate: {}", m.GmtCreate)});
    w({fmt::format("\tGmtModified: {}", m.GmtModified)});
    w({fmt::format("\tScope: {}", m.Scope)});
    w({fmt::format("\tScopeID: {}", m.ScopeId)});
    w({fmt::format("\tKeywords: {}", m.Keywords)});
    w({fmt::format("\tFreq: {}", m.Freq)});
    w({fmt::format("\tDistance: {:.6f}", m.Distance)});
    w({fmt::format("\tSource: {}", m.Source)});
    w({fmt::format("\tType: {}", m.Type)});
    w({fmt::format("\tCategory: {}", m.Category)});
    w({fmt::format("\tRetentionScore: {:.6f}", m.RetentionScore)});
    w({fmt::format("\tNextReviewTime: {}", m.NextReviewTime)});
    w({fmt::format("\tLastReviewTime: {}", m.LastReviewTime)});
    w({fmt::format("\tForgetCount: {}", m.ForgetCount)});
    w({fmt::format("\tStatus: {}", m.Status)});
    w({fmt::format("\tReviewHistory: {}", m.ReviewHistory)});
    w({"\tMemory Content:"});
    w({fmt::format("\t\t{}", IndentNewlines(m.Content))});
    w({""});
  }
}

using Body = void (*)(const Write&, const Values&);

struct Section {
  const char* name;
  const char* label;
  Body body;
};

const Section kSections[] = {
    {"RequirementAnalysis", "RequirementAnalysis",
     [](const Write& w, const Values& v) {
       const auto* r = Find<ck::RequirementAnalysisResult>(v, ck::KeyRequirementAnalysisResult);
       if (!r) return;
       w({"RequirementAnalysis process result:", fmt::format("RefinedQuestion: {}", r->refined_question),
          fmt::format("CodeModify: {}", r->code_modify), fmt::format("keywords: {}", r->keywords.size())});
       for (size_t i = 0; i < r->keywords.size(); ++i) w({fmt::format("\t{}: {}", i + 1, r->keywords[i])});
       w({fmt::format("RelevantFiles: {}", r->related_files.size())});
       for (size_t i = 0; i < r->related_files.size(); ++i) w({fmt::format("\t{}: {}", i + 1, r->related_files[i])});
     }},
    {"Codebase", "codebase",
     [](const Write& w, const Values& v) {
       const auto* chunks = Find<std::vector<CodeChunk>>(v, ck::KeyWorkspaceRetrieveResult);
       if (!chunks) return;
       for (const auto& c : *chunks) w({fmt::format("chunk id: {}, chunk file path: {}", c.Id, c.FilePath)});
     }},
    {"bm25_retrieve", "bm25_retrieve",
     [](const Write& w, const Values& v) { RetrieveResultLines(w, Find<RetrieveResult>(v, ck::KeyWorkspaceTextRetrieveResult)); }},
    {"index_embedding", "index_embedding",
     [](const Write& w, const Values& v) {
       w({"Retrieve chunks of the associated file"});
       ChunkLines(w, Find<std::vector<CodeChunk>>(v, ck::KeyWorkspaceRelevantFileChunks));
     }},
    {"refine_vector_retrieve", "refine_vector_retrieve",
     [](const Write& w, const Values& v) {
       w({"Convert the refined question into a vector and query it against the local vector repository"});
       RetrieveResultLines(w, Find<RetrieveResult>(v, ck::KeyWorkspaceVectorRetrieveResult));
     }},
    {"user_vector_retrieve", "user_vector_retrieve",
     [](const Write& w, const Values& v) {
       w({"Convert the user origin question into a vector and query it against the local vector repository"});
       RetrieveResultLines(w, Find<RetrieveResult>(v, ck::KeyWorkspaceVectorRetrieveResult));
     }},
    {"rerank", "rerank",
     [](const Write& w, const Values& v) {
       w({"Merge the previously obtained chunks and call the rerank service to get the new results."});
       const auto* r = Find<RetrieveResult>(v, ck::KeyWorkspaceRetrieveRerankResult);
       if (!r) return;
       w({fmt::format("Source: {}\r\n", r->Source), fmt::format("Chunks: {}\r\n", r->Chunks.size())});
       for (size_t i = 0; i < r->Chunks.size(); ++i) {
         const auto& c = r->Chunks[i];
         w({fmt::format("\t{}: {}({}:{}), source: {:.6f}", i + 1, c.CodeChunk.FilePath, c.CodeChunk.StartLine,
                        c.CodeChunk.EndLine, c.Score)});
       }
     }},
    {"post_process", "post_process",
     [](const Write& w, const Values& v) { ChunkLines(w, Find<std::vector<CodeChunk>>(v, ck::KeyWorkspaceRetrieveChunks)); }},
    {"KnowledgeRagRequirementAnalysis", "KnowledgeRagRequirementAnalysis",
     [](const Write& w, const Values& v) {
       bool enabled = ck::GetBooleanValue(v, ck::KeyEnableKnowledgeRag, false);
       w({fmt::format("Enable RAG: {}", Bool(enabled))});
       if (!enabled) return;
       if (const auto* q = Find<std::string>(v, ck::KeyRefinedHistoryQuery)) {
         w({fmt::format("KnowledgeRagRequirementAnalysis process result: {}", *q)});
       }
     }},
    {"IntentDetect", "IntentDetect", [](const Write& w, const Values& v) { IntentLines(w, v, "chat", "Intent: "); }},
    {"AIDevelopIntentDetect", "AIDevelopIntentDetect",
     [](const Write& w, const Values& v) { IntentLines(w, v, "assistant", "AIDeveloperIntentDetect process result: "); }},
    {"MemoryRefineQuery", "MemoryRefineQuery",
     [](const Write& w, const Values& v) {
       if (const auto* q = Find<std::string>(v, ck::KeyRefinedGenernalQuery)) w({fmt::format("MemoryRefineQuery: {}", *q)});
     }},
    {"RetrieveLongTermMemory", "RetrieveLongTermMemory",
     [](const Write& w, const Values& v) { MemoryLines(w, Find<std::vector<MemoryRecord>>(v, ck::KeyLongTermMemories)); }},
    {"ChatAskChain", "ChatAskChain",
     [](const Write& w, const Values& v) {
       if (const auto* r = Find<std::string>(v, ck::KeyChatAskResult)) w({fmt::format("ChatAskChain process result: {}", *r)});
     }},
    {"InitNode", "InitNode",
     [](const Write& w, const Values& v) {
       const auto* state = Find<::kemor::chat::agents::coder::common::CoderAgentState>(v, kKeyAgentStage);
       if (!state) return;
       w({"InitNode will output the agent prompt, contains system and user:"});
       if (!state->ShortTermMemory) return;
       for (const auto& m : state->ShortTermMemory->Messages()) {
         if (!m) continue;
         w({fmt::format("Role:{}", m->Role)});
         w({"InitNode prompt:"});
         w({fmt::format("\t{}", IndentNewlines(m->Content))});
       }
     }},
    {"LLMNode", "LLMNode",
     [](const Write& w, const Values& v) {
       const auto* m = LastMessage(Find<::kemor::chat::agents::coder::common::CoderAgentState>(v, kKeyAgentStage));
       if (!m) return;
       w({"LLMNode process result:"});
       w({fmt::format("Role: {}", m->Role)});
       w({"Content:"});
       w({fmt::format("\t{}", IndentNewlines(m->Content))});
       if (!m->ToolCalls.empty()) {
         w({"ToolCalls:"});
         for (size_t i = 0; i < m->ToolCalls.size(); ++i) {
           const auto& c = m->ToolCalls[i];
           w({fmt::format("\t{}: {}", i + 1, c.Function.Name)});
           w({fmt::format("\t\tID: {}", c.ID)});
           w({fmt::format("\t\tArguments: {}", c.Function.Arguments)});
         }
       }
       const auto& u = m->ResponseMeta.Usage;
       w({"LLM Usage:"});
       w({fmt::format("\tPromptTokens: {}", u.PromptTokens)});
       w({fmt::format("\tCompletionTokens: {}", u.CompletionTokens)});
       w({fmt::format("\tTotalTokens: {}", u.TotalTokens)});
     }},
    {"ToolNode", "ToolNode",
     [](const Write& w, const Values& v) {
       const auto* m = LastMessage(Find<::kemor::chat::agents::coder::common::CoderAgentState>(v, kKeyAgentStage));
       if (!m) return;
       w({"Start run tool:"});
       w({fmt::format("\tRole: {}", m->Role)});
       w({fmt::format("\tToolCallID: {}", m->ToolCallID)});
       w({fmt::format("\tName: {}", m->Name)});
       w({fmt::format("\tContent: {}", m->Content)});
       if (!m->MultiContent.empty()) {
         w({"MultiContent:"});
         for (size_t i = 0; i < m->MultiContent.size(); ++i) w({fmt::format("\t{}-{}", i, PartText(m->MultiContent[i]))});
       }
     }},
    {"ToolConfirmNode", "ToolConfirmNode",
     [](const Write& w, const Values& v) {
       if (const auto* s = Find<::kemor::chat::agents::coder::common::CoderAgentState>(v, kKeyAgentStage)) w({fmt::format("Approval: {}", Bool(s->Approval))});
     }},
    {"FinishToolNode", "FinishToolNode",
     [](const Write& w, const Values& v) {
       const auto* m = LastMessage(Find<::kemor::chat::agents::coder::common::CoderAgentState>(v, kKeyAgentStage));
       if (!m) return;
       w({"FinishToolNode process result:"});
       w({fmt::format("\tRole: {}", m->Role)});
       w({fmt::format("\tContent: {}", m->Content)});
     }},
};

}  // namespace

std::string RequestIdOf(const Values& values) {
  auto it = values.find(std::string(ck::KeyRequestId));
  if (it == values.end()) return "";
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return "";
}

void ChanCost::RecordStart(const std::string& key) {
  auto now = base::Now();
  std::unique_lock lock(mu_);
  record_[key] = now;
}

int64_t ChanCost::CostMilliseconds(const std::string& key) {
  std::unique_lock lock(mu_);
  auto it = record_.find(key);
  if (it == record_.end()) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - it->second).count();
}

std::string ChanCost::CostMillisecondsStr(const std::string& key) { return std::to_string(CostMilliseconds(key)); }

void Analysis::addOutput(const std::string& requestId, const std::vector<std::string>& lines) {
  std::lock_guard lock(mu_);
  console::output::QuorvelOutput().AddAnalysisArray(requestId, lines);
}

void Analysis::Run(const base::Context&, const std::string& name, int64_t cost, const Values& values) {
  std::string requestId = RequestIdOf(values);
  for (const auto& s : kSections) {
    if (name != s.name) continue;
    addOutput(requestId, {fmt::format("------------------{},cost:{}ms-----------------------", s.label, cost)});
    s.body([&](std::vector<std::string> lines) { addOutput(requestId, lines); }, values);
    addOutput(requestId, {std::string(52, '-')});
    return;
  }
  addOutput(requestId, {fmt::format("Unimplement analysis: {}", name)});
}

void Analysis::Flush(const std::string& requestId) {
  std::lock_guard lock(mu_);
  auto it = outputs_.find(requestId);
  if (it == outputs_.end()) return;
  console::output::QuorvelOutput().AddAnalysisArray(requestId, it->second);
  outputs_.erase(it);
}

void QuorvelChain::SetName(const std::string& name) {
  std::lock_guard lock(nameMu_);
  name_ = name;
}

void QuorvelChain::HandleChainStart(const base::Context&, const Values& inputs) { cost_->RecordStart(RequestIdOf(inputs)); }

void QuorvelChain::HandleChainEnd(const base::Context& ctx, const Values& outputs) {
  std::string name;
  {
    std::lock_guard lock(nameMu_);
    name = name_;
  }
  analysis_->Run(ctx, name, cost_->CostMilliseconds(RequestIdOf(outputs)), outputs);
}

}  // namespace kemor::quorvelchecker
