#pragma once
// The memory tools: update_memory creates, updates or deletes one memory through the memory service;
// search_memory recalls memories for a query, shallow or deep, and answers every problem as a message the
// model reads instead of failing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "memory/storage/memory_record.h"

namespace kemor::chat::agents::tool::memory {

namespace kit = ::kemor::agent_graph::tool;

struct CreateMemoryConfig {
  std::string RequestId;
  std::string SessionId;
};

struct SearchMemoryConfig {
  std::string SessionId;
  std::string RequestId;
  std::string WorkspacePath;
  std::string ExplanationDesc;
  std::string Role;
  std::string AgentType;
};

struct CreateMemoryResponse {
  ::kemor::memory::storage::MemoryRecord Memory;
};

struct SearchMemoryResponse {
  std::string Query;
  std::vector<::kemor::memory::storage::MemoryRecord> Memories;
  std::string Message;
  int64_t Count = 0;
  std::string OverviewPrompt;  // not written as JSON
};

void to_json(nlohmann::ordered_json& j, const CreateMemoryResponse& v);
void to_json(nlohmann::ordered_json& j, const SearchMemoryResponse& v);

base::Result<std::shared_ptr<kit::InvokableTool>> NewCreateMemoryTool(const CreateMemoryConfig& config);
// A missing configuration behaves as an empty one.
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchMemoryTool(const std::optional<SearchMemoryConfig>& config);

}  // namespace kemor::chat::agents::tool::memory
