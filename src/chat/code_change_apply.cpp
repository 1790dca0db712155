#include "chat/code_change_apply.h"

#include <chrono>
#include <cstddef>

#include "chat/service/apply_text.h"
#include "chat/service/diff_apply.h"
#include "chat/tools/diff_apply.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"
#include "definition/records.h"
#include "util/file_io.h"

namespace kemor::chat {

base::Status ApplyAskCodeChanges(const base::Context& ctx, const definition::CodeChangeApplyParams& params) {
  auto text = ::kemor::util::GetFileContent(params.filePath);
  if (!text) {
    ::kemor::common::logging::FromContext(ctx).Errorf("apply ask code change failed, read file {} error: {}",
                                                      params.filePath, text.error());
    return base::Fail(text.error());
  }
  auto copied = core::transport::CopyContext(ctx);
  core::stable::GoSafe(copied, [copied, params, original = std::move(*text)] {
    definition::DiffApplyParams apply;
    apply.requestId = params.requestId;
    apply.requestSetId = params.requestId;
    apply.sessionId = params.sessionId;
    apply.stream = true;
    apply.modification = params.codeEdit;
    apply.originalCode = original;
    apply.workingSpaceFile.fileId = params.filePath;
    apply.needRecord = true;
    apply.finishFunc = [copied, params](const definition::DiffApplyGenerateFinish& f) {
      definition::CodeChangeApplyFinishResp resp;
      resp.projectPath = params.projectPath;
      resp.filePath = params.filePath;
      resp.applyId = params.applyId;
      resp.requestId = params.requestId;
      resp.sessionId = params.sessionId;
      resp.mode = params.mode;
      resp.applyCode = f.fullContent;
      resp.statusCode = f.statusCode;
      auto st = core::transport::SendRequestWithTimeout(copied, "chat/codeChange/apply/finish",
                                                        definition::Json(resp).dump(), nullptr, std::chrono::seconds(3));
      if (!st) ::kemor::common::logging::Errorf("Send chat/codeChange/apply/finish error: {}", st.error().String());
    };
    const auto& marker = service::kExistingCodeMarker;
    size_t markers = 0;
    for (size_t p = params.codeEdit.find(marker); p != std::string::npos; p = params.codeEdit.find(marker, p + marker.size())) {
      ++markers;
    }
    if (markers <= 1 && !service::apply_text::IsBlank(original)) service::AddExistingCodeCommentIfNeeded(apply);
    auto r = tools::DiffApply(copied, apply);
    if (!r.isSuccess) {
      // A refused apply produces no finish of its own; the client still hears the end.
      ::kemor::common::logging::Errorf("apply ask code change failed, requestId: {}, error: {}", params.requestId,
                                       r.ErrorMsg);
      definition::DiffApplyGenerateFinish f;
      f.requestId = r.requestId;
      f.statusCode = 500;
      apply.finishFunc(f);
    }
  }, core::stable::SceneEditFile);
  return base::Ok();
}

}  // namespace kemor::chat
