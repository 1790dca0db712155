#pragma once
// The report of one agent run ("back-flow-agent-finish"): the tree difference is taken when the run
// starts (under a short limit, or the run is declined with a skip reason); when the run ends the
// prompts, transcript, file changes, memory, rules, repository and tool-chain facts are gathered,
// kept within a size limit by dropping whole fields in a fixed order, and sent.

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "definition/chat_ask_records.h"
#include "definition/working_space_records.h"
#include "service/back_flow/gate.h"
#include "service/back_flow/mtree_diff.h"

namespace kemor::service::back_flow {

inline constexpr base::Duration DefaultAgentStartTimeout = std::chrono::milliseconds(400);
inline constexpr char agentBackFlowAgentVersion[] = "7";
inline constexpr int64_t defaultBackFlowMaxSize = 1048576;

// One changed file of the run; every key but "filePath" is left out when empty.
struct FileDiffInfo {
  std::string FilePath, FileId, Status, Mode, DiffPatch, Version, VersionCount, Content;
};
nlohmann::ordered_json ToJsonValue(const FileDiffInfo& f);

// A transcript message (its own keys) with the error of decoding it and its summary.
struct MessageWithSummary {
  nlohmann::ordered_json Message = nlohmann::ordered_json::object();
  std::string ParseMessageErr;
  std::string Summary;
};
nlohmann::ordered_json ToJsonValue(const MessageWithSummary& m);

// One stored chat message row of a request, oldest first.
struct ChatMessageRow {
  std::string Content;
  std::string Summary;
};
// Decodes the rows; a row that is not a message keeps what was decoded and the decoding error.
std::vector<MessageWithSummary> MessagesWithSummary(const std::vector<ChatMessageRow>& rows);

// One FileDiffInfo per working-space record, with the unified diff of its content before and after.
std::vector<FileDiffInfo> GetChatFileDiffInfos(const base::Context& ctx, const std::string& sessionId,
                                               const std::string& requestId,
                                               const std::vector<definition::WorkingSpaceFileVO>& files);

// What the ask's request context carries about its start, read by the caller.
struct AgentStartContext {
  int64_t entryTimestamp = 0;  // Unix ms; 0 when unknown
  std::optional<definition::TaskSessionInfo> taskSessionInfo;
};

// What the run's end hands to the report.
struct AgentFinishInput {
  std::string codebaseId;
  std::vector<MessageWithSummary> messages;
  std::optional<nlohmann::ordered_json> historyMessages;
  std::vector<FileDiffInfo> fileDiffs;
  std::optional<nlohmann::ordered_json> systemPromptInput;
  int64_t sessionRecordCount = 0;
  std::optional<nlohmann::ordered_json> userPromptInput;
  std::optional<nlohmann::ordered_json> systemPromptPatches;
  std::vector<std::string> extra;  // alternating keys and values
  nlohmann::ordered_json mcpTools = nlohmann::ordered_json::array();
};

class AgentStartReporter {
 public:
  AgentStartReporter(std::string sessionId, std::string requestId, std::string workspacePath,
                     std::shared_ptr<const definition::AskParams> askParams, AgentStartContext start);

  // Store the serialised memory or rules (also when empty) and the error text when given.
  void FillMemory(const base::Context& ctx, const std::string& memory, const std::optional<base::Error>& err);
  void FillRules(const base::Context& ctx, const std::string& rules, const std::optional<base::Error>& err);

  // The payload before trimming (without "total_size").
  Payload BuildPayload(const AgentFinishInput& in) const;

  // The tree difference taken at the start, or why there is none.
  void SetTreeDiff(std::optional<MTreeDiff> diff, std::optional<base::Error> err, int64_t fileCount);

  const std::string& SessionId() const { return sessionId_; }
  const std::string& RequestId() const { return requestId_; }
  const std::string& WorkspacePath() const { return workspacePath_; }
  const std::optional<MTreeDiff>& Diff() const { return mtreeDiff_; }
  int64_t WorkspaceFileCount() const { return workspaceFileCount_; }

 private:
  using Text = std::shared_ptr<const std::string>;

  std::string sessionId_, requestId_, workspacePath_;
  std::shared_ptr<const definition::AskParams> askParams_;
  std::optional<definition::TaskSessionInfo> taskSessionInfo_;
  int64_t entryTimestamp_ = 0;
  std::optional<MTreeDiff> mtreeDiff_;
  std::optional<base::Error> mtreeDiffErr_;
  int64_t workspaceFileCount_ = 0;
  std::atomic<Text> memoryStr_, getMemoryErr_, rulesStr_, getRulesErr_;
};

// Exactly one of the two is set.
struct AgentStartResult {
  std::shared_ptr<AgentStartReporter> reporter;
  std::optional<SkipInfo> skip;
};
AgentStartResult NewAgentStartReporter(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                                       const std::string& workspacePath, std::shared_ptr<const definition::AskParams> askParams,
                                       AgentStartContext start = {});
// The same within limit; "get_mtree_timeout" when it passes first (the start runs on).
AgentStartResult NewAgentStartReporterWithTimeout(const base::Context& ctx, const std::string& sessionId,
                                                  const std::string& requestId, const std::string& workspacePath,
                                                  std::shared_ptr<const definition::AskParams> askParams,
                                                  AgentStartContext start = {},
                                                  base::Duration limit = DefaultAgentStartTimeout);

// The fields dropped, in order, while a payload is above the limit.
extern const std::vector<std::string> kAgentFinishTrimOrder;
struct TrimResult {
  std::map<std::string, int64_t> deleted;  // key -> length of its removed value (0 when absent)
  bool fits = false;
};
TrimResult TrimPayload(Payload& p, int64_t limit);

// Builds, trims and sends the report (or the skip event "size_limit_exceeded"). A null reporter does nothing.
void ReportAtAgentFinish(const base::Context& ctx, const std::shared_ptr<AgentStartReporter>& r, const AgentFinishInput& in);

}  // namespace kemor::service::back_flow
