#pragma once
// What the file-change tools (create_file, edit_file, search_replace, delete_file) share: the response
// record, the per-call values the agent runtime puts beside the arguments, the wait for the streamed
// working-space file, the common checks, the apply-and-wait over the chat's working space, the cancel,
// the AI-change record, and the small text helpers and output fragments.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "definition/working_space_records.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::apply {

namespace kit = ::kemor::agent_graph::tool;

inline constexpr int64_t kArgumentsInvalid = 40400;
inline constexpr int64_t kApplyFailed = 40500;
inline constexpr int64_t kFileUnderModification = 45050;
inline constexpr int64_t kPathRefused = 45405;

// Values of EditFileResponse::FileStatus.
inline constexpr std::string_view StatusGeneratingFailed = "GENERATING_FAILED";
inline constexpr std::string_view StatusApplying = "APPLYING";
inline constexpr std::string_view StatusApplyingFailed = "APPLYING_FAILED";
inline constexpr std::string_view StatusApplied = "APPLIED";
inline constexpr std::string_view StatusDeletingFailed = "DELETING_FAILED";
inline constexpr std::string_view StatusDeleted = "DELETED";

// Keys of ToolInput::Extra that the runtime fills for a file-change call.
inline constexpr const char* kExtraSyncFunc = "sync_func";
inline constexpr const char* kExtraFileId = "edit_file_file_id";
inline constexpr const char* kExtraPathValid = "edit_file_path_valid";
inline constexpr const char* kExtraGetCtxForClient = "get_ctx_for_client_func";
inline constexpr const char* kExtraErrorCode = "error_code";
inline constexpr const char* kExtraAfterPath = "edit_file_after_path";
inline constexpr const char* kExtraLengthLimit = "length_limit";

// The result of the four tools: the raw data the client receives and what the model's text is made of.
struct EditFileResponse {
  std::string FilePath;
  std::string CodeEdit;
  std::string Language;
  std::shared_ptr<definition::DiffApplyResult> ApplyResult;
  std::shared_ptr<definition::DiffApplyGenerateFinish> DiffApplyGenerateFinish;
  std::string FileStatus;
  std::string ErrorMsg;
  int64_t ErrorCode = 0;
  std::string Message;
  std::string MessageCode;
  bool LengthLimit = false;
  bool AppendMode = false;
  std::string FinalContent;
  KEMOR_FIELDS(io("filePath", s.FilePath); io("codeEdit", s.CodeEdit); io("language", s.Language);
               io("applyResult", s.ApplyResult); io("diffApplyGenerateFinish", s.DiffApplyGenerateFinish);
               io("fileStatus", s.FileStatus); io("errorMsg", s.ErrorMsg); io("errorCode", s.ErrorCode);
               io("message", s.Message); io("messageCode", s.MessageCode); io("LengthLimit", s.LengthLimit);
               io("AppendMode", s.AppendMode); io("FinalContent", s.FinalContent);)
};
KEMOR_RECORD(EditFileResponse);

// The value types of "sync_func" and "get_ctx_for_client_func".
using EditFileSyncFunc = std::function<void(const base::Context&, const EditFileResponse&)>;
using GetCtxForClientFunc = std::function<base::Context()>;

// The per-call values copied from ToolInput::Extra; an entry of another type is ignored.
struct EditCallContext {
  EditFileSyncFunc SyncFunc;
  GetCtxForClientFunc GetCtxForClient;
  std::string FileId;
  std::string PathValid;
  std::string ErrorCode;
  bool PathChecked = false;  // "edit_file_after_path" was given: the streamed check passed
  std::optional<base::Error> ParseError;
};

// Copies the extra values into call; "edit_file_after_path" replaces filePath, "length_limit" sets
// *lengthLimit when given.
void ReadEditExtra(const kit::ToolInput& input, EditCallContext& call, std::string& filePath, bool* lengthLimit = nullptr);

// A call that arrived whole has no streamed verdict: its path is checked here (a refusal lands in
// call.PathValid, the resolved path in filePath) and, when it has no working-space file yet, one is started
// (a failure lands in call.ErrorCode). Nothing for a call with an error, a parse failure or no path.
void StartWholeCall(const base::Context& ctx, EditCallContext& call, std::string& filePath, const std::string& toolName,
                    const std::string& sessionId, const std::string& requestId);

