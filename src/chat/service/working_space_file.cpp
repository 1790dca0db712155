// The life cycle of working-space file versions: creation with the per-file hold, and the editor's and
// the agent's operations on one item (accept, reject, cancel, save).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/clock.h"
#include "chat/chains/common/request_context.h"
#include "chat/provider/working_space_file_provider.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/service/working_space_sync.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "encrypt/encrypt.h"
#include "storage/database/workspace_orm.h"
#include "util/file_io.h"
#include "util/uuid.h"

namespace kemor::chat::service {

namespace log = common::logging;
using definition::DiffInfo;
using definition::Json;
using definition::Snapshot;
using definition::WorkingSpaceFile;

namespace {

std::mutex g_applyOpsMu;
std::unordered_map<std::string, WorkingSpaceApplyOperation>& ApplyOps() {
  static auto* ops = new std::unordered_map<std::string, WorkingSpaceApplyOperation>();
  return *ops;
}

WorkingSpaceApplyOperation FindApplyOp(std::string_view op) {
  std::lock_guard lk(g_applyOpsMu);
  auto it = ApplyOps().find(std::string(op));
  return it == ApplyOps().end() ? nullptr : it->second;
}

int64_t RecordTimeMs() { return base::UnixMillis(base::Now()); }

bool HoldsFile(std::string_view status) {
  return status == StatusGenerating || status == StatusDeleting || status == StatusApplying;
}

// Gives back the file's lock or queue slot held by the item; every way out of the owner runs it once.
class FileRelease {
 public:
  FileRelease(std::string prefix, const WorkingSpaceFile& file, bool active, std::string status = {})
      : prefix_(std::move(prefix)), id_(file.id), fileId_(file.fileId), status_(std::move(status)), active_(active) {}
  ~FileRelease() {
    if (!active_) return;
    if (status_.empty()) {
      log::Debugf("{} Releasing lock, fileId={}, id={}", prefix_, fileId_, id_);
    } else {
      log::Debugf("{} Releasing lock, fileId={}, id={}, status={}", prefix_, fileId_, id_, status_);
    }
    bool queue = FileParallelMode() == 1;
    ReleaseWorkingSpaceFileHold(id_);
    if (queue) {
      log::Debugf("{} Task released from queue, fileId={}, id={}", prefix_, fileId_, id_);
    } else {
      log::Debugf("{} Lock released, fileId={}", prefix_, fileId_);
    }
  }
  FileRelease(const FileRelease&) = delete;
  FileRelease& operator=(const FileRelease&) = delete;
  void Dismiss() { active_ = false; }

