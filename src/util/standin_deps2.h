#pragma once
// Least interfaces of neighbouring packages that are not built yet; replaced when they land.

#include <map>
#include <string>
#include <vector>

namespace kemor::util::standin {

// Agent transcript records: only the fields read here.
struct FunctionCall {
  std::string Name;
  std::string Arguments;
};
struct ToolCall {
  FunctionCall Function;
};
struct ChatMessagePart {
  std::string Type;
  std::string Text;
};
struct Message {
  std::string Role;
  std::string Content;
  std::vector<ChatMessagePart> MultiContent;
  std::vector<ToolCall> ToolCalls;
  std::string Name;
  std::string ReasoningContent;
};

// Changed-file record: four texts.
struct FileChangeInfo {
  std::string FilePath;
  std::string OriginalContent;
  std::string ModifiedContent;
  std::string EditMode;
};

// Device identity: a non-empty id, stable per machine when a hardware serial is found, else random.
std::string GetDeviceMachineId();

}  // namespace kemor::util::standin
