#include "chat/agents/coder/node/llm_node.h"

#include "agent-graph/definition/message.h"
#include "agent-graph/llms/llms.h"
#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/node/compact_before_turn.h"
#include "chat/agents/coder/node/experts_loop.h"
#include "chat/agents/coder/processor.h"
#include "chat/agents/support/tool_status.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/support/tool_hooks.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"
#include "memory/stm/history.h"
#include "util/process_values.h"
#include "util/uuid.h"

namespace kemor::chat::agents::coder::node {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace graph = ::kemor::agent_graph::graph;
namespace lg = ::kemor::common::logging;
namespace errs = ::kemor::core::errors;
using Json = ::kemor::definition::Json;

constexpr const char* kEmptyMessage = "empty message";
constexpr const char* kLlmReturnEmpty = "llm_return_empty";

}  // namespace

bool IsManualConfirmCode(int64_t code) {
  switch (code) {
    case 408: case 500: case 10408: case 10605: case 80408: case 80409: case 80410: case 80500:
      return true;
    default:
      return false;
  }
}

base::Result<graph::StatePtr> llmNode(const base::Context& ctx, graph::StatePtr in) {
  auto state = std::dynamic_pointer_cast<common::CoderAgentState>(in);
  if (!state) return base::Fail("convert state to CoderAgentState error");
  auto log = lg::FromContext(ctx);
  auto ask = common::AskParamsOf(*state);
  const auto* agentCtx = ctx.Value(common::CtxKeyCoderAgentContext);
  if (agentCtx == nullptr || !*agentCtx) return base::Fail("AgentContext not found");
  if (!ask) return base::Fail("AskParams not found");
  const std::string sessionId = ask->sessionId;
  const std::string requestId = ask->requestId;

  // No MCP server is connected to the engine yet, so the agent's own tools are the whole list.
  auto tools = support::ConvertToModelToolParamWithFilter(ctx, (*agentCtx)->Tools, true);
  state->LastLLMTools = std::make_shared<std::vector<::kemor::agent_graph::llms::Tool>>(tools);
  const int64_t toolsToken = support::GetModelToolsToken(tools).value_or(0);
  const auto info =
      ::kemor::memory::stm::GetConversationInfo(sessionId).value_or(::kemor::memory::stm::ConversationInfo{});

  auto memory = state->GetShortTermMemory();
  if (!memory) return base::Fail("short term memory is nil");
  memory->SetMessages(::kemor::memory::stm::EnsureToolCallMessages(memory->Messages()));
  if (ask->mode == "experts") consumeExpertInboxMessages(ctx, *state, sessionId, requestId);

  auto conversation = CompactBeforeModelTurn(ctx, *state, sessionId, requestId, tools, toolsToken, info);
  std::vector<ag::Message> messages;
  messages.reserve(conversation.size());
  for (const auto& m : conversation) {
    if (m) messages.push_back(*m);
  }
  auto request = support::BuildRemoteChatMessageParam(ctx, *ask, messages, tools, ask->mode);
  if (!request) return base::Fail(request.error());
  support::FillBusinessAndTriggerProcessing(ctx, *request);
  auto [modelConfig, hasModel] = support::PrepareModelConfig(*ask, state->ToolCallCount);
  if (hasModel) request->model_config = modelConfig;
  request->request_id = ::kemor::util::NewUUID();

  auto chatCtx = support::GetChatContext(ctx);
  auto [turnCtx, cancel] = base::WithCancel(ctx);
  std::shared_ptr<support::LlmStreamer> streamer = chatCtx ? chatCtx->NewLlmStreamer(*ask, *state, cancel) : nullptr;
  auto answer = support::SubscribeCommonAgentChat(
      turnCtx, *ask, *request,
      [streamer](const base::Context& c, const std::string& type, std::string_view chunk) -> base::Status {
        return streamer ? streamer->OnDeltaContent(c, type, chunk) : base::Status(base::Ok());
      },
      [streamer](const base::Context& c, const definition::ToolParseEvent& e) {
        if (streamer) streamer->OnToolParseEvent(c, e);
      },
      [streamer](const base::Context& c, const definition::ChatNotifications& n) {
        if (streamer) streamer->OnNotification(c, n);
      });

  std::optional<base::Error> err;
  std::shared_ptr<ag::Message> message;
  if (!answer) {
    err = answer.error();
  } else {
    message = std::make_shared<ag::Message>(std::move(*answer));
    if (streamer) streamer->PostSyncToolCall(turnCtx, *message);
    log.Debugf("[common_dev_agent] finish chat, chatRecordId={}, requestId={}, responseMeta={}", requestId,
               request->request_id, Json(message->ResponseMeta).dump());
    if (message->ResponseMeta.FinishReason == "error_finish") {
      if (!message->ToolCalls.empty() && support::IsEditFileTool(message->ToolCalls.front().Function.Name)) {
        message->ResponseMeta.FinishReason = "length";
      } else {
        err = errs::AsError(errs::New(500, message->Content));
      }
    } else if (message->Content.empty() && message->ToolCallID.empty() && message->ToolCalls.empty()) {
      if (turnCtx.Err()) {
        message->Content = kEmptyMessage;
      } else {
        log.Error("assistant response is empty.");
        message->Content = kLlmReturnEmpty;
      }
    }
  }

  if (err) {
    if (streamer) streamer->PostSyncToolCallOnError(turnCtx, message.get());
    cancel();
    if (auto [status, queued] = util::GetQueueError(*err); queued) {
      state->Inputs["key_model_queue_status"] = status;
      if (!state->FirstLLMFinish) return base::Fail(*err);
    }
    *err = util::SetToolSchemaError(*err, request->tools);
    log.Debugf("[common_dev_agent] llm call failed, requestId={}, callServerRequestId={}, error={}", requestId,
               request->request_id, err->String());
    auto [unified, ok] = errs::IsUnifiedError(err);
    if (ok && unified->Code == kCodeTokenOverLimit) {
      state->InputTokenOverLimit = true;
      return in;
    }
    if (ok && IsManualConfirmCode(unified->Code)) {
      state->ManualConfirmErrorCode = unified->Code;
      return in;
    }
    return base::Fail(*err);
  }
  cancel();

  ++state->LLMCallCount;
  if ((*agentCtx)->Gpt5ReasoningTruncateEnable && message->ReasoningItem &&
      state->LLMCallCount < (*agentCtx)->Gpt5ReasoningKeepFrom) {
    message->ReasoningItem.reset();
  }
  Json toolNames = Json::array();
  for (const auto& t : tools) {
    if (t.Function) toolNames.push_back(t.Function->Name);
  }
  message->Extra["modelInfo"] = Json{{"model_key", hasModel ? modelConfig.Key : ""}};
  message->Extra["toolNames"] = std::move(toolNames);
  if (auto s = saveMessageHistory(*state, message.get(), {}); !s) {
    log.Errorf("Failed to save LLM response message history for requestId={}, sessionId={}: {}", requestId, sessionId,
               s.error());
    return base::Fail(errs::AsError(errs::New(500, fmt::format("failed to save llm message: {}", s.error().String()))));
  }
  memory->AddMessage(message);
  if (!message->ReasoningContent.empty()) support::RecordAssistantThinking(ctx, sessionId, message->ReasoningContent);
  if (message->Content != kEmptyMessage && message->Content != kLlmReturnEmpty) {
    support::RecordAssistantText(ctx, sessionId, message->Content);
  }
  if (::kemor::util::process::BuildFormType != "plugin" && chatCtx) {
    if (auto handler = chatCtx->GetChatHandler()) handler->PushContextUsage(message.get(), state->MaxInputTokens);
  }
  state->FirstLLMFinish = true;
  return in;
}

}  // namespace kemor::chat::agents::coder::node
