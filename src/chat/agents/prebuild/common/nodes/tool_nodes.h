#pragma once
// Reusable graph nodes around a tool turn and the waits of an agent: consent marks, the tool turn, the
// model-call limit, the wait for the user's resume, and an agent team member's inbox.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "chat/agents/prebuild/common/nodes/model_nodes.h"

namespace kemor::chat::experts::messaging {
struct InboxManager;
}

namespace kemor::chat::agents::prebuild::common::nodes {

// The code that holds a run at its model-call limit.
inline constexpr int64_t kToolCallOverLimitCode = 40429;

struct ToolNeedConfirmNode : GraphNode {
  // nullopt: every call is judged; a list (even empty): calls of other names are judged only when they
  // would run as MCP tools.
  std::optional<ToolList> Tools;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct ToolNode : GraphNode {
  ToolList Tools;
  bool StoreMessage = false;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct ToolOverLimitNode : GraphNode {
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct ManualConfirmNode : GraphNode {
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct ReadInboxNode : GraphNode {
  std::shared_ptr<::kemor::chat::experts::messaging::InboxManager> InboxManager;
  std::string TeamId;     // the inbox read
  std::string SessionId;  // the client session told about consumed user messages
  bool StoreMessage = false;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct WaitInboxNode : GraphNode {
  std::shared_ptr<::kemor::chat::experts::messaging::InboxManager> InboxManager;
  std::string TeamId;
  int64_t TimeoutMs = 0;      // <= 0: 120000
  int64_t PollIntervalS = 0;  // <= 0: 10
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

}  // namespace kemor::chat::agents::prebuild::common::nodes