// With the parallel file mode on, waits for the runtime's "finish" on the file channel registered under
// fileId (at most `limit`, or until ctx ends), then removes the registration. Goes on at once without one.
void WaitForFileChan(const base::Context& ctx, const std::string& fileId, base::Duration limit = std::chrono::seconds(360));

// A call's response before its checks: the path and language of the request, the working-space file of the
// call, and the failed status until the apply says otherwise.
std::shared_ptr<EditFileResponse> NewEditFileResponse(const EditCallContext& call, const std::string& filePath,
                                                      const std::string& language, std::string_view failedStatus);

// Sets the response's error text and code and answers the unified error.
base::Error FailResponse(EditFileResponse& resp, int64_t code, std::string text);

// The "lock_error" text of a path.
std::string LockErrorText(const std::string& filePath);

// The first two common checks: the runtime's error code (failedText for codes other than "lock_error")
// and the refused path. Nothing when both pass.
std::optional<base::Error> CheckErrorCodeAndPath(const EditCallContext& call, EditFileResponse& resp,
                                                 std::string_view toolName, const std::string& failedText);
// True when the path may be changed under the whitelist (an empty whitelist allows every path).
bool InWhitelist(const std::vector<std::string>& whitelist, const std::string& path);
// "[a, b]".
std::string WhitelistText(const std::vector<std::string>& whitelist);

// Ends the working-space file's change as failed with errorCode; nothing without an id.
void CancelWorkingSpaceFile(const base::Context& ctx, const std::string& fileId, const std::string& errorCode);

// One apply through the working space and the wait for its finish record.
struct ApplyJob {
  std::string toolName;    // for the failed-please-retry log
  std::string failedText;  // the tool's failed-please-retry text
  std::string sessionId;
  std::string requestId;  // the chat record of the change
  std::string filePath;
  std::string change;  // the text handed to the working space
  std::string originalContent;  // the file before the change, for the AI-change record
  definition::DiffApplyParams tmpl;  // the tool's template and extra values
  bool logResult = false;
  // Maps a failed apply's error code to the tool's text (edit_file's large-file text).
  std::function<std::string(const std::string& errorCode)> failureText;
};
// Steps 2 to 7 of the apply: "APPLYING" pushed, DiffApply, the cancel on a refused apply (45050 or 40500),
// then the finish record. An error only when DiffApply refused.
std::optional<base::Error> ApplyAndWait(const base::Context& ctx, const EditCallContext& call, EditFileResponse& resp,
                                        const ApplyJob& job);

// The file's text on disk; empty when it cannot be read.
std::string ReadOriginalContent(const std::string& filePath);

// Records a change of the agent with the AI-change tracker when the file differs from originalContent.
void recordAgentFileModification(const base::Context& ctx, const std::string& filePath, const std::string& originalContent,
                                 const std::string& sessionId);

// The file for an append round: from the editor for a share of calls ("tool.content.from_ide.rate"), else
// (or when the editor fails) from disk.
base::Result<std::string> getFileContentWithFallback(const base::Context& ctx, const std::string& path,
                                                     const std::string& requestId);

// The last three lines without trailing line feeds.
std::string getLast3Lines(std::string_view text);

// Takes off copied "   12→" prefixes when at least 0.49 of the lines carry them: (text, stripped).
std::pair<std::string, bool> removeNoLines(const std::string& text);

// Output fragments of the converters.
std::string LineChangeLine(const definition::DiffApplyGenerateFinish& finish);
inline constexpr std::string_view kFence = "```\n";
// The problems block, or the checked line, or nothing.
std::string ProblemsOrChecked(const definition::DiffApplyGenerateFinish& finish);
// "reason: %s\n" of a cancelled call.
std::string CancelReason(const EditFileResponse& resp);
// The response held by a converter's input; null when it holds something else.
std::shared_ptr<EditFileResponse> ResponseOf(const std::any& value);
// Go's %T of a converter's input.
std::string TypeNameOf(const std::any& value);

// The explanation parameter of the schemas.
inline constexpr std::string_view kDefaultExplanationDesc =
    "One sentence explain why this tool is being used, and how it contributes to the goal.";
std::string ExplanationDesc(const std::string& configured);

}  // namespace kemor::chat::agents::tool::apply
