#pragma once
// A tool that may check its input before the user is asked for consent, and that chooses the text the
// model reads when the user refuses.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"

namespace kemor::chat::agents::tool::common {

namespace kit = ::kemor::agent_graph::tool;

class ConfirmableITool : public kit::InvokableTool {
 public:
  // Empty: the default cancellation text.
  virtual std::string GetCancelledPrompt(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) const = 0;
  // An error keeps the call from reaching the user.
  virtual base::Status PreValidate(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) const = 0;
};

using PreValidator = std::function<base::Status(const base::Context&, const std::shared_ptr<kit::ToolInput>&)>;
using CancelledPromptProvider = std::function<std::string(const base::Context&, const std::shared_ptr<kit::ToolInput>&)>;

// Either function may be empty.
std::shared_ptr<ConfirmableITool> NewConfirmableTool(std::shared_ptr<kit::InvokableTool> tool, PreValidator preValidator,
                                                     CancelledPromptProvider cancelledPromptProvider);

}  // namespace kemor::chat::agents::tool::common
