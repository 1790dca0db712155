#include "chat/agents/support/tool_args.h"

#include <nlohmann/json.hpp>

#include "common/logging/logging.h"
#include "core/telemetry/reporter.h"
#include "util/jsonrepair/json_repair.h"
#include "util/uuid.h"

namespace kemor::chat::agents::support {
namespace lg = common::logging;
using nlohmann::json;

namespace {

bool IsObject(const std::string& text, json* out = nullptr) {
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return false;
  // null decodes into an object without error, as an empty one
  if (!j.is_object() && !j.is_null()) return false;
  if (out != nullptr) *out = std::move(j);
  return true;
}

// Compact, keys in byte order, and <, > and & inside strings escaped as \u003c, \u003e, \u0026.
std::string EncodeEscaped(const json& j) {
  std::string text = j.dump();
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

}  // namespace

std::string RepairArgsJson(const std::string& toolCallId, const std::string& arguments) {
  std::string text = arguments;
  std::string result = "{}";
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto repaired = ::kemor::util::jsonrepair::JSONRepair(text);
    if (!repaired) {
      lg::Default().Debugf("Error repairing json, break, toolCallId={}, try={}", toolCallId, attempt);
      break;
    }
    auto j = json::parse(*repaired, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      lg::Default().Debugf("Success repairing json, break, toolCallId={}, try={}", toolCallId, attempt);
      result = *repaired;
      break;
    }
    text = std::move(*repaired);
  }
  lg::Default().Debugf("Repaired json, toolCallId={}, arguments={}", toolCallId, result);
  return result;
}

std::string FixAskUserQuestionArgs(const std::string& toolCallId, const std::string& arguments) {
  auto j = json::parse(arguments, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    lg::Default().Debugf("FixAskUserQuestionArgs: failed to unmarshal input, toolCallId={}", toolCallId);
    return arguments;
  }
  auto it = j.find("questions");
  if (it == j.end() || !it->is_string()) return arguments;
  std::string q = it->get<std::string>();
  auto b = q.find_first_not_of(" \t\r\n");
  auto e = q.find_last_not_of(" \t\r\n");
  q = b == std::string::npos ? "" : q.substr(b, e - b + 1);
  auto arr = json::parse(q, nullptr, false);
  if (arr.is_discarded() || !arr.is_array()) {
    lg::Default().Debugf("FixAskUserQuestionArgs: failed to unmarshal questions string, toolCallId={}, err={}", toolCallId,
                         "not a JSON array");
    return arguments;
  }
  *it = std::move(arr);
  std::string fixed = EncodeEscaped(j);
  lg::Default().Debugf("FixAskUserQuestionArgs: successfully fixed, toolCallId={}, original={}, fixed={}", toolCallId,
                       arguments, fixed);
  return fixed;
}

void vexumFixToolArgs(const std::string& toolCallId, const std::string& toolName,
                      const std::map<std::string, std::string>& track) {
  try {
    std::string id = ::kemor::util::NewUUID();
    core::telemetry::EventData data{{"request_id", id}, {"tool_call_id", toolCallId}, {"tool_name", toolName}};
    for (const auto& [k, v] : track) data[k] = v;
    core::telemetry::Report("agent-tool-call-fix-arg", id, std::move(data));
  } catch (const std::exception& e) {
    lg::Default().Errorf("Error occurred in vexumFixToolArgs: {}", e.what());
  }
}

std::string GetToolCallArgumentsWithTrack(const agent_graph::llms::openai::openaiclient::ToolCall& call,
                                          std::map<std::string, std::string> track) {
  const std::string& args = call.Function.Arguments;
  if (args.empty()) return "{}";
  json decoded;
  if (!IsObject(args, &decoded)) {
    lg::Default().Debugf("Error unmarshalling arguments, toolCallId={}, toolName={}, arguments={}", call.ID,
                         call.Function.Name, args);
    std::string repaired = RepairArgsJson(call.ID, args);
    if (repaired == "{}") track["original_arguments"] = args;
    vexumFixToolArgs(call.ID, call.Function.Name, track);
    return repaired;
  }
  if (call.Function.Name == "ask_user_question" && decoded.is_object()) {
    auto it = decoded.find("questions");
    if (it != decoded.end() && it->is_string()) {
      lg::Default().Debugf("Detected AskUserQuestion with questions as string, need to fix, toolCallId={}", call.ID);
      std::string fixed = FixAskUserQuestionArgs(call.ID, args);
      lg::Default().Debugf("FixAskUserQuestionArgs, toolCallId={}, toolName={}, arguments={}", call.ID, call.Function.Name,
                           fixed);
      vexumFixToolArgs(call.ID, call.Function.Name, track);
      return fixed;
    }
  }
  return args;
}

}  // namespace kemor::chat::agents::support
