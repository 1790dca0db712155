#include "chat/service/working_space_apply.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "chat/chains/common/request_context.h"
#include "chat/service/apply_check.h"
#include "chat/service/apply_text.h"
#include "chat/service/diff_apply.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "definition/records.h"
#include "encrypt/encrypt.h"
#include "ide/file_content.h"
#include "storage/database/workspace_orm.h"
#include "util/file_io.h"
#include "util/uuid.h"

namespace kemor::chat::service {

namespace wa_log = ::kemor::common::logging;
using definition::WorkingSpaceFile;

namespace {

std::atomic<int64_t> g_waMarkDelayMs{100};
std::atomic<int64_t> g_waTickMs{1000};

int64_t waIntFlag(std::string_view key, int64_t def) {
  return core::experiment::ConfigService().GetIntConfigValue(key, core::experiment::ScopeClient, def);
}
// A draw of 0..99 below the rate.
bool waDrawBelow(int64_t rate) { return apply_text::ChanceHit(rate); }

void waRelease(const std::string& prefix, const WorkingSpaceFile& file) {
  wa_log::Debugf("{} Releasing lock, fileId={}, id={}", prefix, file.fileId, file.id);
  ReleaseWorkingSpaceFileHold(file.id);
}

std::string waChatRecordId(ChatWorkingSpaceServiceManager& manager, const std::string& snapshotId) {
  auto s = manager.Snapshots()->GetSnapshot(snapshotId);
  return s ? s->ChatRecordId : std::string();
}

void waReport(const base::Context& ctx, std::string event, std::string requestId, std::map<std::string, std::string> data) {
  (void)ctx;
  core::telemetry::Report(event, requestId, std::move(data));
}

}  // namespace

void SetApplyMarkTimingForTest(int64_t markDelayMs, int64_t tickMs) {
  g_waMarkDelayMs = markDelayMs;
  g_waTickMs = tickMs;
}

std::string formatContent(const std::string& content) {
  std::string text = TransLF(content, "\r\n", "\n", "", "0");
  while (true) {
    auto bom = ::kemor::util::DetectBOM(text);
    if (!bom.found || bom.length == 0) break;
    text.erase(0, bom.length);
  }
  return text;
}

AppliedWait waitApplied(int i, const WorkingSpaceFile& file) {
  int64_t elapsed = i < 0 ? 0 : static_cast<int64_t>(i) * 1000 + 1000;
  AppliedWait w;
  auto [mark, ok] = GetWorkingSpaceFileStatus(file.id);
  if (!ok) return w;
  if (mark == ApplyProgressStartApplying) {
    wa_log::Debugf("wait for start applied: {}ms", elapsed);
    w.startCost = elapsed;
  } else if (mark == ApplyProgressCompleteApplying) {
    wa_log::Debugf("wait for applied: {}ms", elapsed);
    w.completeCost = elapsed;
  } else if (apply_text::HasPrefix(mark, ApplyProgressFailedApplying)) {
    wa_log::Debugf("wait for applied: {}ms", elapsed);
    w.completeCost = elapsed;
    w.result = false;
    std::string reason = mark.substr(ApplyProgressFailedApplying.size());
    if (!reason.empty() && reason.front() == ':') reason.erase(0, 1);
    w.reason = reason;
  }
  return w;
}

OpError applyWorkingSpaceFile(ChatWorkingSpaceServiceManager& manager, const base::Context& ctx,
                              const WorkingSpaceFile& file, const definition::DiffApplyParams& inParams) {
  if (file.status != StatusGenerating && file.status != StatusPending && file.status != StatusApplyingCancelled &&
      file.status != StatusApplyingFailed) {
    return {std::string(ErrUnsupported), "unsupported apply status: " + file.status};
  }
  const std::string series = chains::common::GetIdeSeries(ctx);
  const std::string failStatus(IsFailedStatusIdeSeries(series) ? StatusApplyingFailed : StatusApplyingCancelled);
  WorkingSpaceFile item = file;
  if (item.status != failStatus) item.status = StatusPending;

  std::string modification;
  if (auto [gen, ok] = GetWorkingSpaceFileGeneratingContent(item.id); ok && !gen.FullContent.empty()) {
    modification = gen.FullContent;
  } else {
    auto extra = definition::Json::parse(item.extra, nullptr, false);
    if (extra.is_object()) {
      auto it = extra.find("modification");
      if (it != extra.end() && it->is_string()) modification = it->get<std::string>();
    }
  }

  const std::string applyMode = GetApplyMode(ctx);
  std::optional<std::string> content;
  std::string readError;
  if (waDrawBelow(waIntFlag("tool.content.from_ide.rate", 10)) && applyMode == ApplyModeIDE) {
    auto ide = ide::GetFileContent(ctx, item.fileId, definition::GetWorkspacePathFromContext(ctx), "");
    auto full = manager.getFullContent(ctx, item);
    if (ide) {
      content = *ide;
    } else if (full) {
      content = *full;
    } else {
      readError = full.error().String();
    }
    // Compared only when the editor's text was fetched; the report names lengths and digests.
    if (ide && full && formatContent(*ide) != formatContent(*full)) {
      std::string ideText = formatContent(*ide), localText = formatContent(*full);
      bool equalLast = false;
      if (waDrawBelow(waIntFlag("debug.log.read", 0))) {
        if (auto last = manager.getLastStableContent(ctx, item.sessionId, item.fileId, item.version, false, true)) {
          equalLast = formatContent(last->content) == ideText;
        }
      }
      std::string recordId = waChatRecordId(manager, item.snapshotId);
      waReport(ctx, "read-file-notmatch", recordId,
               {{"type", "apply"},
                {"sessionId", item.sessionId},
                {"filePath", item.fileId},
                {"requestId", recordId},
                {"ideContent", std::to_string(ideText.size())},
                {"localContent", std::to_string(localText.size())},
                {"ideContentMd5", encrypt::Md5EncodeBytes(ideText)},
                {"localContentMd5", encrypt::Md5EncodeBytes(localText)},
                {"equalLast", equalLast ? "true" : "false"}});
    }
  } else {
    auto full = manager.getFullContent(ctx, item);
    if (full) {
      content = *full;
    } else {
      readError = full.error().String();
    }
  }

  std::string status, errorCode, errorMsg;
  if (!content) {
    status = failStatus;
    errorCode = std::string(ErrGetContent);
    errorMsg = readError;
  } else {
    status = StatusApplying;
    definition::ApplyStreamContent applying;
    applying.OriginalContent = *content;
    SetWorkingSpaceFileApplyingContent(item.id, applying);
    SetWorkingSpaceFileIng(item.id, std::string(StatusApplying));
    // The stored status follows, so that a cancel or completion of the apply finds it.
    (void)manager.Files()->UpdateWorkingSpaceFileStatusAndVersion(item.id, std::string(StatusApplying), item.version);
    std::string recordId = waChatRecordId(manager, item.snapshotId);
    definition::DiffApplyParams params;
    if (!inParams.chatRecordId.empty()) {
      params = inParams;
      params.originalCode = *content;
    } else {
      params.requestId = ::kemor::util::NewUUID();
      params.requestSetId = recordId;
      params.chatRecordId = recordId;
      params.stream = true;
      params.originalCode = *content;
      params.modification = modification;
      params.sessionId = item.sessionId;
    }
    item.status = StatusApplying;
    params.workingSpaceFile = item;
    auto r = DiffApply(ctx, params);
    if (r.isFinish) return {};
    if (!r.isSuccess) {
      status = failStatus;
      errorCode = r.errorCode.empty() ? std::string(ErrApplyUnknown) : r.errorCode;
      errorMsg = r.ErrorMsg;
    }
  }

  if (status == failStatus) {
    (void)saveFile(ctx, item.fileId);
    waRelease("[failWorkingSpaceFile]", item);
    (void)manager.Files()->UpdateWorkingSpaceFileStatusAndVersion(item.id, failStatus, item.version);
    if (!IsFailedStatusIdeSeries(series)) {
      auto copied = core::transport::CopyContext(ctx);
      definition::NotificationError note;
      note.code = errorCode;
      note.message = errorMsg;
      core::stable::GoSafe(copied, [copied, note] {
        auto st = core::transport::SendRequestWithTimeout(copied, "error/notificationError",
                                                          definition::Json(note).dump(), nullptr, std::chrono::seconds(3));
        if (!st) wa_log::Errorf("Send request error/notificationError error:{}", st.error().String());
      }, core::stable::SceneInlineEdit);
    }
    DelWorkingSpaceFileIng(item.id);
    DelWorkingSpaceFileApplyingContent(item.id);
  }
  item.status = status;
  auto snapshot = manager.SessionSnapshot(item.sessionId);
  manager.SyncWorkingSpaceFile(ctx, item, ModeModified, 0, {}, {}, "", snapshot.id, errorCode);
  return {errorCode, errorMsg};
}

OpError completeApplyWorkingSpaceFile(ChatWorkingSpaceServiceManager& manager, const base::Context& ctx,
                                      const WorkingSpaceFile& file) {
  struct Release {
    const WorkingSpaceFile& f;
    ~Release() { waRelease("[completeApplyWorkingSpaceFile]", f); }
  } release{file};
  WorkingSpaceFile item = file;
  item.status = item.mode == ModeDelete ? StatusDeleted : StatusApplied;
  if (auto st = manager.Files()->UpdateWorkingSpaceFileStatusAndVersion(item.id, item.status, item.version); !st) {
    return {std::string(ErrSqlExec), st.error().String()};
  }
  DelWorkingSpaceFileIng(item.id);
  DelWorkingSpaceFileGeneratingContent(item.id);
  DelWorkingSpaceFileApplyingContent(item.id);

  const std::string applyMode = GetApplyMode(ctx);
  std::optional<std::string> target;
  ChatWorkingSpaceServiceManager::DiffInfos infos;
  if (item.status != StatusDeleted) {
    if (auto full = manager.getFullContent(ctx, item)) target = *full;
  }
  if (target) {
    if (applyMode == ApplyModeAgent) (void)::kemor::util::NewFile(item.fileId, *target);
    infos = manager.updateWorkingSpaceFileDiffInfo(ctx, item, *target);
  }
  auto snapshot = manager.SessionSnapshot(item.sessionId);
  manager.SyncWorkingSpaceFile(ctx, item, ModeModified, 0, infos.diffInfo, infos.lastDiffInfo, "", snapshot.id, "");
  std::error_code ec;
  wa_log::Debugf("completeApplyWorkingSpaceFile: {}, filePath: {}, exists: {}", item.id, item.fileId,
                 std::filesystem::exists(item.fileId, ec));
  if (!target || applyMode != ApplyModeIDE) return {};

  AppliedWait w = waitApplied(-1, item);
  const auto tick = std::chrono::milliseconds(g_waTickMs.load());
  for (int i = 0; i < 3 && w.completeCost == 4000; ++i) {
    // the next tick, or the end of the request context
    if (ctx.Done()) continue;
    std::this_thread::sleep_for(tick);
    if (ctx.Done()) continue;
    w = waitApplied(i, item);
  }
  auto disk = ::kemor::util::GetUtf8FileContent(item.fileId);
  std::string diskErr = disk.err ? disk.err->String() : "";
  if (w.completeCost == 4000) {
    wa_log::Debugf("wait for applied timeout");
    if (disk.err || disk.data != *target) {
      w.result = false;
      w.reason = "unknown";
    }
  } else if (w.startCost == 4000) {
    w.startCost = w.completeCost;
  }
  const std::string mode = "agent";
  waReport(ctx, "chat-ai-developer-workspace-file-operation", item.snapshotId,
           {{"chat_mode", mode}, {"session_id", item.sessionId}, {"chat_record_id", item.snapshotId},
            {"file_path", item.fileId}, {"op_type", "START_APPLIED"}, {"result", std::to_string(w.startCost)}});
  waReport(ctx, "chat-ai-developer-workspace-file-operation", item.snapshotId,
           {{"chat_mode", mode}, {"session_id", item.sessionId}, {"chat_record_id", item.snapshotId},
            {"file_path", item.fileId}, {"op_type", "COMPLETE_APPLIED"}, {"result", std::to_string(w.completeCost)},
            {"success", w.result ? "true" : "false"}, {"reason", w.reason}});
  SetWorkingSpaceFileStatus(item.id, std::string(StatusApplied));

  bool fetched = false;
  std::string ideText, ideErr = "no fetch ide content";
  if (waDrawBelow(waIntFlag("debug.log.read", 0)) && waDrawBelow(waIntFlag("tool.content.from_ide.rate", 10)) &&
      applyMode == ApplyModeIDE) {
    auto ide = ide::GetFileContent(ctx, item.fileId, definition::GetWorkspacePathFromContext(ctx), "");
    if (ide) {
      ideText = *ide;
      ideErr.clear();
      fetched = true;
    } else {
      ideErr = ide.error().String();
    }
  }
  std::string diskF = formatContent(disk.data), ideF = formatContent(ideText), targetF = formatContent(*target);
  // Compared only when the editor's text was fetched; the report names lengths and digests.
  if (fetched && (ideF != targetF || diskF != ideF || diskF != targetF)) {
    std::string recordId = waChatRecordId(manager, item.snapshotId);
    waReport(ctx, "read-file-notmatch", recordId,
             {{"type", "complete_applied"},
              {"sessionId", item.sessionId},
              {"requestId", recordId},
              {"ideContent", std::to_string(ideF.size())},
              {"targetContent", std::to_string(targetF.size())},
              {"diskContent", std::to_string(diskF.size())},
              {"ideContentMd5", encrypt::Md5EncodeBytes(ideF)},
              {"targetContentMd5", encrypt::Md5EncodeBytes(targetF)},
              {"diskContentMd5", encrypt::Md5EncodeBytes(diskF)},
              {"ideContentErrMsg", ideErr},
              {"filePath", item.fileId}});
  }
  wa_log::Debugf(
      "completeApply filePath:{}, cost:{}ms, result:{}, reason:{}, targetContentLen:{}, diskContentLen:{}, "
      "diskContentErrMsg:{}, ideContent:{}, ideContentErrMsg:{}",
      item.fileId, w.completeCost, w.result, w.reason, target->size(), disk.data.size(), diskErr, ideText.size(), ideErr);
  if (fetched && ideF != diskF && w.result) {
    w.result = false;
    w.reason = "the file content may be inconsistent between editor and disk storage, likely caused by permission issues.";
  }
  if (!w.result) {
    return {std::string(ErrFileSave), fmt::format("save file {} failed, reason: {}. Please analyze the reason and try to fix.",
                                                  item.fileId, w.reason.empty() ? "unknown" : w.reason)};
  }
  return {};
}

void InstallWorkingSpaceApplyOperations() {
  SetWorkingSpaceApplyOperation(OpApply, [](const base::Context& ctx, const WorkingSpaceFile& file,
                                            const definition::WorkingSpaceFileOperateParams& params) -> OpError {
    auto manager = WorkingSpaceServiceManager();
    if (!manager) return {std::string(ErrUnknown), "working space is not ready"};
    return applyWorkingSpaceFile(*manager, ctx, file, params.diffApplyParams ? *params.diffApplyParams
                                                                             : definition::DiffApplyParams{});
  });
  SetWorkingSpaceApplyOperation(OpCompleteApply, [](const base::Context& ctx, const WorkingSpaceFile& file,
                                                    const definition::WorkingSpaceFileOperateParams&) -> OpError {
    auto manager = WorkingSpaceServiceManager();
    if (!manager) return {std::string(ErrUnknown), "working space is not ready"};
    return completeApplyWorkingSpaceFile(*manager, ctx, file);
  });
  SetWorkingSpaceApplyOperation(OpStartApplied, [](const base::Context&, const WorkingSpaceFile& file,
                                                   const definition::WorkingSpaceFileOperateParams&) -> OpError {
    auto [mark, ok] = GetWorkingSpaceFileStatus(file.id);
    if (ok && (mark == StatusApplying || mark == StatusApplied)) {
      SetWorkingSpaceFileStatus(file.id, std::string(ApplyProgressStartApplying));
    }
    return {};
  });
  SetWorkingSpaceApplyOperation(OpCompleteApplied, [](const base::Context&, const WorkingSpaceFile& file,
                                                      const definition::WorkingSpaceFileOperateParams& params) -> OpError {
    if (int64_t ms = g_waMarkDelayMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    bool result = true;
    std::string reason;
    if (auto it = params.params.find("result"); it != params.params.end() && it->second.is_boolean()) {
      result = it->second.get<bool>();
    }
    if (auto it = params.params.find("reason"); it != params.params.end() && it->second.is_string()) {
      reason = it->second.get<std::string>();
    }
    auto [mark, ok] = GetWorkingSpaceFileStatus(file.id);
    if (ok && (mark == ApplyProgressStartApplying || mark == StatusApplying || mark == StatusApplied)) {
      std::string next(result ? ApplyProgressCompleteApplying : ApplyProgressFailedApplying);
      if (!result && !reason.empty()) next += ":" + reason;
      SetWorkingSpaceFileStatus(file.id, next);
    }
    return {};
  });
}

}  // namespace kemor::chat::service
