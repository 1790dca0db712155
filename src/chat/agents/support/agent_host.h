#pragma once
// The engine's side of the agent host: the single agent server (builders by identifier, executors by
// request id), the client's notices and tool-call consents routed to the waiting agent, and the notice
// processors of callers that run agents waiting inside their own graph. Every operation is thread-safe.
#include <any>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "util/record.h"

namespace kemor::agent_manager::executor {
class Executor;
}
namespace kemor::agent_manager::server {
class AgentServer;
}

namespace kemor::chat::agents::support {

using AgentServerPtr = std::shared_ptr<::kemor::agent_manager::server::AgentServer>;
using ExecutorPtr = std::shared_ptr<::kemor::agent_manager::executor::Executor>;

// The agent server, or null before start-up.
AgentServerPtr GetAgentServer();
// Installs the agent server (start-up; tests install their own).
void SetAgentServer(AgentServerPtr server);

// A new executor of the builder agentName, kept under requestId until its run ends.
base::Result<ExecutorPtr> MakeAgent(const std::string& requestId, const std::string& agentName);
base::Status ResumeAgentWithOriginCtx(const base::Context& ctx, const std::string& requestId, std::any request);
base::Status CancelAgent(const base::Context& ctx, const std::string& requestId);

struct StateInNotice {
  std::string SessionId;
  std::string RequestId;
  std::string Type;  // "RESUME" from a resume notice
  definition::Json Data;
  KEMOR_FIELDS(io("sessionId", s.SessionId); io("requestId", s.RequestId); io("type", s.Type); io("data", s.Data);)
};
KEMOR_RECORD(StateInNotice);

inline constexpr const char* kStateInNoticeTypeResume = "RESUME";

// Registered by callers whose agent waits for the client inside its own graph.
class NoticeProcessor {
 public:
  virtual ~NoticeProcessor() = default;
  virtual base::Status ProcessNotice(const base::Context& ctx, const StateInNotice& notice) = 0;
};

// Replaces a processor already registered under requestId.
void AddNoticeProcessor(const std::string& requestId, std::shared_ptr<NoticeProcessor> processor);
void RemoveNoticeProcessor(const std::string& requestId);
// Removes the processor of requestId only while it is still `processor`.
void RemoveNoticeProcessorIf(const std::string& requestId, const std::shared_ptr<NoticeProcessor>& processor);
// The unified error {41404, "agent not exists"} without a processor for requestId.
base::Status ProcessStateInNotice(const base::Context& ctx, const std::string& requestId, const StateInNotice& notice);

// Only processType "Resume" acts: to the request's notice processor when there is one, else to its
// executor.
base::Status ChatNoticeProcess(const base::Context& ctx, const definition::ChatNotifier& notice);

// Hands the consent to the channel the call waits on; never blocks.
base::Status ConfirmToolCall(const base::Context& ctx, const definition::ToolConfirmRequest& req);

}  // namespace kemor::chat::agents::support
