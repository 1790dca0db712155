#pragma once
// Commit message generation: the client's code differences are cleaned, cut to a token budget and sent
// as one streamed request to the model service; a background task forwards the growing message with
// commitMsg/answer and ends it with exactly one commitMsg/finish.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::common::remoting::client {
struct Request;
}  // namespace kemor::common::remoting::client
namespace kemor::prompt {
struct CommitMsgGeneratePromptInput;
}  // namespace kemor::prompt
namespace kemor::remoting::sse {
struct Event;
}  // namespace kemor::remoting::sse

namespace kemor::chat {

inline constexpr int kCommitMsgKept = 3;
inline constexpr auto kCommitMsgStreamTimeout = std::chrono::seconds(115);

// Checks the login, filters, cleans and cuts the differences, builds the streamed request and starts
// the background task; returns at once.
definition::CommitMsgGenerateResult GenerateCommitMsg(const base::Context& ctx,
                                                      const definition::CommitMsgGenerateParam& param);

// Drops git header noise from the differences in place; when every difference is dropped they stay as
// they came.
void fixCommitMsgFormat(definition::CommitMsgGenerateParam& param);

// The differences cut to the "commit.msg" token limit (a missing limit keeps none).
prompt::CommitMsgGeneratePromptInput truncateLength(prompt::CommitMsgGeneratePromptInput input);
prompt::CommitMsgGeneratePromptInput truncateLength(prompt::CommitMsgGeneratePromptInput input, int64_t limit);

// The differences as the prompt shows them: what truncateLength keeps of what fixCommitMsgFormat leaves,
// cleaning only the differences that the cut reaches.
std::vector<std::string> cleanAndCutCommitDiffs(const std::vector<std::string>& diffs, int64_t limit);

// The prompt input before the cut: the request id, the differences, the first three commit messages and
// the display name of the preferred language (an unknown code as it came).
prompt::CommitMsgGeneratePromptInput newCommitMsgPromptInput(const definition::CommitMsgGenerateParam& param);

// The request parts: rendered prompts (with the project rules) over the cleaned and cut differences,
// request id, stream flag, parameters.
base::Result<definition::CommitMsgGenerateRequest> buildRemoteQuest(const definition::CommitMsgGenerateParam& param,
                                                                   const base::Context& ctx);

base::Result<common::remoting::client::Request> buildCallModelRequest(const base::Context& ctx,
                                                                      const definition::CommitMsgGenerateRequest& parts,
                                                                      const definition::BusinessInfo& business,
                                                                      const definition::CommitMsgGenerateParam& param);

// The client-supplied current file path, kept only when its real path lies inside a workspace folder of
// the context; otherwise cleared.
void keepCurrentFilePathInWorkspace(const base::Context& ctx, definition::CommitMsgGenerateParam& param);

// The outside effects of one generation's stream; replaced in tests.
struct CommitMsgStreamOps {
  std::function<void(const std::string& text)> answer;
  // failLog: the log line's head should the send fail.
  std::function<void(const std::string& reason, int64_t statusCode, const char* failLog)> finish;
  std::function<void(const std::string& stage)> finishBusiness;
  std::function<void(int64_t code, const std::string& message, const std::string& detail)> report;
  std::function<void(const std::string& message)> postFilter;
};

// The events of one generation's answer stream, one at a time. Whatever way the stream ends (finish,
// error event, refused status, idle finish, time-out, connection failure), exactly one finish is sent.
class CommitMsgStream {
 public:
  CommitMsgStream(std::string requestId, CommitMsgStreamOps ops);

  // Handles one event; true when the stream is over and the subscription should end.
  bool OnEvent(const remoting::sse::Event& ev);
  void OnTimeout();
  // The subscription ended (err: its error); sends the error finish when no finish was sent yet.
  void OnEnd(const std::optional<base::Error>& err);

  bool Finished() const { return finished_; }
  const std::string& LastText() const { return last_; }

 private:
  void finishOnce(const std::string& stage, const std::string& reason, int64_t code, const char* failLog);

  std::string requestId_;
  CommitMsgStreamOps ops_;
  std::string last_;
  bool finished_ = false;
};

// The new part of a growing message: what follows the last full text when the output begins with it,
// else the whole output.
std::string commitMsgNewPart(const std::string& lastFull, const std::string& output);

// Runs the subscription of one generation to its end (the stream's error, already handled, is returned).
base::Status doPostCommitMsgGenerate(const base::Context& ctx, const common::remoting::client::Request& req,
                                     std::shared_ptr<definition::BusinessInfo> business,
                                     const definition::CommitMsgGenerateParam& param);

// How long the answer stream may stay silent before the stream client's idle finish (default 57 s).
void SetCommitMsgIdlePeriod(base::Duration d);

}  // namespace kemor::chat
