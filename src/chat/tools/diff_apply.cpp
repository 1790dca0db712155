#include "chat/tools/diff_apply.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "auth/request_auth.h"
#include "auth/user_info.h"
#include "chat/service/apply_text.h"
#include "chat/service/diff_apply.h"
#include "chat/service/diff_apply_errors.h"
#include "chat/service/snippet_apply.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"
#include "definition/records.h"
#include "util/file_io.h"
#include "util/text_diff.h"
#include "util/uuid.h"

namespace kemor::chat::tools {

namespace ta_svc = ::kemor::chat::service;
namespace ta_text = ::kemor::chat::service::apply_text;
namespace ta_log = ::kemor::common::logging;
using definition::DiffApplyMsgFinish;
using definition::DiffApplyParams;
using definition::DiffApplyResult;

namespace {

DiffApplyResult taResult(const DiffApplyParams& p, std::string msg, std::string code, bool success, bool finish,
                         std::string fileId = "") {
  DiffApplyResult r;
  r.requestId = p.requestId;
  r.ErrorMsg = std::move(msg);
  r.errorCode = std::move(code);
  r.isSuccess = success;
  r.isFinish = finish;
  r.workingSpaceFileId = std::move(fileId);
  return r;
}

int64_t taNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void taForget(const std::string& id) {
  ta_svc::DelWorkingSpaceFileGeneratingContent(id);
  ta_svc::DelWorkingSpaceFileApplyingContent(id);
  ta_svc::DelWorkingSpaceFileIng(id);
}

// One increment to the caller: its client method and its callback.
void taDeliver(const base::Context& ctx, const DiffApplyParams& params, const std::string& text) {
  definition::DiffApplyGenerateAnswer answer;
  answer.text = text;
  answer.timestamp = taNowMicros();
  answer.requestId = params.requestId;
  if (params.needWebSocketMethod) {
    (void)core::transport::SendRequestWithTimeout(ctx, params.answerMethod, definition::Json(answer).dump(), nullptr,
                                                  std::chrono::seconds(3));
  }
  if (params.answerFunc) params.answerFunc(answer);
}

DiffApplyResult taPrepare(const base::Context& ctx, DiffApplyParams& params) {
  auto& file = params.workingSpaceFile;
  ta_log::Debugf("[DiffApply] Preparing snapshot and workspace file, sessionId={}, chatRecordId={}, fileId={}",
                 params.sessionId, params.chatRecordId, file.fileId);
  auto manager = ta_svc::WorkingSpaceServiceManager();
  std::string snapshotMessage;
  if (!manager) {
    ta_log::Errorf("WorkingSpaceServiceManager not exist");
  } else {
    auto [snapshot, found] = ta_svc::GetCurrentSnapshot(params.sessionId);
    if (!found) {
      if (auto list = manager->ListSnapshot(params.sessionId); list && !list->empty()) {
        snapshot = list->front();
        found = true;
      }
    }
    if (!found || snapshot.ChatRecordId != params.chatRecordId) {
      ta_log::Infof("[DiffApply] Need to create snapshot, sessionId={}, chatRecordId={}", params.sessionId,
                    params.chatRecordId);
      auto created = manager->CreateSnapshot(ctx, params.sessionId, params.chatRecordId, "agent");
      ta_log::Infof("[DiffApply] CreateSnapshot completed, sessionId={}, errorCode={}, errorMsg={}", params.sessionId,
                    created.err.code, created.err.message);
      if (!created.err.code.empty()) return taResult(params, created.err.message, created.err.code, false, false);
      snapshotMessage = created.err.message;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::string status = file.status.empty() ? std::string(ta_svc::StatusGenerating) : file.status;
  ta_log::Infof("[DiffApply] Creating workspace file, sessionId={}, fileId={}, status={}", params.sessionId,
                file.fileId, status);
  base::Result<std::string> id = base::Fail(base::Error("WorkingSpaceServiceManager not exist"));
  if (manager) {
    id = manager->CreateWorkingSpaceFile(ctx, params.sessionId, file.fileId, file.language, file.mode, status, file.id,
                                         "agent");
  }
  ta_log::Infof("[DiffApply] CreateWorkingSpaceFile completed, sessionId={}, fileId={}, id={}, err={}",
                params.sessionId, file.fileId, id ? *id : "", id ? "" : id.error().String());
  if (!id) {
    std::string cause = id.error().String();
    std::string message = fmt::format("Failed to create workingSpaceFile for sessionId: {}, path: {}, err: {}",
                                      params.sessionId, file.fileId, cause);
    ta_log::Errorf("{}", message);
    return taResult(params, message,
                    cause == ta_svc::ErrLock ? std::string(ta_svc::ErrLock) : "create_working_space_file_error", false,
                    false);
  }
  file.id = *id;
  ta_svc::SetWorkingSpaceFileGeneratingContent(file.id, ta_svc::GeneratingContent{});
  return taResult(params, snapshotMessage, "", true, false, file.id);
}

DiffApplyResult taHandOver(const base::Context& ctx, const DiffApplyParams& params) {
  const std::string& id = params.workingSpaceFile.id;
  ta_svc::SetWorkingSpaceFileGeneratingContent(id, ta_svc::GeneratingContent{params.modification});
  auto manager = ta_svc::WorkingSpaceServiceManager();
  if (!manager) return taResult(params, "working space is not ready", std::string(ta_svc::ErrUnknown), false, false, id);
  definition::WorkingSpaceFileOperateParams op;
  op.id = id;
  op.opType = std::string(ta_svc::OpApply);
  op.params = {{std::string(ta_svc::OpParamNoRecord), !params.needRecord}};
  op.diffApplyParams = std::make_shared<const DiffApplyParams>(params);
  auto r = manager->OperateWorkingSpaceFile(ctx, op);
  return taResult(params, r.message, r.code, r.code.empty(), false, id);
}

DiffApplyResult taApplyAlone(const base::Context& ctx, DiffApplyParams& params) {
  auto& file = params.workingSpaceFile;
  bool registered = false;
  if (file.id.empty()) {
    file.id = ::kemor::util::NewUUID();
    std::error_code ec;
    // A missing file is a new one; any other read failure fails the apply.
    if (std::filesystem::exists(file.fileId, ec) || ec) {
      auto text = ::kemor::util::GetFileContent(file.fileId);
      if (!text) {
        std::string message = fmt::format("read file {} failed: {}", file.fileId, text.error().String());
        ta_log::Errorf("{}", message);
        return taResult(params, message, std::string(ta_svc::ErrGetContent), false, false);
      }
      params.originalCode = *text;
    } else {
      params.originalCode.clear();
    }
    ta_svc::SetWorkingSpaceFileGeneratingContent(file.id, ta_svc::GeneratingContent{params.modification});
    definition::ApplyStreamContent applying;
    applying.OriginalContent = params.originalCode;
    ta_svc::SetWorkingSpaceFileApplyingContent(file.id, applying);
    ta_svc::SetWorkingSpaceFileIng(file.id, std::string(ta_svc::StatusApplying));
    registered = true;
  }
  // Entries this call registered go again when the apply is refused before its stream.
  auto refuse = [&](std::string message, std::string code) {
    if (registered) taForget(file.id);
    return taResult(params, std::move(message), std::move(code), false, false);
  };
  if (ta_text::IsBlank(params.originalCode) || !ta_text::Contains(params.modification, ta_svc::kExistingCodeMarker) ||
      ta_text::IsBlank(params.modification)) {
    auto [applying, ok] = ta_svc::GetWorkingSpaceFileApplyingContent(file.id);
    if (!ok) applying.OriginalContent = params.originalCode;
    applying.FullContent = params.modification;
    ta_svc::SetWorkingSpaceFileApplyingContent(file.id, applying);
    DiffApplyMsgFinish msg;
    msg.RequestId = params.requestId;
    msg.SessionId = params.sessionId;
    msg.WorkingSpaceFile = file;
    msg.Reason = "success";
    msg.StatusCode = 200;
    diffApplyFinish(ctx, msg, params);
    return taResult(params, "", "", true, true);
  }
  auto quest = ta_svc::buildRemoteDiffApplyQuest(ctx, params, {19800, true});
  if (quest.err) return refuse(quest.err->String(), quest.errorCode);
  params.taskId = quest.request.task_id;
  params.requestId = quest.request.request_id;
  ta_svc::DiffApplyStreamHooks hooks;
  auto bg = base::WithoutCancel(ctx);
  hooks.answer = [bg, params](const definition::DiffApplyMsgAnswer& m) { diffApplyAnswer(bg, m, params); };
  hooks.finish = [bg, params](const DiffApplyMsgFinish& m) { diffApplyFinish(bg, m, params); };
  hooks.errorCodes = false;
  hooks.eventErrorPrefix = "SSE Event Error: ";
  auto started = ta_svc::StartDiffApplyStream(ctx, params, quest.request, std::move(hooks), params.needRecord);
  if (started.buildError) {
    return refuse(auth::IsTokenExpiredError(*started.buildError) ? "login token expired" : started.buildError->String(),
                  "");
  }
  if (!started.started) return refuse("none stream is not unsupported", "");
  return taResult(params, "", "", true, false, file.id);
}

}  // namespace

std::string checkValidContent(const std::string& afterContent, const std::string& originalContent,
                              const std::string& /*applyContent*/, const std::string& modificationCode) {
  if (ta_text::IsBlank(afterContent) && ta_text::IsBlank(modificationCode)) return originalContent;
  return afterContent;
}

std::string removeCommentLineBlock(const std::string& content) {
  return ta_svc::_removeCommentLineBlock(content, ta_svc::kDeletedMarkerZh);
}

std::string adjustApplyContent(const std::string& /*originalContent*/, const std::string& /*modificationCode*/,
                               const std::string& targetCode) {
  std::string kept;
  for (const auto& line : ta_text::SplitLines(targetCode)) {
    if (ta_svc::isElisionLine(line)) continue;
    kept += line;
    kept += '\n';
  }
  std::string out = removeCommentLineBlock(kept);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

DiffApplyResult DiffApply(const base::Context& ctx, DiffApplyParams params) {
  if (params.requestId.empty()) {
    params.requestId = ::kemor::util::NewUUID();
    params.requestSetId = params.chatRecordId;
  }
  auto user = auth::GetCachedUserInfo();
  if (!user || user->Uid.empty()) return taResult(params, "user not login", "user_not_login_error", false, false);
  if (params.needSyncWorkingSpaceFile) {
    const auto& file = params.workingSpaceFile;
    if (file.id.empty() || file.status.empty() || file.status == ta_svc::StatusDeleting) return taPrepare(ctx, params);
    return taHandOver(ctx, params);
  }
  return taApplyAlone(ctx, params);
}

void diffApplyAnswer(const base::Context& ctx, const definition::DiffApplyMsgAnswer& msg,
                     const DiffApplyParams& params) {
  const std::string& id = msg.WorkingSpaceFile.id;
  if (!ta_svc::GetWorkingSpaceFileIng(id).second) return;
  std::string version = msg.TaskId == ta_svc::kTaskDiffApplyChunk ? "0" : "1";
  auto [gen, genOk] = ta_svc::GetWorkingSpaceFileGeneratingContent(id);
  auto parts = ta_svc::MergeDiffApplyAnswer(id, msg.FullText, genOk ? gen.FullContent : "", version, msg.RequestId);
  for (const auto& part : parts) taDeliver(ctx, params, part);
}

void diffApplyFinish(const base::Context& ctx, const DiffApplyMsgFinish& msg, DiffApplyParams params) {
  const std::string version = msg.TaskId == ta_svc::kTaskDiffApplyChunk ? "0" : "1";
  const std::string& id = params.workingSpaceFile.id;
  if (msg.StatusCode != 200 && params.needRecord) {
    std::string reason = msg.Reason, requestId = msg.RequestId;
    int64_t code = msg.StatusCode;
    std::string type = reason.substr(0, reason.find(':'));
    auto copied = core::transport::CopyContext(ctx);
    core::stable::GoSafe(copied, [copied, reason, requestId, code, type] {
      core::stable::ReportCommonError(copied, "diff-apply-error", requestId,
                                      base::Errorf("diff apply error. code={}, message: {}", code, reason),
                                      {{"code", std::to_string(code)}, {"reason", reason}, {"type", type}});
    }, core::stable::SceneEditFile);
  }
  if (!ta_svc::GetWorkingSpaceFileIng(id).second) return;

  bool success = false;
  std::string finalText;
  if (msg.StatusCode == 200) {
    auto [applying, applyingOk] = ta_svc::GetWorkingSpaceFileApplyingContent(id);
    (void)applyingOk;
    auto [gen, genOk] = ta_svc::GetWorkingSpaceFileGeneratingContent(id);
    const std::string modification = genOk ? gen.FullContent : params.modification;
    auto merged = ta_svc::GetApplyFullContent(applying.OriginalContent, applying.FullContent, modification, version,
                                              msg.RequestId);
    if (msg.TaskId == ta_svc::kTaskDiffApplyChunk &&
        (merged.err || (merged.content.empty() && !applying.OriginalContent.empty()))) {
      auto [entry, hasEntry] = ta_svc::DiffApplyErrorMap().LoadAndDelete(msg.RequestId);
      if (hasEntry || merged.err) {
        ta_log::Warnf("Diff Apply With Chunk Failed, try full: {}", hasEntry ? entry : merged.err->String());
        ta_svc::ResetApplyingContent(id, params.originalCode);
        params.taskId = std::string(ta_svc::kTaskDiffApply);
        (void)DiffApply(ctx, params);
        return;
      }
    }
    if (merged.err) {
      ta_log::Errorf("getApplyFullContent error: {}", merged.err->String());
    } else {
      finalText = checkValidContent(adjustApplyContent(applying.OriginalContent, modification, merged.content),
                                    applying.OriginalContent, applying.FullContent, modification);
      // An empty result for a non-empty file is a failed merge, unless the edit deletes the file or the
      // modification itself is blank.
      if (ta_text::IsBlank(finalText) && !ta_text::IsBlank(applying.OriginalContent) &&
          params.workingSpaceFile.mode != ta_svc::ModeDelete && !ta_text::IsBlank(modification)) {
        ta_log::Errorf("getApplyFullContent error: the apply result is empty for a non-empty file");
        finalText.clear();
      } else {
        success = true;
        if (ta_text::Contains(params.originalCode, "\r\n")) {
          finalText = ta_svc::TransLF(finalText, "\n", "\r\n", params.originalCode, "1");
        }
        auto [now, nowOk] = ta_svc::GetWorkingSpaceFileApplyingContent(id);
        if ((!nowOk || now.AppliedContent.empty()) && !finalText.empty()) taDeliver(ctx, params, finalText);
      }
    }
    ta_log::Infof("Diff Apply Finish, content: {} finalContent: {}", applying.FullContent, finalText);
  } else {
    definition::NotificationError note;
    note.code = msg.StatusCode == 408 ? "apply_timeout_error" : "apply_unknown_error";
    note.message = msg.StatusCode == 408 ? "Apply timeout, please try later" : "System Error, please try later";
    auto copied = core::transport::CopyContext(ctx);
    core::stable::GoSafe(copied, [copied, note] {
      auto st = core::transport::SendRequestWithTimeout(copied, "error/notificationError", definition::Json(note).dump(),
                                                        nullptr, std::chrono::seconds(3));
      if (!st) ta_log::Errorf("Send request error/notificationError error:{}", st.error().String());
    }, core::stable::SceneEditFile);
  }
  if (ta_text::IsBlank(finalText)) finalText.clear();
  const int64_t status = success ? 200 : 500;

  taForget(id);
  // The file is written before the caller hears the end, so that it reads the new text.
  if (params.needSave && success) {
    if (auto st = ::kemor::util::NewFile(params.workingSpaceFile.fileId, finalText); !st) {
      ta_log::Errorf("save apply result failed, filePath: {}, error: {}", params.workingSpaceFile.fileId,
                     st.error().String());
    }
  }
  if (params.needWebSocketMethod) {
    definition::DiffApplyGenerateFinish f;
    f.requestId = msg.RequestId;
    f.statusCode = status;
    (void)core::transport::SendRequestWithTimeout(ctx, params.finishMethod, definition::Json(f).dump(), nullptr,
                                                  std::chrono::seconds(3));
  }
  if (params.finishFunc) {
    definition::DiffApplyGenerateFinish f;
    f.requestId = msg.RequestId;
    f.statusCode = status;
    if (auto diff = ::kemor::util::GetDiff(params.originalCode, finalText)) f.diffText = *diff;
    f.fullContent = finalText;
    params.finishFunc(f);
  }
}

}  // namespace kemor::chat::tools
