#include "chat/agents/tool/common/confirmable.h"

namespace kemor::chat::agents::tool::common {
namespace {

class confirmableToolWrapper : public ConfirmableITool {
 public:
  confirmableToolWrapper(std::shared_ptr<kit::InvokableTool> tool, PreValidator preValidator,
                         CancelledPromptProvider cancelledPromptProvider)
      : tool_(std::move(tool)),
        preValidator_(std::move(preValidator)),
        cancelledPromptProvider_(std::move(cancelledPromptProvider)) {}

  std::string GetCancelledPrompt(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) const override {
    return cancelledPromptProvider_ ? cancelledPromptProvider_(ctx, input) : std::string();
  }
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context& ctx) const override { return tool_->Info(ctx); }
  kit::InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input,
                           const std::vector<kit::Option>& opts) const override {
    return tool_->Invoke(ctx, input, opts);
  }
  base::Status PreValidate(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) const override {
    return preValidator_ ? preValidator_(ctx, input) : base::Ok();
  }

 private:
  std::shared_ptr<kit::InvokableTool> tool_;
  PreValidator preValidator_;
  CancelledPromptProvider cancelledPromptProvider_;
};

}  // namespace

std::shared_ptr<ConfirmableITool> NewConfirmableTool(std::shared_ptr<kit::InvokableTool> tool, PreValidator preValidator,
                                                     CancelledPromptProvider cancelledPromptProvider) {
  return std::make_shared<confirmableToolWrapper>(std::move(tool), std::move(preValidator),
                                                  std::move(cancelledPromptProvider));
}

}  // namespace kemor::chat::agents::tool::common
