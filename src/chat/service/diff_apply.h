#pragma once
// The remote diff apply: a model's modification (changed code with unchanged stretches elided as
// "... existing code ..." lines) becomes the file's new content, taken as it is when it can be, else
// written by the model service's diff-apply model, whose answer streams into the working-space item and
// is merged, checked and completed by the finish.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "chat/service/working_space_types.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

inline constexpr std::string_view kTaskDiffApply = "diff_apply";
inline constexpr std::string_view kTaskDiffApplyChunk = "diff_apply_chunk";
inline constexpr std::string_view kTaskDiffApplyCopy = "diff_apply_copy";
inline constexpr std::string_view kTaskDiffApplySearchReplace = "diff_apply_search_replace";

// Starts one apply; returns once the answer's stream task runs or the apply ended at once.
definition::DiffApplyResult DiffApply(const base::Context& ctx, definition::DiffApplyParams params);
// Wraps a short modification of a long file in elision lines.
void AddExistingCodeCommentIfNeeded(definition::DiffApplyParams& params);

struct DiffApplyQuest {
  definition::DiffApplyRequest request;
  std::optional<base::Error> err;
  std::string errorCode;
};
DiffApplyQuest buildRemoteDiffApplyQuest(const definition::DiffApplyParams& params);

// How a request body is built. The agent's own apply (without working-space tracking) reads a larger
// default limit, converts line breaks only when all are CR LF, chunks by the rate alone, keeps deletion
// comments and asks for a fixed number of new tokens.
struct DiffApplyQuestOptions {
  int64_t tokenLimitDefault = 17800;
  bool agentSide = false;
};
DiffApplyQuest buildRemoteDiffApplyQuest(const base::Context& ctx, const definition::DiffApplyParams& params,
                                         const DiffApplyQuestOptions& options);

struct TruncatedPrompt {
  std::string originalCode;
  std::string modification;
  int modificationTokens = 0;
  int originalTokens = 0;
};
TruncatedPrompt truncatePromptLength(const std::string& originalCode, const std::string& modification,
                                     std::string_view taskId, int64_t tokenLimitDefault = 17800);
// Each line prefixed with its index from 0 and a blank.
std::string getLinedText(const std::string& text);
// The number of changed stretches of a modification.
int getModicationChunks(const std::string& text);
// One byte in three, at least 1.
int64_t ApplyTokens(std::string_view text);

// The answer stream of one apply and where its increments and its one finish go.
struct DiffApplyStreamHooks {
  std::function<void(const definition::DiffApplyMsgAnswer&)> answer;
  std::function<void(const definition::DiffApplyMsgFinish&)> finish;
  bool errorCodes = true;                                  // finish messages carry error codes
  std::string eventErrorPrefix = "SSE Event Error:";       // reason of an "error" event
};
struct DiffApplyStreamStart {
  std::optional<base::Error> buildError;  // the model request could not be built
  bool started = false;                   // false: the parameters ask for no stream
};
// Builds the model request for body (service "agent_chat_ask") and, for a streamed apply, starts the
// stream task (scene "edit_file"). report: send "chat-agent-request".
DiffApplyStreamStart StartDiffApplyStream(const base::Context& ctx, const definition::DiffApplyParams& params,
                                          const definition::DiffApplyRequest& body, DiffApplyStreamHooks hooks,
                                          bool report);

// Merges the answer so far into the item's applying content (version "0": snippets, "1": whole file)
// and answers what is new to show: the merged text beyond the last one, or the snippets closed since.
std::vector<std::string> MergeDiffApplyAnswer(const std::string& id, const std::string& fullText,
                                              const std::string& modification, const std::string& version,
                                              const std::string& requestId);
// Empties the item's answer, merged text and parts; a missing applying content is created with original.
void ResetApplyingContent(const std::string& id, const std::string& original);

// The shared values of the "chat-ai-developer-applyinfo" event of an apply's end.
std::map<std::string, std::string> ApplyInfoData(const definition::DiffApplyParams& params, double finalRate,
                                                 int64_t resultTokens, int64_t speed, const std::string& version);

// One streamed increment of the answer.
void diffApplyAnswer(const base::Context& ctx, const definition::DiffApplyMsgAnswer& msg);
// The end of one apply: merge, checks, the working-space outcome and the caller's callback.
void diffApplyFinish(const base::Context& ctx, const definition::DiffApplyMsgFinish& msg,
                     definition::DiffApplyParams params);

// The next part of a multi-part apply ("SYNC" sent): the applied text becomes the original of the rest,
// the first part goes and the apply starts again.
void ContinueWithNextPart(const base::Context& ctx, definition::DiffApplyParams params,
                          const definition::DiffApplyMsgFinish& msg, const std::string& finalText);
// A follow-up apply (retry, next part, re-apply) that could not start cancels the item with finalText and
// tells the caller (status 500), unless the item already ended.
void FollowUpFailed(const base::Context& ctx, const definition::DiffApplyParams& params,
                    const definition::DiffApplyMsgFinish& msg, const std::string& finalText,
                    const definition::DiffApplyResult& r);
// The working-space operation op for the item with content and parameters.
OpError OperateApplyItem(const base::Context& ctx, const std::string& id, std::string_view op,
                         const std::string& content, definition::JsonMap params);

// The re-apply by search and replace that a result failing its checks is handed to (installed when the
// working space starts); while none is installed, such a result completes as it is.
using ReApplyFunc = std::function<definition::DiffApplyResult(const base::Context&, definition::DiffApplyParams)>;
void SetReApply(ReApplyFunc fn);

// Overall limit of one answer stream (115 s); tests shorten it.
void SetDiffApplyStreamLimitForTest(base::Duration limit);
// Called with the request id when an answer stream's task has ended (tests); null removes it.
void SetDiffApplyStreamDoneHookForTest(std::function<void(const std::string&)> hook);
// The overall limit of an answer stream, and the end of a stream task for the test hook.
base::Duration DiffApplyStreamLimit();
void DiffApplyStreamDone(const std::string& requestId);

}  // namespace kemor::chat::service
