#pragma once
// The records of the messages the console exchanges with the engine: what it reads (the message
// envelope and the parameter blocks of the pushes it handles) and the parameters it sends.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::console::tavish {

using Json = nlohmann::ordered_json;

// A JSON object member kept as it is; null when absent. A value of another type is a decoding error.
struct JsonObject {
  Json value;
};
void to_json(Json& j, const JsonObject& v);
void from_json(const Json& j, JsonObject& v);

// A message from the engine: a request, a notification or an answer.
struct EngineMessage {
  std::optional<Json> jsonrpc;  // must be "2.0"
  std::string method;
  std::optional<Json> params;  // nullopt when absent
  Json id;                     // a string or an integer; null when absent
  std::optional<Json> result;  // an answer's result
  std::optional<Json> error;   // an answer's error {code, message}
  KEMOR_FIELDS(io.any("jsonrpc", s.jsonrpc); io.opt("method", s.method); io.any("params", s.params); io.any("id", s.id);
               io.any("result", s.result); io.any("error", s.error);)
};
KEMOR_RECORD(EngineMessage);

// Decodes one frame body; the error texts are the console's "Failed to unmarshal response" causes.
base::Status DecodeMessage(std::string_view body, EngineMessage& out);

struct ChatAnswerParams {
  std::string requestId;
  std::string text;
  KEMOR_FIELDS(io("requestId", s.requestId); io("text", s.text);)
};
KEMOR_RECORD(ChatAnswerParams);

struct ChatFinishParams {
  std::string requestId;
  std::string reason;
  int64_t statusCode = 0;
  KEMOR_FIELDS(io("requestId", s.requestId); io("reason", s.reason); io("statusCode", s.statusCode);)
};
KEMOR_RECORD(ChatFinishParams);

struct ToolInvokeParams {
  std::string sessionId;
  std::string requestId;
  std::string toolCallId;
  std::string name;
  JsonObject parameters;
  bool async = false;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("toolCallId", s.toolCallId);
               io("name", s.name); io("parameters", s.parameters); io("async", s.async);)
};
KEMOR_RECORD(ToolInvokeParams);

struct ToolCallSyncParams {
  std::string sessionId;
  std::string requestId;
  std::string projectPath;
  std::string toolCallId;
  std::string toolCallStatus;
  JsonObject parameters;
  Json results;
  int64_t errorCode = 0;
  std::string errorMsg;
  std::string toolCallName;
  JsonObject extraParameters;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("projectPath", s.projectPath);
               io("toolCallId", s.toolCallId); io("toolCallStatus", s.toolCallStatus); io("parameters", s.parameters);
               io.any("results", s.results); io("errorCode", s.errorCode); io("errorMsg", s.errorMsg);
               io("toolCallName", s.toolCallName); io("extraParameters", s.extraParameters);)
};
KEMOR_RECORD(ToolCallSyncParams);

// The parameter block of m decoded into out. Absent parameters fail, null ones leave out as it is; a
// member of the wrong type fails with "json: cannot unmarshal into field <key> of type <type>".
base::Status DecodeParams(const EngineMessage& m, ChatAnswerParams& out);
base::Status DecodeParams(const EngineMessage& m, ChatFinishParams& out);
base::Status DecodeParams(const EngineMessage& m, ToolInvokeParams& out);
base::Status DecodeParams(const EngineMessage& m, ToolCallSyncParams& out);

// The JSON text of parameters; fails on text that is not valid UTF-8.
base::Result<std::string> ParamsText(const Json& params);
// A request with a new id (a UUID, also stored in *id when given) and parameters given as JSON text.
std::string RequestText(const std::string& method, std::string paramsJson, std::string* id = nullptr);

// The parameters of `initialize`; the folder list is written as an array, empty or not.
struct InitializeParams {
  std::vector<definition::WorkspaceFolder> workspaceFolders;
  std::string ideSeries;
  std::string idePlatform;
  std::string ideVersion;
  std::string pluginVersion;
  bool allowStatistics = false;
  KEMOR_FIELDS(io("workspaceFolders", s.workspaceFolders); io("ideSeries", s.ideSeries); io("idePlatform", s.idePlatform);
               io("ideVersion", s.ideVersion); io("pluginVersion", s.pluginVersion);
               io("allowStatistics", s.allowStatistics);)
};
KEMOR_RECORD(InitializeParams);

// The parameters of a run_in_terminal tool call; members of another type are ignored.
struct RunInTerminalParams {
  std::string command;
  std::string cwd;
  KEMOR_FIELDS(io("command", s.command); io("cwd", s.cwd);)
};
KEMOR_RECORD(RunInTerminalParams);

// The result of a run_in_terminal tool call.
struct TerminalResult {
  std::string terminalId;
  std::string content;
  KEMOR_FIELDS(io("terminalId", s.terminalId); io("content", s.content);)
};
KEMOR_RECORD(TerminalResult);

}  // namespace kemor::console::tavish
