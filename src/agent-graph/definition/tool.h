#pragma once
// Tool records: a tool's description for the model, and one invocation's input and output.

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"

namespace kemor::agent_graph::definition {

// A subset of JSON Schema for tool parameters; every key left out when empty.
struct Schema {
  std::string Type;
  std::string Description;
  std::vector<Json> Enum;
  std::map<std::string, Schema> Properties;  // written in name order
  std::vector<std::string> Required;
  std::shared_ptr<Schema> Items;  // element schema of a list
};

// All keys always written ("parameters" and "rawParameters" as null when absent).
struct ToolInfo {
  std::string Name;
  std::string Description;
  std::shared_ptr<Schema> Parameters;
  Json RawParameters;  // a ready schema used instead of Parameters
  bool ReadOnly = false;
};

void to_json(Json& j, const Schema& v);
void from_json(const Json& j, Schema& v);
void to_json(Json& j, const ToolInfo& v);
void from_json(const Json& j, ToolInfo& v);

// Not serialised.
struct ToolInput {
  std::string Arguments;               // the call's arguments as JSON text
  std::map<std::string, std::any> Extra;  // per-invocation data of the run time
};

// Not serialised.
struct ToolOutput {
  std::string Content;  // the text the model reads
  std::vector<ChatMessagePart> MultiContent;
  std::any RawData;  // the tool's typed result (a shared_ptr to its response record)
};

}  // namespace kemor::agent_graph::definition
