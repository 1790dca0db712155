#pragma once
// Conversation compaction: the check that decides whether an agent's conversation must be compacted
// (clearing oversized tool results on the way), the template that runs a compactor's five steps, and the
// two process-wide compactors (model summary and programmatic digest).
//
// The figures a check records (allowed tokens, tools' tokens, counted tokens) belong to the memory it
// checked: the steps of a compaction of that memory read them, so checks and compactions of different
// conversations never see each other's figures.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/llms/llms.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::agent_graph::memory {
class ShortTermMemory;
}

namespace kemor::chat::agents::coder::compact {

using MessagePtr = ::kemor::agent_graph::definition::MessagePtr;
using Messages = std::vector<MessagePtr>;
using MemoryPtr = std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory>;
using ModelTools = std::vector<::kemor::agent_graph::llms::Tool>;
// Counts the tokens of a text.
using TokenCountFunc = std::function<int64_t(std::string_view)>;

// Put in front of every compacted conversation.
inline constexpr const char* kContinuationHeader =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:\n";
// Tokens assumed for the system prompt where the real figure is not computed.
inline constexpr int64_t kSystemPromptTokens = 2500;
// A serialised conversation longer than this (in characters) compacts without a token count.
inline constexpr int64_t kSummaryTriggerThresholdByRune = 900000;
inline constexpr const char* kSummarizerPrefill = "[Summarizer]";

struct CompactParams {
  std::string ProjectRuleAndUserInfo;
  std::string RequestId;
  std::string CallId;
  ModelTools ToolParams;
  int64_t ToolsToken = 0;
  bool IsKeepLastUserQuery = false;
  bool DisableRespondToContextDone = false;
  std::string ModelKey;
  std::optional<definition::AskParams> AskParams;  // none: the ask of the context
};

struct CompactResult {
  std::vector<MessagePtr> Messages;
  int64_t SummaryToken = 0;
  int64_t PromptTokens = 0;
  // (tokens before, tokens after): PromptTokens minus both arguments (0 when negative), SummaryToken.
  std::pair<int64_t, int64_t> GetCompactTokenMetrics(int64_t systemPromptTokens, int64_t toolsTokens) const;
};

// The figures of one check-and-compaction sequence; the setters replace a negative value by 0.
class CompactContext {
 public:
  void SetMessageAllowedToken(int64_t v);
  void SetToolsToken(int64_t v);
  void SetMessageTokenCount(int64_t v);
  int64_t MessageAllowedToken() const { return messageAllowedToken_; }
  int64_t ToolsToken() const { return toolsToken_; }
  int64_t MessageTokenCount() const { return messageTokenCount_; }

 private:
  int64_t messageAllowedToken_ = 0;
  int64_t toolsToken_ = 0;
  int64_t messageTokenCount_ = 0;
};

class Compactor {
 public:
  virtual ~Compactor() = default;
  // Decides whether the memory must be compacted and records the figures of the memory.
  virtual base::Result<bool> IsShouldCompact(const base::Context& ctx, const MemoryPtr& memory, int64_t toolsToken,
                                             double threshold) = 0;
  // The figures the latest check of the memory recorded (zero when none).
  virtual CompactContext FiguresFor(const MemoryPtr& memory) const = 0;

  virtual base::Result<Messages> buildCompactMessages(const base::Context& ctx, const CompactContext& figures,
                                                      const Messages& messages) = 0;
  virtual base::Result<CompactResult> executeCompact(const base::Context& ctx, const CompactContext& figures,
                                                     const Messages& messages, const ModelTools& tools,
                                                     const CompactParams& params) = 0;
  virtual base::Result<Messages> mergeMessages(const base::Context& ctx, const Messages& before,
                                               const Messages& compacted, const std::string& projectRuleAndUserInfo,
                                               bool keepLastUserQuery) = 0;
  virtual base::Status postProcess(const base::Context& ctx, const Messages& merged, const std::string& requestId) = 0;
  virtual base::Result<Messages> preProcess(const base::Context& ctx, const CompactContext& figures,
                                            const Messages& messages) = 0;
};

// The shared check and the summarising compactor's pre-processing, request and model call.
class BaseCompactor : public Compactor {
 public:
  // count: CalDravoTokenCount unless given.
  explicit BaseCompactor(TokenCountFunc count = nullptr);

  base::Result<bool> IsShouldCompact(const base::Context& ctx, const MemoryPtr& memory, int64_t toolsToken,
                                     double threshold) override;
  CompactContext FiguresFor(const MemoryPtr& memory) const override;
  // Replaces the recorded figures of the memory.
  void RecordFigures(const MemoryPtr& memory, const CompactContext& figures);

