#pragma once
// The remote diff apply: a model's modification (changed code with unchanged stretches elided as
// "... existing code ..." lines) becomes the file's new content, taken as it is when it can be, else
// written by the model service's diff-apply model, whose answer streams into the working-space item and
// is merged, checked and completed by the finish.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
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

struct TruncatedPrompt {
  std::string originalCode;
  std::string modification;
  int modificationTokens = 0;
  int originalTokens = 0;
};
TruncatedPrompt truncatePromptLength(const std::string& originalCode, const std::string& modification,
                                     std::string_view taskId);
// Each line prefixed with its index from 0 and a blank.
std::string getLinedText(const std::string& text);
// The number of changed stretches of a modification.
int getModicationChunks(const std::string& text);
// One byte in three, at least 1.
int64_t ApplyTokens(std::string_view text);

// One streamed increment of the answer.
void diffApplyAnswer(const base::Context& ctx, const definition::DiffApplyMsgAnswer& msg);
// The end of one apply: merge, checks, the working-space outcome and the caller's callback.
void diffApplyFinish(const base::Context& ctx, const definition::DiffApplyMsgFinish& msg,
                     definition::DiffApplyParams params);

// The re-apply by search and replace that a result failing its checks is handed to; while none is
// installed, such a result completes as it is.
using ReApplyFunc = std::function<definition::DiffApplyResult(const base::Context&, definition::DiffApplyParams)>;
void SetReApply(ReApplyFunc fn);

// Overall limit of one answer stream (115 s); tests shorten it.
void SetDiffApplyStreamLimitForTest(base::Duration limit);
// Called with the request id when an answer stream's task has ended (tests); null removes it.
void SetDiffApplyStreamDoneHookForTest(std::function<void(const std::string&)> hook);

}  // namespace kemor::chat::service
