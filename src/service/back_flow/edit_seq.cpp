#include "service/back_flow/edit_seq.h"

#include <nlohmann/json.hpp>

#include <random>

#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "global/global.h"
#include "service/back_flow/mtree_provider.h"
#include "util/uuid.h"

namespace kemor::service::back_flow {
namespace {

namespace log = common::logging;

int64_t NowSeconds() { return std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count(); }

int64_t EditSeqDuration() { return FlagInt("backflow.editseq.duration", defaultBackFlowEditSeqDuration); }
int64_t EditSeqMaxCount() { return FlagInt("backflow.editseq.max.count", defaultBackFlowEditSeqMaxCount); }

}  // namespace

int64_t DrawBelow(int64_t n) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
}

std::string changesToDiff(const std::vector<std::shared_ptr<indexing::file_change::FileChange>>* changes) {
  if (!changes) return "";
  auto list = nlohmann::ordered_json::array();
  for (const auto& c : *changes) {
    if (!c) continue;
    nlohmann::ordered_json j;
    j["filePath"] = c->FilePath;
    j["updateTime"] = c->UpdateTime.load();
    j["diffPatch"] = c->GetDiffPatch();
    list.push_back(std::move(j));
  }
  return list.dump();
}

EditSeqReporter::EditSeqReporter(std::string workspacePath)
    : reportId_("edit-seq-" + util::NewUUID()), workspacePath_(std::move(workspacePath)) {}

bool EditSeqReporter::sampleCheck(const base::Context& ctx, const std::string& kind) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(lock_);
    auto now = NowSeconds();
    if (recordTimeStart_ <= now && now - recordTimeStart_ < EditSeqDuration()) return true;
    bool hit = false;
    if (kind == "nes") {
      hit = DrawBelow(100) < FlagInt("backflow.nes.ratio", defaultBackFlowNesRatio);
    } else if (kind == "edit_seq") {
      hit = DrawBelow(10000) < FlagInt("backflow.editseq.ratio.bp", defaultBackFlowEditSeqRatioBp);
    }
    if (!hit) return false;
    if (kind == "edit_seq") {
      recordTimeStart_ = now;
      editSequence_.clear();
      editSequence_.reserve(1000);
      mtreeDiffStart_.reset();
      startPending_ = true;
      generation = ++windowGeneration_;
    }
  }
  if (kind != "edit_seq") return beforeRecord(ctx, workspacePath_);
  core::stable::GoSafe(
      base::Background(), [self = shared_from_this(), generation] { self->takeStartDiff(generation); },
      core::stable::SceneBackflow);
  return true;
}

void EditSeqReporter::takeStartDiff(uint64_t generation) {
  auto diff = DefaultMtreeDiffProvider().GetMtreeDiffWithTimeout(base::Background(), "", "", workspacePath_, kWindowTreeDiffLimit);
  std::lock_guard lock(lock_);
  if (generation != windowGeneration_) return;
  startPending_ = false;
  if (!diff) {
    log::Errorf("[back-flow][edit-seq][{}] failed to get mtree diff, err: {}", workspacePath_, diff.error().String());
    recordTimeStart_ = 0;
    editSequence_.clear();
    return;
  }
  mtreeDiffStart_ = std::move(*diff);
}

bool EditSeqReporter::beforeRecord(const base::Context& ctx, const std::string& workspacePath) {
  auto diff = DefaultMtreeDiffProvider().GetMtreeDiffWithTimeout(ctx, "", "", workspacePath, kWindowTreeDiffLimit);
  std::lock_guard lock(lock_);
  ++windowGeneration_;
  startPending_ = false;
  mtreeDiffStart_ = diff ? std::optional<MTreeDiff>(std::move(*diff)) : std::nullopt;
  if (!diff) {
    log::Errorf("[back-flow][edit-seq][{}] failed to get mtree diff, err: {}", workspacePath_, diff.error().String());
    return false;
  }
  recordTimeStart_ = NowSeconds();
  editSequence_.clear();
  editSequence_.reserve(1000);
  return true;
}

bool EditSeqReporter::WindowOpen() {
  std::lock_guard lock(lock_);
  return recordTimeStart_ != 0;
}

bool EditSeqReporter::StartPending() {
  std::lock_guard lock(lock_);
  return startPending_;
}

bool EditSeqReporter::needReportVexum() {
  std::lock_guard lock(lock_);
  if (recordTimeStart_ == 0 || editSequence_.empty()) return false;
  auto now = NowSeconds();
  if (now > recordTimeStart_ && now - recordTimeStart_ > EditSeqDuration()) {
    reportReason_ = "reach_duration";
    return true;
  }
  if (static_cast<int64_t>(editSequence_.size()) >= EditSeqMaxCount()) {
    reportReason_ = "reach_count";
    return true;
  }
  return false;
}

size_t EditSeqReporter::appendEditAction(const definition::WillChangeTextDocumentParams* p) {
  if (!p) return 0;
  std::lock_guard lock(lock_);
  if (!editSequence_.empty() && editSequence_.back().FileChange && editSequence_.back().FileChange->ShouldJoin(*p)) {
    editSequence_.back().Timestamp = NowSeconds();
    editSequence_.back().FileChange->Join(*p);
    return editSequence_.size();
  }
  editSequence_.push_back({NowSeconds(), indexing::file_change::BuildFileChange(*p)});
  return editSequence_.size();
}

std::string EditSeqReporter::ReportReason() {
  std::lock_guard lock(lock_);
  return reportReason_;
}

size_t EditSeqReporter::ActionCount() {
  std::lock_guard lock(lock_);
  return editSequence_.size();
}

