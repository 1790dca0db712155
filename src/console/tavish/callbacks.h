#pragma once
// What the engine pushes to the console, handed to a callback handler.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "util/record.h"

namespace kemor::console::tavish {

using Json = nlohmann::ordered_json;

// The result of one tool invocation, sent back as `tool/invokeResult`.
struct ToolInvokeResponse {
  std::string toolCallId;
  std::string name;
  bool success = false;
  std::string errorMessage;
  Json result;  // an object, or null for none
  KEMOR_FIELDS(io("toolCallId", s.toolCallId); io("name", s.name); io("success", s.success);
               io("errorMessage", s.errorMessage); io.any("result", s.result);)
};
KEMOR_RECORD(ToolInvokeResponse);

class CallbackHandler {
 public:
  virtual ~CallbackHandler() = default;
  virtual base::Status OnAfterProjectLoad(const std::string& repoPath, const std::string& projectName) = 0;
  virtual base::Status OnBeforeProjectLoad(const std::string& repoPath, const std::string& projectName) = 0;
  virtual void OnChatFinish(const std::string& requestId, int64_t statusCode, const std::string& reason) = 0;
  virtual void OnChatResponse(const std::string& requestId, const std::string& text) = 0;
  // Returns the approval.
  virtual bool OnToolCall(const std::string& sessionId, const std::string& requestId, const std::string& projectPath,
                          const std::string& toolCallId, const std::string& toolCallStatus, const Json& parameters,
                          const Json& results, int64_t errorCode, const std::string& errorMsg,
                          const std::string& toolCallName, const Json& extraParameters) = 0;
  // nullopt: the tool is not implemented.
  virtual std::optional<ToolInvokeResponse> OnToolInvoke(const std::string& sessionId, const std::string& requestId,
                                                         const std::string& toolCallId, const std::string& name,
                                                         const Json& parameters, bool async) = 0;
};

// Collects chat text into the result collector, runs run_in_terminal commands with sh -c, answers read_file from
// the disk and approves every tool call.
class DefaultCallbackHandler : public CallbackHandler {
 public:
  base::Status OnAfterProjectLoad(const std::string& repoPath, const std::string& projectName) override;
  base::Status OnBeforeProjectLoad(const std::string& repoPath, const std::string& projectName) override;
  void OnChatFinish(const std::string& requestId, int64_t statusCode, const std::string& reason) override;
  void OnChatResponse(const std::string& requestId, const std::string& text) override;
  bool OnToolCall(const std::string& sessionId, const std::string& requestId, const std::string& projectPath,
                  const std::string& toolCallId, const std::string& toolCallStatus, const Json& parameters,
                  const Json& results, int64_t errorCode, const std::string& errorMsg, const std::string& toolCallName,
                  const Json& extraParameters) override;
  std::optional<ToolInvokeResponse> OnToolInvoke(const std::string& sessionId, const std::string& requestId,
                                                 const std::string& toolCallId, const std::string& name,
                                                 const Json& parameters, bool async) override;
};

}  // namespace kemor::console::tavish
