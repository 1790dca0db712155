#include "chat/agents/support/response_handler.h"

#include <chrono>

#include "agent-graph/definition/message.h"
#include "chat/agents/support/stream_processors.h"
#include "chat/chains/common/context_keys.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/support/tool_status.h"
#include "chat/agents/support/tool_sync.h"
#include "common/logging/logging.h"
#include "core/transport/comm_server.h"
#include "util/stream_tag_filter.h"

namespace kemor::chat::agents::support {

namespace {
namespace log = ::kemor::common::logging;
using Json = ::kemor::definition::Json;

void ReplaceAllIn(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}
}  // namespace

std::string ToolCallBlock(const std::string& displayName, const std::string& toolCallId) {
  return "\n\n```toolCall::" + displayName + "::" + toolCallId + "::INIT\n```\n\n";
}

LLMResponseHandler::LLMResponseHandler() = default;
LLMResponseHandler::~LLMResponseHandler() = default;

std::string LLMResponseHandler::Content() const {
  std::lock_guard lk(mu_);
  return content_;
}

base::Status LLMResponseHandler::OnDeltaContent(const base::Context&, const StreamingContentType& type,
                                                std::string_view chunk) {
  if (chunk.empty()) return base::Ok();
  std::lock_guard lk(mu_);
  if (!inThink_) {
    if (type == StreamingContentTypeReasoning) startThinkLocked();
  } else if (type == StreamingContentTypeContent) {
    finishThinkLocked();
  }
  syncContentLocked(chunk);
  return base::Ok();
}

void LLMResponseHandler::startThinkLocked() {
  inThink_ = true;
  thinkStartTime_ = base::Now();
  syncContentLocked(kThinkOpening);
}

void LLMResponseHandler::finishThinkLocked() {
  inThink_ = false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - thinkStartTime_).count();
  ReplaceAllIn(content_, "{THINK_TIME}", std::to_string(ms));
  syncContentLocked(kThinkClosing);
}

bool LLMResponseHandler::shouldStripSearchResultsLocked() {
  if (stripSearchResultsChecked_) return stripSearchResults_;
  stripSearchResultsChecked_ = true;
  if (SessionType.starts_with("agent_sub_")) {
    stripSearchResults_ = true;
  } else if (const auto* flag = CtxForClient.Value(chains::common::CtxKeySubAgentEnvFlag)) {
    stripSearchResults_ = *flag;
  }
  return stripSearchResults_;
}

void LLMResponseHandler::syncContentLocked(std::string_view text) {
  std::string out(text);
  if (shouldStripSearchResultsLocked()) {
    if (!searchResultsFilter_) searchResultsFilter_ = std::make_unique<::kemor::util::StreamTagBlockFilter>("<search_results>", "</search_results>");
    out = searchResultsFilter_->FilterChunk(out);
    if (out.empty()) return;
    if (!analysisStripper_) analysisStripper_ = std::make_unique<::kemor::util::StreamTagStripper>("<analysis>", "</analysis>");
    out = analysisStripper_->StripChunk(out);
    if (out.empty()) return;
  }
  syncContentToClientLocked(out);
}

void LLMResponseHandler::syncContentToClientLocked(const std::string& text) {
  content_ += text;
  pushMsgToClient(CtxForClient, SessionType, SessionId, RequestId, text, Mode);
}

void LLMResponseHandler::flushSearchResultsFilterLocked() {
  if (!searchResultsFilter_) return;
  std::string tail = searchResultsFilter_->Flush();
  if (analysisStripper_) {
    tail = analysisStripper_->StripChunk(tail);
    tail += analysisStripper_->Flush();
  }
  if (!tail.empty()) syncContentToClientLocked(tail);
}

void LLMResponseHandler::syncToolBlockLocked(const std::string& stage) {
  hasSyncToolBlock_ = true;
  content_ += currentToolBlock_;
  pushToolBlockToClient(CtxForClient, SessionType, SessionId, RequestId, currentToolBlock_, stage, Mode);
}

