#include "ide/file_content.h"

#include <chrono>

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "ide/common/invoke_tool.h"
#include "util/file_io.h"
#include "util/uuid.h"

namespace kemor::ide {

namespace {

constexpr int64_t kEditorReadSeconds = 2;

// The text of the editor's answer, or the text of what went wrong.
base::Result<std::string> ReadFromEditor(const base::Context& ctx, const std::string& filePath) {
  common::ToolInvokeRequest request;
  request.sessionId = util::NewUUID();
  request.requestId = util::NewUUID();
  request.toolCallId = util::NewUUID();
  request.name = "read_file";
  request.parameters["file_path"] = filePath;
  request.async = false;
  // the editor answers its read_file within 2 s; a silent editor must not hold the caller for the
  // transport's whole limit
  auto [waitCtx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(kEditorReadSeconds));
  auto response = common::InvokeTool(waitCtx, request, kEditorReadSeconds);
  const bool lapsed = waitCtx.Done() && !ctx.Done();
  cancel();
  if (!response) {
    if (lapsed) return base::Fail(core::errors::AsError(core::errors::New(40504, "ide timeout")));
    return base::Fail(response.error());
  }
  if (!response->success) {
    return base::Fail(response->errorMessage.empty() ? std::string("response is nil") : response->errorMessage);
  }
  auto it = response->result.find("content");
  if (it == response->result.end() || !it->second.is_string()) return base::Fail(std::string("get file content error"));
  return it->second.get<std::string>();
}

}  // namespace

base::Result<std::string> GetFileContent(const base::Context& ctx, const std::string& filePath,
                                         const std::string& workspacePath, const std::string& requestId) {
  auto text = ReadFromEditor(ctx, filePath);
  if (!text) {
    std::string message = text.error().String();
    ::kemor::common::logging::FromContext(ctx).Error("getFileContent Error:" + message);
    core::telemetry::EventData data{{"workspacePath", workspacePath}, {"filePath", filePath}, {"error", message}};
    core::telemetry::Report("read-file-form-ide-err", requestId, std::move(data));  // queued, returns at once
    return text;
  }
  if (auto bom = util::DetectBOM(*text); bom.found) text->erase(0, bom.length);
  return text;
}

}  // namespace kemor::ide
