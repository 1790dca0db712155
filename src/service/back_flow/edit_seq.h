#pragma once
// The edit-sequence report ("back-flow-edit-seq"): in a sampled recording window the user's own editing
// actions in a workspace are recorded, framed by the tree difference at the window's start and end.
// A window is due after its duration or once enough actions were recorded; the workspace's next
// action sends it in the background and starts over with a fresh recorder.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "definition/document_records.h"
#include "indexing/file_change/file_change.h"
#include "service/back_flow/gate.h"
#include "service/back_flow/mtree_diff.h"

namespace kemor::service::back_flow {

inline constexpr int64_t defaultBackFlowEditSeqDuration = 900;
inline constexpr int64_t defaultBackFlowEditSeqMaxCount = 1000;
inline constexpr int64_t defaultBackFlowEditSeqRatioBp = 500;
inline constexpr int64_t defaultBackFlowNesRatio = 10;
inline constexpr int64_t kEditSeqMaxPayload = 512000;
inline constexpr base::Duration kWindowTreeDiffLimit = std::chrono::milliseconds(400);

struct EditSequenceAction {
  int64_t Timestamp = 0;  // Unix seconds of the last event merged in
  std::shared_ptr<indexing::file_change::FileChange> FileChange;
};

// JSON list of {filePath, updateTime, diffPatch}; empty text for no list.
std::string changesToDiff(const std::vector<std::shared_ptr<indexing::file_change::FileChange>>* changes);

// A uniform integer in [0, n).
int64_t DrawBelow(int64_t n);

class EditSeqReporter : public std::enable_shared_from_this<EditSeqReporter> {
 public:
  explicit EditSeqReporter(std::string workspacePath);

  const std::string& ReportId() const { return reportId_; }
  // Inside an open window true; else a draw ("edit_seq": basis points, "nes": percent) that opens one.
  // An editing action never waits for the tree difference: its window opens at once, the start
  // difference is taken in the background, and a failed difference closes the window again.
  bool sampleCheck(const base::Context& ctx, const std::string& kind);
  // Opens a window: takes the tree difference (400 ms at most, outside the reporter's lock); false when
  // it failed.
  bool beforeRecord(const base::Context& ctx, const std::string& workspacePath);
  // Due by duration or by count (only with a window and an action); sets the reason.
  bool needReportVexum();
  // Records one action (joined to the last when it continues it); the number of actions.
  size_t appendEditAction(const definition::WillChangeTextDocumentParams* p);
  // Sends the report once.
  void Fire();

  std::string ReportReason();
  size_t ActionCount();
  bool WindowOpen();
  // True while the start difference of the open window is still being taken.
  bool StartPending();

 private:
  // Stores the start difference of window `generation`, or closes that window when it failed.
  void takeStartDiff(uint64_t generation);

  const std::string reportId_;
  std::mutex lock_;
  const std::string workspacePath_;
  std::string reportReason_;
  std::vector<EditSequenceAction> editSequence_;
  int64_t recordTimeStart_ = 0;
  std::optional<MTreeDiff> mtreeDiffStart_;
  uint64_t windowGeneration_ = 0;
  bool startPending_ = false;
  std::atomic<int32_t> fired_{0};
};

class BackFlowEditSeqManager {
 public:
  // (reporter, "") when the gate is open and the sample hits; else (null, reason).
  std::pair<std::shared_ptr<EditSeqReporter>, std::string> backFlowEditSeqEnabled(const base::Context& ctx,
                                                                                 const std::string& workspacePath);
  std::pair<std::shared_ptr<EditSeqReporter>, std::string> backFlowNesEnabled(const base::Context& ctx,
                                                                             const std::string& workspacePath);
  // The workspace's reporter; a due one is sent in the background and replaced.
  std::shared_ptr<EditSeqReporter> getOrCreateReporter(const std::string& workspacePath);
  void Clear();

 private:
  std::pair<std::shared_ptr<EditSeqReporter>, std::string> enabled(const base::Context& ctx, const std::string& workspacePath,
                                                                  const std::string& kind);
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<EditSeqReporter>> reporters_;
};

BackFlowEditSeqManager& GlobalEditSeqManager();

// Records one editing action of the editor (the will-change handler calls it for every event).
void BackFlowReportEditSeq(const base::Context& ctx, const definition::WillChangeTextDocumentParams* params);

}  // namespace kemor::service::back_flow