 private:
  std::string prefix_, id_, fileId_, status_;
  bool active_;
};

core::telemetry::EventData OperateEventData(const WorkingSpaceFile& file, std::string_view action,
                                            const Snapshot& snapshot) {
  return {{"resource_type", "workingSpaceFile"}, {"resource_id", file.id},
          {"action_type", std::string(action)},   {"session_id", file.sessionId},
          {"chat_record_id", snapshot.ChatRecordId}, {"snapshot_id", snapshot.id}};
}

void AddDiffCounts(core::telemetry::EventData& data, const WorkingSpaceFile& file) {
  auto [info, found] = GetWorkingSpaceFileDiffInfo(file.sessionId, file.fileId);
  (void)found;
  data["add_counts"] = std::to_string(info.addCounts);
  data["del_counts"] = std::to_string(info.delCounts);
  data["mod_counts"] = std::to_string(info.modCounts);
}

size_t CountLines(std::string_view text) {
  size_t n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

void DropStreamContent(const std::string& id, std::string_view status) {
  DelWorkingSpaceFileIng(id);
  if (status == StatusGenerating || status == StatusDeleting) {
    DelWorkingSpaceFileGeneratingContent(id);
  } else if (status == StatusApplying) {
    DelWorkingSpaceFileApplyingContent(id);
  }
}

}  // namespace

void SetWorkingSpaceApplyOperation(std::string_view opType, WorkingSpaceApplyOperation op) {
  std::lock_guard lk(g_applyOpsMu);
  if (op) {
    ApplyOps()[std::string(opType)] = std::move(op);
  } else {
    ApplyOps().erase(std::string(opType));
  }
}

std::string GetApplyMode(const base::Context& ctx) {
  if (auto quest = QuestTaskSession(ctx)) {
    return std::string(quest->Mode == "design" ? ApplyModeIDE : ApplyModeAgent);
  }
  return std::string(chains::common::IsFromIde(ctx) ? ApplyModeIDE : ApplyModeAgent);
}

Snapshot ChatWorkingSpaceServiceManager::SessionSnapshot(const std::string& sessionId) {
  auto [current, ok] = GetCurrentSnapshot(sessionId);
  if (ok) return current;
  auto all = snapshots_->ListSnapshotsBySession(sessionId);
  if (!all || all->empty()) return Snapshot{};
  return all->back();
}

base::Result<ChatWorkingSpaceServiceManager::SingleFile> ChatWorkingSpaceServiceManager::createSingleWorkingSpaceFile(
    const base::Context& ctx, const std::string& sessionId, const std::string& snapshotId,
    const std::string& filePath, const std::string& mode, const std::string& version, const std::string& localId,
    const std::string& language, const std::string& content, const std::string& status, const std::string& baseMd5,
    const std::string& id, const std::string& chatMode) {
  WorkingSpaceFile f;
  f.id = id.empty() ? ::kemor::util::NewUUID() : id;
  Json extra = Json::object();
  if (!localId.empty()) {
    extra["baseMd5"] = baseMd5;
    if (content == TagContentUseWorkingSpaceLocal) extra[std::string(TagContentUseWorkingSpaceLocal)] = true;
  }
  if (!chatMode.empty()) extra["CHAT_MODE"] = chatMode;
  try {
    f.extra = extra.dump();
  } catch (const std::exception&) {
    f.extra = "{}";
  }
  f.sessionId = sessionId;
  f.snapshotId = snapshotId;
  f.fileId = filePath;
  f.contentType = ContentTypeFull;
  f.type = ProviderTypeLocalFile;
  f.key = GetWorkingSpaceFileProvider(f.type)->GenerateKey(f.id, filePath);
  f.status = status;
  f.mode = mode;
  f.version = version;
  f.localId = localId;
  f.language = language;
  f.gmtCreate = f.gmtModified = RecordTimeMs();
  if (auto st = files_->InsertWorkingSpaceFile(f); !st) return std::unexpected(st.error());
  if (!localId.empty()) {
    if (auto refs = refs_->ListWorkingSpaceFileReferencesByFileId(snapshotId, filePath)) {
      for (const auto& r : *refs) {
        if (r.mode == ReferenceModeInherit) (void)refs_->DeleteWorkingSpaceFileReferenceById(r.id);
      }
    }
    definition::WorkingSpaceFileReference ref{::kemor::util::NewUUID(), f.id, snapshotId, filePath,
                                               std::string(ReferenceModeNewed)};
    if (auto st = refs_->InsertWorkingSpaceFileReference(ref); !st) return std::unexpected(st.error());
  }
  if (content == TagContentUseWorkingSpaceLocal) return SingleFile{f.id, content};
  auto stored = saveSingleWorkingSpaceFileContent(ctx, f, content);
  if (!stored) return std::unexpected(stored.error());
  return SingleFile{f.id, std::move(*stored)};
}

base::Result<std::string> ChatWorkingSpaceServiceManager::CreateWorkingSpaceFile(
    const base::Context& ctx, const std::string& sessionId, const std::string& filePath, const std::string& language,
    const std::string& modeIn, const std::string& status, std::string id, std::string chatMode) {
  // 1. Per-file serialisation; the hold belongs to the item and goes back on every failure below.
  const int parallel = FileParallelMode();
  const bool serialise = status != StatusAccepted && (parallel == 0 || parallel == 1);
  if (serialise) {
    if (id.empty()) id = ::kemor::util::NewUUID();
    if (auto held = AcquireWorkingSpaceFileHold(id, sessionId, filePath); !held.ok()) {
      return base::Fail(std::string(ErrLock));
    }
  }
  WorkingSpaceFile holder;
  holder.id = id;
  holder.fileId = filePath;
  FileRelease release("[CreateWorkingSpaceFile]", holder, serialise);

  // 2. Quest chat mode.
  if (chatMode == "agent") {
    if (auto quest = QuestTaskSession(ctx)) {
      chatMode = quest->Mode == "design" ? "design" : "quest";
    }
  }
  // 3. Snapshot.
  Snapshot snapshot = SessionSnapshot(sessionId);
  if (snapshot.id.empty()) {
    log::Errorf("[CreateWorkingSpaceFile] No snapshots found for sessionId={}", sessionId);
    return base::Fail("current snapshot not found");
  }
  // 4. Mode.
  const bool exists = ::kemor::util::FileExists(filePath);
  std::string mode = modeIn;
  if (mode != ModeDelete) mode = std::string(exists ? ModeModified : ModeAdd);
  // 5, 6. Earlier items: the inherited mode and the version number.
  auto earlier = files_->ListWorkingSpaceFileByFileId(sessionId, filePath);
  if (!earlier) return std::unexpected(earlier.error());
  int version = 0;
  bool inheritStopped = false;
  for (auto it = earlier->rbegin(); it != earlier->rend(); ++it) {
    if (mode == ModeModified && !inheritStopped) {
      if (IsFinishStatus(it->status)) {
        inheritStopped = true;
      } else if (it->mode != ModeDelete) {
        mode = it->mode;
      }
    }
    if (it->version != "-") ++version;
  }
  if (snapshot.status == StatusActiveInit) version = 0;
  // 7.
  if (status == StatusGenerating && exists) (void)saveFile(ctx, filePath);
  // 8. The file's initial version in the session's oldest snapshot.
  if (earlier->empty()) {
    auto all = snapshots_->ListSnapshotsBySession(sessionId);
    if (all && !all->empty() && all->front().status != StatusOutdated) {
      const Snapshot& oldest = all->front();
      auto local = createSingleWorkingSpaceFile(ctx, sessionId, oldest.id, filePath, mode, "0", "", language, "",
                                                std::string(StatusAccepted), "", "", chatMode);
      if (local) {
        auto initial =
            createSingleWorkingSpaceFile(ctx, sessionId, oldest.id, filePath, mode, "0", local->id, language,
                                         std::string(TagContentUseWorkingSpaceLocal), std::string(StatusAccepted),
                                         "", "", chatMode);
        if (initial) {
          for (size_t i = 1; i < all->size() && (*all)[i].id != snapshot.id; ++i) {
            definition::WorkingSpaceFileReference ref{::kemor::util::NewUUID(), initial->id, (*all)[i].id, filePath,
                                                       std::string(ReferenceModeInherit)};
            (void)refs_->InsertWorkingSpaceFileReference(ref);
          }
          ++version;
        }
      }
      // Creation times are milliseconds: keep the initial pair strictly older than the new version.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const std::string versionText = std::to_string(version);
  // 9. The local-file record of the new version.
  auto local = createSingleWorkingSpaceFile(ctx, sessionId, snapshot.id, filePath, mode, versionText, "", language,
                                            "", std::string(StatusAccepted), "", "", chatMode);
  if (!local) {
    log::Errorf("[CreateWorkingSpaceFile] Failed to create local file, sessionId={}, filePath={}, err={}", sessionId,
                filePath, local.error());
    return std::unexpected(local.error());
  }
  // 10. Starting content and base MD5.
  std::string baseMd5 = encrypt::Md5EncodeBytes(local->content);
  std::string start = local->content;
  if (!earlier->empty() && status != StatusAccepted) {
    const WorkingSpaceFile& newest = earlier->back();
    if (auto full = getFullContent(ctx, newest)) start = std::move(*full);
    if (!IsFinishStatus(newest.status)) {
      if (auto extra = ParseObject(newest.extra)) {
        auto it = extra->find("baseMd5");
        if (it != extra->end() && it->is_string()) baseMd5 = it->get<std::string>();
      }
    }
  }
  // 11. The item.
  auto item = createSingleWorkingSpaceFile(ctx, sessionId, snapshot.id, filePath, mode, versionText, local->id,
                                           language, start, status, baseMd5, id, chatMode);
  if (!item) {
    log::Errorf("[CreateWorkingSpaceFile] Failed to create workspace file item, sessionId={}, filePath={}, err={}",
                sessionId, filePath, item.error());
    return std::unexpected(item.error());
  }
  // 12.
  SetWorkingSpaceFileGeneratingContent(item->id, GeneratingContent{});
  SetWorkingSpaceFileIng(item->id, std::string(StatusGenerating));
  // 13.
  auto stored = files_->GetWorkingSpaceFile(item->id);
  if (!stored) {
    DropStreamContent(item->id, StatusGenerating);
    return std::unexpected(stored.error());
  }
  release.Dismiss();
  // 14.
  SyncWorkingSpaceFile(ctx, *stored, version == 1 ? ModeAdd : ModeModified, version, DiffInfo{}, DiffInfo{}, "",
                       snapshot.id, "");
  return item->id;
}

OpError ChatWorkingSpaceServiceManager::OperateWorkingSpaceFile(
    const base::Context& ctx, const definition::WorkingSpaceFileOperateParams& params) {
  log::Infof("OperateWorkingSpaceFile file id:{}, type:{}", params.id, params.opType);
  auto read = files_->GetWorkingSpaceFile(params.id);
  if (!read) return {std::string(ErrSqlQuery), read.error().String()};
  const WorkingSpaceFile& item = *read;
  const std::string& op = params.opType;

  if (NeedRecordOpType(op) && BoolParam(params.params, OpParamNoRecord) != std::optional<bool>(true)) {
    Snapshot snapshot = SessionSnapshot(item.sessionId);
    if (!snapshot.id.empty()) {
      core::telemetry::Report("chat-ai-developer-operate", snapshot.ChatRecordId,
                              OperateEventData(item, op, snapshot));
    }
  }
  const std::string applyMode = GetApplyMode(ctx);
  const int saveType = OperateSaveType(op);
  if (saveType > 0 && BoolParam(params.params, OpParamNoSave) != std::optional<bool>(true)) {
    if ((op == OpAccept || op == OpReject) && applyMode == ApplyModeIDE) {
      // Lets the editor's own save of the buffer land first.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)saveWorkingSpaceFileContent(ctx, item, params.content, saveType == 1);
  }

  auto skipSave = [&] { return BoolParam(params.params, "SKIP_SAVE").value_or(applyMode == ApplyModeIDE); };
  OpError result;
  if (op == OpAccept) {
    result = acceptWorkingSpaceFile(ctx, item, skipSave());
  } else if (op == OpReject) {
    result = rejectWorkingSpaceFile(ctx, item, skipSave());
  } else if (op == OpCancel) {
    bool failed = BoolParam(params.params, "FAILED").value_or(false);
    std::string code = StringParam(params.params, "ERROR_CODE").value_or("");
    if (auto msg = StringParam(params.params, "ERROR_MSG")) code += "::" + *msg;
    result = cancelWorkingSpaceFile(ctx, item, true, failed, code);
  } else if (op == OpApply || op == OpCompleteApply || op == OpStartApplied || op == OpCompleteApplied) {
    if (auto apply = FindApplyOp(op)) {
      result = apply(ctx, item, params);
    } else {
      result = {std::string(ErrUnsupported), "unsupported operation type"};
    }
  } else if (op == OpSync) {
  } else {
    result = {std::string(ErrUnsupported), "unsupported operation type"};
  }

  if (!result.ok()) {
    log::Debugf("OperateWorkingSpaceFile failed, id:{}, type:{}, errorCode: {}, errorMsg: {}", params.id, op,
                result.code, result.message);
    if (op == OpAccept && IsFailedStatusIdeSeries(chains::common::GetIdeSeries(ctx))) {
      auto copied = core::transport::CopyContext(ctx);
      definition::NotificationError note;
      note.code = std::string(ErrApplyUnknown);
      note.message = result.message;
      core::stable::GoSafe(copied, [copied, note] {
        auto st = core::transport::SendRequestWithTimeout(copied, "error/notificationError", Json(note).dump(),
                                                          nullptr, std::chrono::seconds(3));
        if (!st) log::Errorf("Send request error/notificationError error:{}", st.error());
      }, core::stable::SceneInlineEdit);
    }
  }
  return result;
}

OpError ChatWorkingSpaceServiceManager::acceptWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file,
                                                               bool skipSave) {
  if (file.localId.empty()) return {std::string(ErrUnsupported), "only support workingSpaceFile"};
  if (file.status != StatusApplied && file.status != StatusDeleted) {
    log::Debugf("accept workingSpace failed: workingSpaceFile status is not APPLIED, status:{}", file.status);
    return {};
  }
  if (auto local = files_->GetWorkingSpaceFile(file.localId); !local) {
    return {std::string(ErrDataCorrupt), "workingSpaceFile localFile not found: " + file.localId};
  }
  auto content = getFullContentWithEmptyFile(ctx, file);
  if (!content) return {std::string(ErrUnknown), content.error().String()};
  std::string finalContent = *content == TagEmptyFile ? std::string() : *content;
  if (!skipSave && !content->empty()) {
    if (auto st = ::kemor::util::NewFile(file.fileId, finalContent); !st) {
      log::Errorf("loadFileByAccept failed, filePath:{}, errMsg:{}", file.fileId, st.error());
      return {std::string(ErrUnknown), st.error().String()};
    }
    log::Debugf("loadFileByAccept success, filePath:{}, length:{}", file.fileId, finalContent.size());
  }
  if (!skipSave) {
    auto copied = core::transport::CopyContext(ctx);
    std::string id = file.id;
    if (auto self = weak_from_this().lock()) {
      core::stable::GoSafe(copied, [copied, self, id] {
        if (auto again = self->files_->GetWorkingSpaceFile(id)) {
          self->SyncWorkingSpaceFile(copied, *again, "FRUSH", 0, DiffInfo{}, DiffInfo{}, "", "", "");
        }
      }, core::stable::SceneInlineEdit, {id});
    }
  }
  if (auto st = files_->UpdateWorkingSpaceFileStatusAndVersion(file.id, std::string(StatusAccepted), file.version);
      !st) {
    return {std::string(ErrSqlExec), st.error().String()};
  }
  WorkingSpaceFile accepted = file;
  accepted.status = StatusAccepted;
  Snapshot snapshot = SessionSnapshot(file.sessionId);
  SyncWorkingSpaceFile(ctx, accepted, ModeModified, 0, DiffInfo{}, DiffInfo{}, "", snapshot.id, "");
  auto data = OperateEventData(file, OpAccept, snapshot);
  AddDiffCounts(data, file);
  data["all_counts"] = std::to_string(CountLines(finalContent));
  core::telemetry::Report("chat-ai-developer-diffinfo", snapshot.ChatRecordId, std::move(data));
  return {};
}

OpError ChatWorkingSpaceServiceManager::rejectWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file,
                                                               bool skipSave) {
  FileRelease release("[rejectWorkingSpaceFile]", file, HoldsFile(file.status), file.status);
  if (file.localId.empty()) return {std::string(ErrUnsupported), "only support workingSpaceFile"};
  if (IsFinishStatus(file.status)) {
    return {std::string(ErrUnsupported), "workingSpaceFile is finished, status:" + file.status};
  }
  auto local = files_->GetWorkingSpaceFile(file.localId);
  if (!local) return {std::string(ErrDataCorrupt), "workingSpaceFile localFile not found: " + file.localId};

  std::string restore;
  if (auto stable = getLastStableContentWithEmptyFile(ctx, file.sessionId, file.fileId, file.version, true, false)) {
    restore = std::move(stable->content);
  } else {
    // No finished earlier version (the session's initial versions expired): the disk content from when
    // this item was made is the version before it.
    auto own = GetWorkingSpaceFileProvider(local->type)->Get(local->id, local->key);
    if (!own) return {std::string(ErrUnknown), stable.error().String()};
    log::Warnf("reject restores the local file of {}: {}", file.id, stable.error());
    restore = std::move(*own);
  }

  if (!skipSave) {
    if (!restore.empty()) {
      if (auto st = ::kemor::util::NewFile(file.fileId, restore == TagEmptyFile ? std::string_view() : restore); !st) {
        log::Errorf("loadFileByReject failed, filePath:{}, errMsg:{}", file.fileId, st.error());
      }
    } else if (std::remove(file.fileId.c_str()) != 0) {
      log::Errorf("removeFileByReject failed, filePath:{}, errMsg:{}", file.fileId, std::strerror(errno));
    } else {
      log::Errorf("removeFileByReject success, filePath:{}", file.fileId);
    }
  }
  auto store = GetWorkingSpaceFileProvider(file.type);
  if (!restore.empty()) {
    (void)store->Update(file.id, file.key, restore);
  } else {
    (void)store->Delete(file.id, file.key);
  }
  if (auto extra = ParseObject(local->extra)) {
    (*extra)["md5"] = encrypt::Md5EncodeBytes(restore);
    (void)files_->UpdateWorkingSpaceFileExtra(local->id, extra->dump());
  }
  DropStreamContent(file.id, file.status);
  if (auto st = files_->UpdateWorkingSpaceFileStatusAndVersion(file.id, std::string(StatusRejected), file.version);
      !st) {
    return {std::string(ErrSqlExec), st.error().String()};
  }
  WorkingSpaceFile rejected = file;
  rejected.status = StatusRejected;
  Snapshot snapshot = SessionSnapshot(file.sessionId);
  SyncWorkingSpaceFile(ctx, rejected, ModeModified, 0, DiffInfo{}, DiffInfo{}, "", snapshot.id, "");
  auto data = OperateEventData(file, OpReject, snapshot);
  AddDiffCounts(data, file);
  core::telemetry::Report("chat-ai-developer-diffinfo", snapshot.ChatRecordId, std::move(data));
  return {};
}

OpError ChatWorkingSpaceServiceManager::cancelWorkingSpaceFile(const base::Context& ctx, const WorkingSpaceFile& file,
                                                               bool needSync, bool failedIn,
                                                               const std::string& errorCode) {
  FileRelease release("[cancelWorkingSpaceFile]", file, true);
  const bool failed = failedIn && IsFailedStatusIdeSeries(chains::common::GetIdeSeries(ctx)) &&
                      !IsUserCancelReason(errorCode);
  std::string next;
  if (file.status == StatusGenerating) {
    next = failed ? StatusGeneratingFailed : StatusGeneratingCancelled;
  } else if (file.status == StatusApplying) {
    next = failed ? StatusApplyingFailed : StatusApplyingCancelled;
  } else if (file.status == StatusDeleting) {
    next = StatusDeletingFailed;
  } else {
    log::Warnf("CancelWorkingSpaceFile Failed: Status: {}", file.status);
    return {};
  }
  if (auto st = files_->UpdateWorkingSpaceFileStatusAndVersion(file.id, next, file.version); !st) {
    return {std::string(ErrSqlExec), st.error().String()};
  }
  auto quest = QuestTaskSession(ctx);
  auto [method, hasMethod] = GetWorkingSpaceFileMethod(file.id);
  if (quest && quest->Mode == "design" && hasMethod && method == "create_file") {
    auto [gen, streamed] = GetWorkingSpaceFileGeneratingContent(file.id);
    if (streamed && !gen.FullContent.empty()) std::remove(file.fileId.c_str());
  } else {
    (void)saveFile(ctx, file.fileId);
  }
  DropStreamContent(file.id, file.status == StatusApplying ? StatusApplying : StatusGenerating);
  WorkingSpaceFile cancelled = file;
  cancelled.status = next;
  SyncWorkingSpaceFile(ctx, cancelled, ModeModified, 0, DiffInfo{}, DiffInfo{}, "",
                       needSync ? SessionSnapshot(file.sessionId).id : std::string(), errorCode);
  return {};
}

}  // namespace kemor::chat::service
