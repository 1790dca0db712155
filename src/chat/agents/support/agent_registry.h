#pragma once
// The registries through which a waiting agent meets the client: tool-call confirmations, notices that
// resume a paused agent, and running agents to cancel. Process-wide; every operation is thread-safe.
#include <functional>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::support {

// ---- tool-call confirmation ----
// A waiting agent registers the channel (capacity 2) its tool call waits on; unregister when the wait ends.
base::Chan<definition::ToolConfirmRequest> RegisterToolConfirmChan(const std::string& toolCallId);
void UnregisterToolConfirmChan(const std::string& toolCallId);
// Hands the decision to the channel under req.toolCallId; "tool confirm chan not found" without one.
base::Status ConfirmToolCall(const base::Context& ctx, const definition::ToolConfirmRequest& req);

// ---- notices ----
using NoticeProcessor = std::function<base::Status(const base::Context&, const std::string& noticeType,
                                                   const definition::ChatNotifier&)>;
using ResumeFunc = std::function<base::Status(const base::Context&)>;
void RegisterNoticeProcessor(const std::string& requestId, NoticeProcessor p);
void UnregisterNoticeProcessor(const std::string& requestId);
// An agent paused under requestId; resumed with `startedWith`, the context it was started with.
void RegisterPausedAgent(const std::string& requestId, base::Context startedWith, ResumeFunc resume);
// Only processType "Resume" acts.
base::Status ChatNoticeProcess(const base::Context& ctx, const definition::ChatNotifier& notice);

// ---- running agents ----
void RegisterRunningAgent(const std::string& requestId, base::CancelFunc cancel);
void UnregisterRunningAgent(const std::string& requestId);
// Cancels the agent running under requestId; false when none runs.
bool CancelAgent(const std::string& requestId);

}  // namespace kemor::chat::agents::support
