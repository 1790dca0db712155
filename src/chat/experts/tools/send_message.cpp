#include "chat/experts/tools/send_message.h"

namespace kemor::chat::experts::tools {

// SendMessage.
base::Result<std::shared_ptr<kit::InvokableTool>> NewSendMessageTool(const MessageToolConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

}  // namespace kemor::chat::experts::tools