  // Drops the oldest turns while the conversation exceeds the allowed tokens.
  base::Result<Messages> preProcess(const base::Context& ctx, const CompactContext& figures,
                                    const Messages& messages) override;
  // The conversation (without a pending user message), the summary instruction and the prefill.
  base::Result<Messages> buildCompactMessages(const base::Context& ctx, const CompactContext& figures,
                                              const Messages& messages) override;
  // One streamed model request; its answer becomes the summary message.
  base::Result<CompactResult> executeCompact(const base::Context& ctx, const CompactContext& figures,
                                             const Messages& messages, const ModelTools& tools,
                                             const CompactParams& params) override;
  // "MergeMessages not implemented" / "PostProcess not implemented".
  base::Result<Messages> mergeMessages(const base::Context& ctx, const Messages& before, const Messages& compacted,
                                       const std::string& projectRuleAndUserInfo, bool keepLastUserQuery) override;
  base::Status postProcess(const base::Context& ctx, const Messages& merged, const std::string& requestId) override;

  int64_t CountTokens(std::string_view text) const { return count_(text); }

 private:
  TokenCountFunc count_;
  mutable std::mutex figuresMu_;
  struct Recorded {
    std::weak_ptr<::kemor::agent_graph::memory::ShortTermMemory> memory;
    CompactContext figures;
  };
  std::map<const void*, Recorded> figures_;
};

class SummarizeCompactor : public BaseCompactor {
 public:
  using BaseCompactor::BaseCompactor;
  base::Result<Messages> mergeMessages(const base::Context& ctx, const Messages& before, const Messages& compacted,
                                       const std::string& projectRuleAndUserInfo, bool keepLastUserQuery) override;
  base::Status postProcess(const base::Context& ctx, const Messages& merged, const std::string& requestId) override;

  // Forced summary after a model turn failed for length: thins the conversation without a model, keeps only
  // the first and the last user message when even that has 180000 characters or more, else summarises the
  // thinned conversation. Uses the figures of the memory's latest check.
  std::pair<CompactResult, base::Status> CompactDir(const base::Context& ctx, const MemoryPtr& memory,
                                                    const CompactParams& params);
};

class ProgrammaticCompactor : public BaseCompactor {
 public:
  using BaseCompactor::BaseCompactor;
  base::Result<Messages> preProcess(const base::Context& ctx, const CompactContext& figures,
                                    const Messages& messages) override;
  base::Result<Messages> buildCompactMessages(const base::Context& ctx, const CompactContext& figures,
                                              const Messages& messages) override;
  // The whole history as one marked-up user message after the system messages.
  base::Result<CompactResult> executeCompact(const base::Context& ctx, const CompactContext& figures,
                                             const Messages& messages, const ModelTools& tools,
                                             const CompactParams& params) override;
  base::Result<Messages> mergeMessages(const base::Context& ctx, const Messages& before, const Messages& compacted,
                                       const std::string& projectRuleAndUserInfo, bool keepLastUserQuery) override;
  base::Status postProcess(const base::Context& ctx, const Messages& merged, const std::string& requestId) override;
};

// The process-wide compactors.
SummarizeCompactor& GlobalModelCompactor();
ProgrammaticCompactor& GlobalProgrammaticCompactor();

// Runs a whole compaction of the memory; call IsShouldCompact of the same compactor first. On a failed
// step the result holds the messages before compaction, with the step's error.
std::pair<CompactResult, base::Status> CompactTemplate(const base::Context& ctx, const MemoryPtr& memory,
                                                       Compactor& compactor, const CompactParams& params);
// The template after preProcess.
std::pair<CompactResult, base::Status> CompactDirect(const base::Context& ctx, const MemoryPtr& memory,
                                                     Compactor& compactor, const CompactContext& figures,
                                                     const Messages& preProcessed, const Messages& before,
                                                     const CompactParams& params);

// Clears the content of every tool message after `index` up to the next user message; returns the cleared
// messages.
Messages clearToolCallResultsAfterIndex(const Messages& messages, size_t index);

// The serialised messages (image parts left out), as the checks count them.
base::Result<std::string> SerializeForCount(const Messages& messages);

// Stores merged messages (without a leading system message) as the request's summary; logPrefix goes in
// front of the log lines.
base::Status StoreSummary(const Messages& merged, const std::string& requestId, std::string_view logPrefix);

// The first n characters (code points) of s.
std::string_view RunePrefix(std::string_view s, size_t n);

}  // namespace kemor::chat::agents::coder::compact
