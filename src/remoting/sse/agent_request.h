#pragma once
// One streamed request to the model service whose answer is collected rather than shown: text,
// usage and tool calls, returned when the service finishes, fails, the context ends or time runs out.

#include <optional>
#include <string>
#include <vector>

#include "agent-graph/llms/openai/openaiclient/records.h"
#include "agent/model_config.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_records.h"
#include "remoting/request.h"

namespace kemor::remoting::sse {

namespace oai = agent_graph::llms::openai::openaiclient;

struct CommonAgentRequestParams {
  std::string ServiceName;
  std::string FetchKey;
  remoting::RequestBody ModelRequest;
  base::Duration Timeout{0};
  std::string RequestId;
  std::string AgentId;
  std::string OutputFormatVersion;  // "2": OpenAI-style chunks; otherwise chat bodies
};

struct CommonAgentResponse {
  std::string Text;
  std::string RequestId;
  definition::LlmUsage Usage;
  oai::ChatUsage ChatUsage;
  std::vector<oai::ToolCall> Tools;
  std::optional<base::Error> err;

  const std::optional<base::Error>& GetError() const { return err; }
};

// Returns the collected answer and an error; callers look at both (GetError tells how the stream ended).
std::pair<CommonAgentResponse, base::Status> ExecuteStreamedAgentRequestWithModelConfig(
    const base::Context& ctx, CommonAgentRequestParams params, const agent::ModelConfig* model);

// Merges the tool-call pieces of one delta into the collected calls: a piece with the id of a collected
// call continues it, one without id continues the last call, one with a new id starts a call.
void updateToolCalls(std::vector<oai::ToolCall>& collected, const std::vector<std::shared_ptr<oai::ToolCall>>& delta);

}  // namespace kemor::remoting::sse