void EditSeqReporter::Fire() {
  int32_t expected = 0;
  if (!fired_.compare_exchange_strong(expected, 1)) return;
  auto requestId = util::NewUUID();
  Payload p;
  p["ver"] = "1";
  p["workspace_path"] = workspacePath_;
  p["report_reason"] = ReportReason();
  p["edit_seq_report_id"] = reportId_;
  fillTarvelTags(p, workspacePath_);
  auto end = DefaultMtreeDiffProvider().GetMtreeDiffWithTimeout(base::Background(), "", "", workspacePath_, kWindowTreeDiffLimit);
  if (end) {
    p["mtree_diff_end_gzip_b64"] = GzipThenBase64(ToJson(*end));
  } else {
    p["mtree_diff_end_err"] = end.error().String();
  }
  {
    std::lock_guard lock(lock_);
    p["record_time_start"] = std::to_string(recordTimeStart_ * 1000);
    p["record_time_end"] = std::to_string(base::UnixMillis(base::Now()));
    if (!editSequence_.empty()) {
      std::vector<std::shared_ptr<indexing::file_change::FileChange>> changes;
      changes.reserve(editSequence_.size());
      for (const auto& a : editSequence_) changes.push_back(a.FileChange);
      p["edit_sequence_gzip_b64"] = GzipThenBase64(changesToDiff(&changes));
      p["edit_sequence_size"] = std::to_string(editSequence_.size());
    }
    if (mtreeDiffStart_) p["mtree_diff_start_gzip_b64"] = GzipThenBase64(ToJson(*mtreeDiffStart_));
  }
  auto size = PayloadSize(p);
  log::Debugf("[back-flow][edit-seq-finish][{}] report edit sequence, extInfoSize: {} ", workspacePath_, size);
  if (size > kEditSeqMaxPayload) {
    log::Warnf("[back-flow][edit-seq][{}] extInfoSize {} exceeds limit {}, skip report", workspacePath_, size, kEditSeqMaxPayload);
    return;
  }
  p["ext_info_size_map"] = SizeMapJson(PayloadSizeMap(p));
  p["ext_info_size"] = std::to_string(size);
  (void)core::telemetry::ReportSync(kEventEditSeq, requestId, std::move(p));
}

std::pair<std::shared_ptr<EditSeqReporter>, std::string> BackFlowEditSeqManager::enabled(const base::Context& ctx,
                                                                                        const std::string& workspacePath,
                                                                                        const std::string& kind) {
  auto [open, reason] = BackFlowEnabled(workspacePath);
  if (!open) return {nullptr, reason};
  auto r = getOrCreateReporter(workspacePath);
  if (!r->sampleCheck(ctx, kind)) return {nullptr, "sample_not_hit"};
  return {r, ""};
}

std::pair<std::shared_ptr<EditSeqReporter>, std::string> BackFlowEditSeqManager::backFlowEditSeqEnabled(
    const base::Context& ctx, const std::string& workspacePath) {
  return enabled(ctx, workspacePath, "edit_seq");
}

std::pair<std::shared_ptr<EditSeqReporter>, std::string> BackFlowEditSeqManager::backFlowNesEnabled(
    const base::Context& ctx, const std::string& workspacePath) {
  return enabled(ctx, workspacePath, "nes");
}

std::shared_ptr<EditSeqReporter> BackFlowEditSeqManager::getOrCreateReporter(const std::string& workspacePath) {
  std::shared_ptr<EditSeqReporter> found;
  {
    std::shared_lock lock(mu_);
    if (auto it = reporters_.find(workspacePath); it != reporters_.end()) found = it->second;
  }
  if (found && !found->needReportVexum()) return found;
  std::unique_lock lock(mu_);
  if (found) {
    core::stable::GoSafe(base::Background(), [found] { found->Fire(); }, core::stable::SceneBackflow);
    if (auto it = reporters_.find(workspacePath); it != reporters_.end() && it->second == found) reporters_.erase(it);
  }
  if (auto it = reporters_.find(workspacePath); it != reporters_.end()) return it->second;
  auto r = std::make_shared<EditSeqReporter>(workspacePath);
  reporters_[workspacePath] = r;
  log::Debugf("[back-flow][edit-seq] created new reporter for workspace {}, will auto report after reach duration or count: ({}s, {})",
              workspacePath, EditSeqDuration(), EditSeqMaxCount());
  return r;
}

void BackFlowEditSeqManager::Clear() {
  std::unique_lock lock(mu_);
  reporters_.clear();
}

BackFlowEditSeqManager& GlobalEditSeqManager() {
  static auto* m = new BackFlowEditSeqManager();
  return *m;
}

void BackFlowReportEditSeq(const base::Context& ctx, const definition::WillChangeTextDocumentParams* params) {
  if (!params) {
    log::Info("[back-flow][edit-seq] params or change is nil, skip report");
    return;
  }
  auto [workspacePath, ok] = params->workspaceInfo.GetWorkspaceFolder();
  if (!ok) {
    log::Info("[back-flow][edit-seq] failed to get workspace path");
    return;
  }
  auto [r, reason] = GlobalEditSeqManager().backFlowEditSeqEnabled(ctx, workspacePath);
  if (r) {
    auto n = r->appendEditAction(params);
    log::Debugf("[back-flow][edit-seq][{}] added edit action, total actions: {}", workspacePath, n);
  } else if (global::DebugMode) {
    log::Debugf("[back-flow][edit-seq][{}] skip report, skipReason: {}", workspacePath, reason);
  }
}

}  // namespace kemor::service::back_flow
