#include "chat/service/working_space_listener.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <exception>
#include <mutex>
#include <utility>

#include "base/clock.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/service/working_space_types.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "global/global.h"
#include "storage/database/workspace_orm.h"
#include "tree/merkle_tree.h"
#include "util/file_io.h"

namespace kemor::chat::service {

namespace log = common::logging;
using definition::Snapshot;
using definition::WorkingSpaceFileSyncResult;
using definition::WorkingSpaceFileVO;

namespace {

struct ListenerRegistry {
  std::mutex mu;
  std::vector<std::shared_ptr<Listener>> listeners;
};

ListenerRegistry& Registered() {
  static auto* registry = new ListenerRegistry;
  return *registry;
}

void SendTrackedEvent(const EventSink& sink, std::string event, std::string requestId,
                      std::map<std::string, std::string> data) {
  if (sink) {
    sink(event, requestId, std::move(data));
    return;
  }
  // The reporter queues the event and returns at once; a failed send never reaches the caller.
  core::telemetry::Report(event, requestId, std::move(data));
}

// The current time in UTC as RFC 3339 with seconds.
std::string CreatedAtUtc() {
  const std::time_t t = static_cast<std::time_t>(base::UnixSeconds(base::Now()));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

nlohmann::json FileChange(const WorkingSpaceFileVO& file, int64_t added, int64_t deleted) {
  return nlohmann::json{{"file_name", file.fileId},
                        {"file_extension", AiCodeChangeFileExtension(file.fileId)},
                        {"lines_added", added},
                        {"lines_deleted", deleted}};
}

// The operation and result a new status stands for, and whether its entry is dropped afterwards.
struct StatusOperation {
  std::string_view op;  // empty: no event
  std::string_view result;
  bool dropEntry = false;
};

StatusOperation OperationOf(std::string_view s) {
  if (s == StatusGenerating) return {"GENERATE", "true", false};
  if (s == StatusApplied || s == StatusDeleted) return {"APPLY", "true", false};
  if (s == StatusAccepted) return {"ACCEPT", "true", true};
  if (s == StatusRejected) return {"REJECT", "true", true};
  if (s == StatusGeneratingCancelled || s == StatusGeneratingFailed) return {"GENERATE", "false", true};
  if (s == StatusApplyingCancelled || s == StatusApplyingFailed) return {"APPLY", "false", true};
  return {};
}

// A rolled-back change leaves the workspace index behind: refresh the file in the folder's tree.
void RefreshIndexAfterReject(const std::string& projectPath, const std::string& filePath) {
  auto tree = tree::NewWorkspaceMerkleTree(projectPath);
  if (tree->IsTmpTree()) {
    log::Errorf("Event Track Error: Failed to get workspace tree, projectPath: {}", projectPath);
    return;
  }
  if (!::kemor::util::FileExists(filePath)) {
    log::Debugf("Event Track Error: File not exist, filePath: {}", filePath);
    if (auto st = tree->DeleteFiles({filePath}, false); !st) {
      log::Errorf("Event Track Error: Failed to delete file from tree, filePath: {}, err: {}", filePath,
                  st.error().String());
    }
    return;
  }
  log::Debugf("Event Track Error: File exist, filePath: {}", filePath);
  if (::kemor::util::IsDir(filePath)) return;
  if (auto st = tree->IndexFiles({filePath}); !st) {
    log::Errorf("Event Track Error: Failed to index file, filePath: {}, err: {}", filePath, st.error().String());
  }
}

}  // namespace

std::string EventString(const Event& event) {
  if (const auto* f = std::get_if<WorkingSpaceFileSyncResult>(&event.Data)) {
    return fmt::format("{{{} id:{} fileId:{} status:{} type:{}}}", event.Type, f->workingSpaceFile.id,
                       f->workingSpaceFile.fileId, f->workingSpaceFile.status, f->type);
  }
  if (const auto* l = std::get_if<definition::SnapshotListSyncResult>(&event.Data)) {
    return fmt::format("{{{} session:{} current:{} type:{}}}", event.Type, l->currentSessionId,
                       l->currentSnapshotId, l->type);
  }
  return fmt::format("{{{}}}", event.Type);
}

// ---- registry ----

void SetListeners(std::vector<std::shared_ptr<Listener>> listeners) {
  auto& reg = Registered();
  std::lock_guard lock(reg.mu);
  reg.listeners = std::move(listeners);
}

void RegisterListener(std::shared_ptr<Listener> listener) {
  if (!listener) return;
  auto& reg = Registered();
  std::lock_guard lock(reg.mu);
  reg.listeners.push_back(std::move(listener));
}

std::vector<std::shared_ptr<Listener>> Listeners() {
  auto& reg = Registered();
  std::lock_guard lock(reg.mu);
  return reg.listeners;
}

void NotifyListeners(const std::string& eventType, const EventData& data) {
  for (const auto& listener : Listeners()) {
    const auto types = listener->SupportedTypes();
    if (std::find(types.begin(), types.end(), eventType) == types.end()) continue;
    listener->HandleEvent(eventType, data);
  }
}

// ---- change tracker ----

EventTrackerListener::EventTrackerListener(EventSink sink) : sink_(std::move(sink)) {}

std::vector<std::string> EventTrackerListener::SupportedTypes() const {
  return {std::string(EventSyncWorkingSpaceFile)};
}

void EventTrackerListener::HandleEvent(const std::string& eventType, const EventData& data) {
  if (eventType != EventSyncWorkingSpaceFile) return;
  const auto* body = std::get_if<WorkingSpaceFileSyncResult>(&data);
  if (!body) return;
  const WorkingSpaceFileVO& v = body->workingSpaceFile;
  const std::string& status = v.status;

  // Only a version seen generating counts, and only when its status moved. The snapshot is read after
  // this test: streamed pushes repeat a status many times.
  auto [previous, seen] = GetWorkingSpaceFileStatus(v.id);
  const bool changed = seen ? previous != status : status == StatusGenerating;
  if (!changed) return;

  Snapshot snapshot;
  auto svc = WorkingSpaceServiceManager();
  auto read = svc ? svc->Snapshots()->GetSnapshot(v.snapshotId)
                  : base::Result<Snapshot>(base::Fail("working space service is not started"));
  if (read) {
    snapshot = std::move(*read);
  } else {
    log::Errorf("Event Track Error: Failed to get snapshot, id: {}", v.snapshotId);
  }

  SetWorkingSpaceFileStatus(v.id, status);
  const StatusOperation op = OperationOf(status);
  if (op.dropEntry) DelWorkingSpaceFileStatus(v.id);

  if (status == StatusRejected) RefreshIndexAfterReject(body->projectPath, v.fileId);
  if (!IsFailedStatus(status)) CleanFileMessage(v.id);

  if (!op.op.empty()) {
    std::map<std::string, std::string> values{
        {"session_id", snapshot.sessionId},
        {"chat_record_id", snapshot.ChatRecordId},
        {"file_path", v.fileId},
        {"op_type", std::string(op.op)},
        {"result", std::string(op.result)},
        {"add_lines", std::to_string(v.diffInfo.add)},
        {"del_lines", std::to_string(v.diffInfo.del)},
        {"add_chars", std::to_string(v.diffInfo.addChars)},
        {"del_chars", std::to_string(v.diffInfo.delChars)},
        {"chat_mode", v.chatMode},
        {"method", v.method},
        {"search_replace_mode", std::to_string(SearchReplaceMode())},
    };
    const bool failed = op.result == "false";
    if (failed) {
      values["error_code"] = v.errorCode;
      values["error_msg"] = v.errorMsg;
    }
    if (op.op == "GENERATE" || failed) {
      const FileStatistics stats = GetFileStatistics(v.fileId);
      values["file_type"] = stats.fileType;
      values["file_lines"] = std::to_string(stats.lines);
      values["file_tokens"] = std::to_string(stats.tokens);
      values["file_length"] = std::to_string(stats.length);
      if (op.op == "GENERATE") {
        if (v.method == "create_file" && ::kemor::util::FileExists(v.fileId)) values["is_write"] = "true";
        log::Debugf("generate fileEdit invoke, file_path:{}, method:{}, chatMode:{}, fileType:{}, fileLength:{}",
                    v.fileId, v.method, v.chatMode, stats.fileType, stats.length);
      }
    }
    SendTrackedEvent(sink_, "chat-ai-developer-workspace-file-operation", snapshot.ChatRecordId, std::move(values));
  }

  if (status == StatusRejected) reportRejectedChange(v, snapshot);
}

void EventTrackerListener::reportRejectedChange(const WorkingSpaceFileVO& v, const Snapshot& snapshot) {
  const std::string product = AiCodeChangeProduct();
  if (product == "ide") return;
  log::Debugf("ReportBatchAiCodeChangeEvents rejected chatRecordId={}", snapshot.ChatRecordId);
  nlohmann::json item{
      {"change_id", v.id},
      {"scenario", v.chatMode},
      {"product", product},
      {"action", "rejected"},
      {"model_level", GetModelLevel(snapshot.sessionId, snapshot.ChatRecordId)},
      {"total_lines_added", v.diffInfo.add},
      {"total_lines_deleted", v.diffInfo.del},
      {"created_at", CreatedAtUtc()},
      {"file_changes", nlohmann::json::array({FileChange(v, v.diffInfo.add, v.diffInfo.del)})},
  };
  std::string text;
  try {
    text = nlohmann::json::array({std::move(item)}).dump();
  } catch (const std::exception& e) {
    log::Errorf("reportAiCodeChangeEvent: failed to marshal items, err: {}", e.what());
    return;
  }
  log::Debugf("ReportBatchAiCodeChangeEvents suggested: chatRecordId={}, data={}", snapshot.ChatRecordId, text);
  SendTrackedEvent(sink_, "ai_code.change", snapshot.ChatRecordId, {{"items", std::move(text)}});
}

// ---- change summaries ----

std::string AiCodeChangeFileExtension(std::string_view fileId) {
  const auto dot = fileId.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (fileId.find('/', dot) != std::string_view::npos) return {};
  return std::string(fileId.substr(dot + 1));
}

std::string AiCodeChangeProduct() { return global::BuildFormType == "ide" ? "ide" : "jb"; }

std::string GetModelLevel(const std::string& sessionId, const std::string& chatRecordId) {
  auto sessions = SessionServiceManager();
  if (!sessions || sessionId.empty() || chatRecordId.empty()) return {};
  definition::ChatRecord key;
  key.sessionId = sessionId;
  key.requestId = chatRecordId;
  auto record = sessions->GetChat(key);
  if (!record || record->requestId.empty()) return {};
  auto extra = nlohmann::json::parse(record->extra, nullptr, false);
  if (!extra.is_object()) return {};
  auto config = extra.find("modelConfig");
  if (config == extra.end() || !config->is_object()) return {};
  auto k = config->find("key");
  if (k == config->end() || !k->is_string()) return {};
  return k->get<std::string>();
}

void ReportBatchAiCodeChangeEvents(const std::string& sessionId, const std::string& chatRecordId,
                                   const std::vector<WorkingSpaceFileVO>& files, const EventSink& sink) {
  try {
    log::Debugf("ReportBatchAiCodeChangeEvents suggested chatRecordId={}", chatRecordId);
    if (sessionId.empty() || chatRecordId.empty()) return;
    const std::string modelLevel = GetModelLevel(sessionId, chatRecordId);
    const std::string product = AiCodeChangeProduct();
    auto changes = nlohmann::json::array();
    int64_t added = 0;
    int64_t deleted = 0;
    for (const auto& f : files) {
      if (f.status != StatusApplied) continue;
      changes.push_back(FileChange(f, f.lastDiffInfo.add, f.lastDiffInfo.del));
      added += f.lastDiffInfo.add;
      deleted += f.lastDiffInfo.del;
    }
    if (changes.empty()) return;
    nlohmann::json item{
        {"change_id", chatRecordId},
        {"scenario", "agent"},
        {"product", product},
        {"action", "suggested"},
        {"model_level", modelLevel},
        {"total_lines_added", added},
        {"total_lines_deleted", deleted},
        {"created_at", CreatedAtUtc()},
        {"file_changes", std::move(changes)},
    };
    std::string text;
    try {
      text = nlohmann::json::array({std::move(item)}).dump();
    } catch (const nlohmann::json::exception& e) {
      log::Errorf("ReportBatchAiCodeChangeEvents suggested: failed to marshal items, err: {}", e.what());
      return;
    }
    log::Debugf("ReportBatchAiCodeChangeEvents suggested: chatRecordId={}, data={}", chatRecordId, text);
    std::map<std::string, std::string> values{{"items", std::move(text)}};
    if (sink) {
      sink("ai_code.change", chatRecordId, std::move(values));
    } else {
      core::telemetry::Report("ai_code.change", chatRecordId, std::move(values));
    }
  } catch (const std::exception& e) {
    log::Errorf("ReportBatchAiCodeChangeEvents suggested panic: {}", e.what());
  } catch (...) {
    log::Errorf("ReportBatchAiCodeChangeEvents suggested panic: {}", "unknown");
  }
}

// ---- quest tasks ----

std::vector<std::string> QuestModeFileListener::SupportedTypes() const {
  return {std::string(EventSyncWorkingSpaceFile)};
}

void QuestModeFileListener::HandleEvent(const std::string& eventType, const EventData& data) {
  if (eventType != EventSyncWorkingSpaceFile) return;
  const auto* body = std::get_if<WorkingSpaceFileSyncResult>(&data);
  if (!body) return;
  const WorkingSpaceFileVO& v = body->workingSpaceFile;
  if (!v.sessionId.starts_with("task-")) return;

  const base::Context ctx = base::Background();
  base::Result<WorkingSpaceFileVO> change = base::Fail("working space service is not started");
  if (fileChangeLookup) {
    change = fileChangeLookup(ctx, v.sessionId, v.fileId);
  } else if (auto svc = WorkingSpaceServiceManager()) {
    change = svc->GetFileChangeBySessionId(ctx, v.sessionId, v.fileId);
  }
  if (!change) {
    log::Errorf("GetFileChangeBySessionId, sessionId: {}, fileId: {}, error:{}", v.sessionId, v.fileId,
                change.error().String());
    return;
  }

  std::string workspacePath;
  if (retrieveWorkspacePathFunc) {
    auto path = retrieveWorkspacePathFunc(ctx, v.sessionId);
    if (path) {
      workspacePath = std::move(*path);
    } else {
      log::Errorf("retrieveWorkspacePathFunc, sessionId: {}, error:{}", v.sessionId, path.error().String());
    }
  }

  definition::QuestFileChangeInfo info;
  info.fileId = change->fileId;
  info.mode = change->mode;
  info.sessionId = change->sessionId;
  info.status = change->status;
  info.beforeContent = change->beforeContent;
  info.afterContent = change->afterContent;
  info.workspacePath = workspacePath;

  if (v.status == StatusApplied && reportServerFunc) {
    reportServerFunc(ctx, info);
    log::Infof("sync working space file, sessionId: {}, event: {}", v.sessionId,
               EventString(Event{eventType, data}));
  }
  if (notifyIDEFunc) {
    info.status = v.status;
    notifyIDEFunc(ctx, info);
  }
}

}  // namespace kemor::chat::service
