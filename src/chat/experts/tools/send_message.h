#pragma once
// SendMessage: team messages between the agents of an expert team, as the tool factory builds it. Least
// form until the tool lands: the constructor gives no tool and no error.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/experts/team_storage.h"

namespace kemor::chat::experts::tools {

namespace kit = ::kemor::agent_graph::tool;

struct MessageToolConfig {
  std::string SessionId;
  std::string SenderId;
  std::shared_ptr<experts::TeamStorage> Storage;  // none: the process's team storage
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewSendMessageTool(const MessageToolConfig& config);

}  // namespace kemor::chat::experts::tools
