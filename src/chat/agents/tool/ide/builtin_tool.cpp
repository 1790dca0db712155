#include "chat/agents/tool/ide/builtin_tool.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/chan.h"
#include "base/task_pool.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "chat/agents/tool/ide/problems.h"
#include "common/logging/logging.h"
#include "util/plan_image.h"

namespace kemor::chat::agents::tool::ide {

namespace mcp = ::kemor::agent::mcp;
using agent_graph::definition::ChatMessageImageURL;
using agent_graph::definition::ChatMessagePart;

namespace {

constexpr auto kMcpCallLimit = std::chrono::seconds(600);
constexpr int kImageTargetBytes = 3145728;
constexpr int kImagePixelLimit = 2000;

std::string ResultText(const mcp::CallToolResult& r) {
  std::string text;
  for (const auto& item : r.Items) {
    if (item.Type != "text") continue;
    if (!text.empty()) text += "\n";
    text += item.Text;
  }
  return text;
}

}  // namespace

IdeBuiltinTool::IdeBuiltinTool(std::string sessionId, std::string serverName, const mcp::Tool& tool)
    : sessionId_(std::move(sessionId)), serverName_(std::move(serverName)), toolName_(tool.Name) {
  info_ = std::make_shared<kit::ToolInfo>();
  info_->Name = serverName_ + "_" + tool.Name;
  info_->Description = tool.Description;
  kit::Json properties = tool.Properties.is_object() ? tool.Properties : kit::Json::object();
  kit::Json required = tool.Required;
  if (properties.empty()) {
    properties = {{"random_string", {{"type", "string"}, {"description", "Random string for no-parameter mcp tool"}}}};
    required = kit::Json::array({"random_string"});
  }
  info_->RawParameters = {{"type", "object"}, {"properties", properties}, {"required", required}};
  // A tool of an outside server may change anything unless it declares otherwise.
  info_->ReadOnly = tool.ReadOnlyHint;
}

base::Result<std::shared_ptr<kit::ToolInfo>> IdeBuiltinTool::Info(const base::Context&) const { return info_; }

kit::InvokeResult IdeBuiltinTool::Invoke(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input,
                                         const std::vector<kit::Option>&) const {
  auto hub = mcp::GetMcpClientHub(ctx);
  if (!hub) return {nullptr, base::Error("mcp client hub not found")};
  auto log = ::kemor::common::logging::FromContext(ctx);
  kit::Json args = kit::Json::object();
  try {
    args = kit::Json::parse(input ? input->Arguments : "");
    if (!args.is_object()) args = kit::Json::object();
  } catch (const std::exception& e) {
    log.Warnf("failed to parse input as JSON: {}", e.what());
    args = kit::Json::object();
  }

  base::Chan<base::Result<mcp::CallToolResult>> done(1);
  base::Go([hub, ctx, server = serverName_, tool = toolName_, args, done, log]() mutable {
    try {
      done.TrySend(hub->InvokeTool(ctx, server, tool, args));
    } catch (const std::exception& e) {
      log.Errorf("recover from crash. err: {}, stack: {}", e.what(), "");
      done.TrySend(base::Fail(base::Errorf("mcp tool crashed: {}", e.what())));
    }
  });
  auto [waitCtx, cancel] = base::WithTimeout(ctx, kMcpCallLimit);
  auto got = done.Recv(waitCtx);
  cancel();
  if (!got) {
    if (ctx.Done()) return {nullptr, file::ToolError(file::ToolCallCancel, "user cancelled")};
    return {nullptr, file::ToolError(file::ToolCallTimeout, "call mcp tool timeout")};
  }
  if (!*got) return {nullptr, got->error()};
  auto result = std::make_shared<mcp::CallToolResult>(std::move(**got));
  if (result->IsError) return {nullptr, base::Error(ResultText(*result))};

  auto out = std::make_shared<kit::ToolOutput>();
  for (const auto& item : result->Items) {
    if (item.Type == "text") {
      out->MultiContent.push_back(ChatMessagePart{.Type = agent_graph::definition::kPartTypeText, .Text = item.Text});
    } else if (item.Type == "image") {
      std::string data = item.Data;
      if (auto small = ::kemor::util::CompressImageBase64String(item.Data, kImageTargetBytes, kImagePixelLimit)) {
        data = std::move(*small);
      }
      std::string saved = ::kemor::util::SaveBase64ImageToLocal(data, sessionId_, item.MimeType);
      auto url = std::make_shared<ChatMessageImageURL>();
      url->URL = fmt::format("data:{};base64,{}", item.MimeType, data);
      out->MultiContent.push_back(ChatMessagePart{.Type = agent_graph::definition::kPartTypeImageURL, .ImageURL = url});
      if (!saved.empty()) {
        out->MultiContent.push_back(
            ChatMessagePart{.Type = agent_graph::definition::kPartTypeText, .Text = fmt::format("Saved images to {}", saved)});
      }
    }
  }
  out->RawData = result;
  return {out, std::nullopt};
}

std::shared_ptr<kit::BaseTool> NewIdeBuiltinTool(const std::string& sessionId, const std::string& serverName,
                                                 const mcp::Tool& tool) {
  return std::make_shared<IdeBuiltinTool>(sessionId, serverName, tool);
}

std::vector<std::shared_ptr<kit::BaseTool>> ListIdeRegisteredTools(const base::Context& ctx, const std::string& sessionId,
                                                                   const std::vector<std::string>& filterServerNames) {
  std::vector<std::shared_ptr<kit::BaseTool>> out;
  auto hub = mcp::GetMcpClientHub(ctx);
  if (!hub) return out;
  auto servers = hub->GetTools();  // a std::map: names in ascending byte order
  for (const auto& [name, tools] : servers) {
    if (!filterServerNames.empty() &&
        std::find(filterServerNames.begin(), filterServerNames.end(), name) == filterServerNames.end()) {
      continue;
    }
    for (const auto& t : tools) out.push_back(NewIdeBuiltinTool(sessionId, name, t));
  }
  return out;
}

}  // namespace kemor::chat::agents::tool::ide
