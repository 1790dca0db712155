#pragma once
// One agent model turn: the request envelope built from the ask, the transcript and the tool set,
// posted as a streamed service request, its event stream read (model_stream.h) and turned into one
// assistant message; and the helpers every agent kind calls around a turn.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/definition/tool.h"
#include "agent-graph/llms/llms.h"
#include "agent/model_config.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/support/model_stream.h"
#include "chat/agents/support/tool_args.h"
#include "definition/chat_ask_records.h"
#include "definition/chat_records.h"

namespace kemor::agent_graph::tool {
class BaseTool;
}

namespace kemor::chat::agents::support {

// Lower-case language code to the name used in prompts.
extern const std::map<std::string, std::string> LanguageCodeMap;

// The sentence a tool result carries after an output was cut at the token limit.
inline constexpr const char* kRetryTokenSentence = "In the next request, I will increase the token limit.";

base::Result<definition::RemoteChatAsk> BuildRemoteChatMessageParam(const base::Context& ctx, definition::AskParams& ask,
                                                                     const std::vector<agent_graph::definition::Message>& messages,
                                                                     const std::vector<agent_graph::llms::Tool>& tools,
                                                                     const std::string& mode);

std::vector<agent_graph::llms::Tool> ConvertToModelToolParamWithFilter(
    const base::Context& ctx, const std::vector<std::shared_ptr<agent_graph::tool::BaseTool>>& tools,
    bool filterExplanation);

std::shared_ptr<agent_graph::definition::Schema> FilterExplanationFromParameters(
    const std::shared_ptr<agent_graph::definition::Schema>& schema);

// After the first tool call a system "lurvan_dravo_..._thinking" model is asked without "_thinking".
agent::ModelConfig UseNonThinkingAfterToolCalls(agent::ModelConfig config, int64_t toolCallCount);

// The turn's model configuration and true, or (empty, false).
std::pair<agent::ModelConfig, bool> PrepareModelConfig(const definition::AskParams& ask, int64_t toolCallCount);

void FillBusinessAndTriggerProcessing(const base::Context& ctx, definition::RemoteChatAsk& request);

std::string GetPreferredLanguage(const base::Context& ctx);

base::Result<agent_graph::definition::Message> SubscribeCommonAgentChat(
    const base::Context& ctx, const definition::AskParams& ask, definition::RemoteChatAsk& request,
    const StreamingFunc& streamingContentFunc, const ToolParsingCallback& toolParsingCallback,
    const NotificationHandler& notificationHandler);

agent_graph::definition::Message ConvertMessage(const oai::ChatCompletionResponse& resp, const std::string& llmRequestId,
                                                const std::string& requestId, const std::string& sessionId);

// The whole-stream limit of a turn: the agent chat client's time-out minus 13 s, else 287 s.
base::Duration AgentStreamTimeout();

}  // namespace kemor::chat::agents::support
