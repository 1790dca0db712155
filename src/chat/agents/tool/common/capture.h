#pragma once
// Evaluation capture: in evaluation mode, tools hand their parsed request and their output to capture
// functions registered under the tool's name, which record per-step metrics. Outside evaluation mode
// nothing is captured and the inputs are left as they are.
#include <any>
#include <functional>
#include <memory>
#include <string>

#include "agent-graph/tool/invokable.h"

namespace kemor::chat::agents::tool::common {

namespace kit = ::kemor::agent_graph::tool;

// The Extra key CaptureToolInput sets to the time the call started (a base::TimePoint).
inline constexpr const char* kCaptureStartTimeKey = "start_time";

// request: the tool's parsed request, as the invokable tool holds it.
using CaptureInputFunc = std::function<void(const std::any& request, const std::shared_ptr<kit::ToolInput>& input)>;
using CaptureOutputFunc =
    std::function<void(const std::shared_ptr<kit::ToolInput>& input, const std::shared_ptr<kit::ToolOutput>& output)>;

// A later registration for the same tool replaces the earlier one.
void RegisterCaptureInputFunc(const std::string& toolName, CaptureInputFunc fn);
void RegisterCaptureOutputFunc(const std::string& toolName, CaptureOutputFunc fn);

// Evaluation mode only, and only with every argument present: sets "start_time" in the input's Extra,
// then runs the input capture of the tool.
void CaptureToolInput(const std::shared_ptr<kit::ToolInfo>& info, const std::any& request,
                      const std::shared_ptr<kit::ToolInput>& input);
// Evaluation mode only, and only with every argument and the output's RawData present: runs the output
// capture of the tool.
void CaptureToolOutput(const std::shared_ptr<kit::ToolInfo>& info, const std::shared_ptr<kit::ToolInput>& input,
                       const std::shared_ptr<kit::ToolOutput>& output);

// The invokable-tool option that calls CaptureToolInput before each invocation and CaptureToolOutput
// after each successful one, after the observers set by the options before it.
kit::CreateOption WithEvaluationCapture();

}  // namespace kemor::chat::agents::tool::common
