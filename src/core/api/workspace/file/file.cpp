#include "core/api/workspace/file/file.h"

#include "chat/service/working_space_service.h"

namespace kemor::core::api::workspace::file {

base::Result<definition::BaseResult> OperateHandler(rpc::HandlerContext& hc, definition::WorkingSpaceFileOperateParams& p) {
  definition::BaseResult out;
  auto manager = ::kemor::chat::service::WorkingSpaceServiceManager();
  if (!manager) {
    out.errorCode = "unknown_error";
    out.errorMessage = "working space is not ready";
    return out;
  }
  // Only the editor's own fields reach the service: apply parameters are never taken from the client.
  p.diffApplyParams = nullptr;
  auto r = manager->OperateWorkingSpaceFile(hc.Ctx(), p);
  out.errorCode = r.code;
  out.errorMessage = r.message;
  return out;
}

void InitHandlers() {
  rpc::RegisterTypedHandler<definition::WorkingSpaceFileOperateParams, definition::BaseResult>("workingSpaceFile/operate",
                                                                                                 OperateHandler);
}

}  // namespace kemor::core::api::workspace::file
