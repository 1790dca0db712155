#pragma once
// A background sub-agent's output file in the leader's team folder (agents/<agent id>.output): a status
// line with the tool-call count and one line per tool call while the agent runs, its result afterwards.
// The writer owns the format; the team storage only writes bytes. Every operation holds the writer's
// lock, so the graph's node handler and the background runner may share one writer.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "chat/experts/team_storage.h"

namespace kemor::chat::agents::subagent::task {

inline constexpr std::string_view kOutputStatusMarker = "--- STATUS ---";
inline constexpr std::string_view kOutputActionsMarker = "--- ACTIONS ---";
inline constexpr std::string_view kOutputResultMarker = "--- RESULT ---";
inline constexpr std::string_view kOutputToolsUsedPrefix = "in_progress tools_used=";

class AgentOutputWriter {
 public:
  AgentOutputWriter(::kemor::chat::experts::TeamStorage storage, std::string agentId);

  // Counter 0, empty file.
  void ClearOutput();
  // Counter 0, the running form without actions.
  void InitRunningOutput();
  // One more action line; the status line shows the new count.
  void WriteToolCall(const std::string& toolName, const std::string& arguments);
  // Counter 0, the result form.
  void WriteResult(const std::string& text);
  void WriteError(const std::string& text);
  std::string GetOutputPath() const { return storage_.AgentOutputPath(agentId_); }
  const std::string& AgentId() const { return agentId_; }

 private:
  ::kemor::chat::experts::TeamStorage storage_;
  const std::string agentId_;
  std::mutex mu_;
  int64_t toolCallCount_ = 0;
};

// "read_file" -> "ReadFile": pieces between underscores, each with its first byte in upper case.
std::string toPascalCase(std::string_view toolName);
// The part of a call's JSON arguments an action line shows (a path, a query, a command cut after 120
// bytes, ...); empty when the tool shows nothing or the arguments do not parse.
std::string filterToolArgs(const std::string& toolName, const std::string& arguments);
// The running form with `count` tool calls and no actions.
std::string RunningOutputText(int64_t count);

}  // namespace kemor::chat::agents::subagent::task
