#include "chat/tools/edit_start.h"

#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/tools/diff_apply.h"
#include "chat/tools/edit_path.h"
#include "common/logging/logging.h"
#include "util/uuid.h"

namespace kemor::chat::tools {

namespace es_svc = ::kemor::chat::service;

EditPathVerdict CheckEditPath(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                              const std::string& toolName, const std::string& filePath) {
  auto [resolved, st] = CheckPath(filePath, ctx, requestId, sessionId);
  if (st) return {std::move(resolved), ""};
  es_svc::ReportFileEditError(sessionId, requestId, filePath, "INIT", "agent", "path_invalid_error", toolName);
  std::string text = st.error().String();
  // An empty text would read as an accepted path.
  if (text.empty()) text = "invalid path, please retry with accurate file path";
  return {"", std::move(text)};
}

std::string EditStartStatus(const std::string& toolName) {
  return toolName == "delete_file" ? std::string(es_svc::StatusDeleting) : std::string(es_svc::StatusGenerating);
}

EditFileStart StartEditFile(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                            const std::string& toolName, const std::string& fileId, const std::string& resolvedPath) {
  definition::DiffApplyParams params;
  params.requestId = ::kemor::util::NewUUID();
  params.requestSetId = requestId;
  params.chatRecordId = requestId;
  params.sessionId = sessionId;
  params.workingSpaceFile.id = fileId;
  params.workingSpaceFile.fileId = resolvedPath;
  if (toolName == "delete_file") {
    params.workingSpaceFile.status = std::string(es_svc::StatusDeleting);
    params.workingSpaceFile.mode = std::string(es_svc::ModeDelete);
  }
  params.stream = true;
  params.needSyncWorkingSpaceFile = true;
  params.needSave = true;
  es_svc::SetWorkingSpaceFileMethod(fileId, toolName);
  auto result = DiffApply(ctx, std::move(params));
  EditFileStart out;
  if (!result.isSuccess) {
    es_svc::DelWorkingSpaceFileMethod(fileId);
    es_svc::ReportFileEditError(sessionId, requestId, resolvedPath, "INIT", "agent", result.errorCode, toolName);
    out.errorCode = result.errorCode.empty() ? "create_working_space_file_error" : result.errorCode;
    return out;
  }
  out.ok = true;
  es_svc::SetWorkingSpaceFileMethod(fileId, toolName);
  if (auto manager = es_svc::WorkingSpaceServiceManager()) {
    if (auto f = manager->Files()->GetWorkingSpaceFile(fileId)) out.file = *f;
  }
  return out;
}

}  // namespace kemor::chat::tools