void LLMResponseHandler::OnNotification(const base::Context& ctx, const definition::ChatNotifications& n) {
  (void)core::transport::SendRequestWithTimeout(ctx, "chat/notification", Json(n).dump(), nullptr, std::chrono::seconds(3));
}

void LLMResponseHandler::OnToolParseEvent(const base::Context& ctx, const definition::ToolParseEvent& e) {
  if (!e.ToolCall || e.ToolCall->is_null()) return;
  ::kemor::agent_graph::definition::ToolCall call;
  try {
    from_json(*e.ToolCall, call);
  } catch (const std::exception& ex) {
    log::FromContext(ctx).Errorf("[LLMResponseHandler] bad tool call in parse event: {}", ex.what());
    return;
  }
  if (e.Type == "start") {
    std::unique_lock lk(mu_);
    if (inThink_) finishThinkLocked();
    lk.unlock();
    // Text the pacing processors still hold reaches the client before the block; the pacing task takes
    // the handler's lock for each chunk, so the flush runs without it.
    if (auto s = FlushProcessorChain(ctx, RequestId); !s) {
      log::FromContext(ctx).Errorf("[LLMResponseHandler] flush processor chain error: {}", s.error());
    }
    lk.lock();
    toolCallExtraMap_[call.ID] = definition::JsonMap{};
    syncedArgsMap_[call.ID] = {};
    currentToolName_ = FormatToolName(call.Function.Name, call.Function.Arguments);
    hasSyncToolBlock_ = false;
    currentToolBlock_ = ToolCallBlock(currentToolName_, call.ID);
    if (call.Function.Name != "CallMcpTool") syncToolBlockLocked("StartToolParseEvent");
    return;
  }
  if (e.Type == "end") {
    {
      std::lock_guard lk(mu_);
      if (call.Function.Name == "CallMcpTool" && !hasSyncToolBlock_) {
        currentToolName_ = FormatToolName(call.Function.Name, call.Function.Arguments);
        currentToolBlock_ = ToolCallBlock(currentToolName_, call.ID);
      }
      if (!hasSyncToolBlock_) syncToolBlockLocked("EndToolParseEvent");
    }
    if (!IsEditFileTool(call.Function.Name)) {
      (void)SyncToolParamsToClient(ctx, SessionId, RequestId, coder::common::ToolCallStatusInit, call);
    }
  }
}

void LLMResponseHandler::PostSyncToolCall(const base::Context& ctx, ::kemor::agent_graph::definition::Message& message) {
  const ::kemor::agent_graph::definition::ToolCall* last = message.ToolCalls.empty() ? nullptr : &message.ToolCalls.back();
  {
    std::lock_guard lk(mu_);
    if (inThink_) finishThinkLocked();
    if (!hasSyncToolBlock_ && !currentToolBlock_.empty()) {
      if (last && last->Function.Name == "CallMcpTool") {
        currentToolName_ = FormatToolName(last->Function.Name, last->Function.Arguments);
        currentToolBlock_ = ToolCallBlock(currentToolName_, last->ID);
      }
      syncToolBlockLocked("PostSyncToolCall");
    }
    flushSearchResultsFilterLocked();
    auto& msg = message;
    for (auto& call : msg.ToolCalls) {
      auto it = toolCallExtraMap_.find(call.ID);
      if (it != toolCallExtraMap_.end()) call.Extra = it->second;
    }
    msg.Extra["client_answer"] = content_;
  }
  if (last && !IsEditFileTool(last->Function.Name)) {
    (void)SyncToolParamsToClient(ctx, SessionId, RequestId, coder::common::ToolCallStatusInit, *last);
  }
}

void LLMResponseHandler::PostSyncToolCallOnError(const base::Context&, const ::kemor::agent_graph::definition::Message*) {
  std::lock_guard lk(mu_);
  if (inThink_) finishThinkLocked();
  flushSearchResultsFilterLocked();
}

}  // namespace kemor::chat::agents::support
