#pragma once
// Working-space listeners: every push of a file version (and of the snapshot list) to the editor is
// handed to the registered listeners too. EventTrackerListener turns status changes of AI-made versions
// into telemetry and re-indexes a file whose change was rolled back; QuestModeFileListener forwards the
// file changes of quest task sessions. ReportBatchAiCodeChangeEvents sums up what an agent turn suggested.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

inline constexpr std::string_view EventSyncWorkingSpaceFile = "SYNC_WORKING_SPACE_FILE";
inline constexpr std::string_view EventSyncSnapshotList = "SYNC_SNAPSHOT_LIST";

// The body of a push: a file version's or the snapshot list's.
using EventData =
    std::variant<std::monostate, definition::WorkingSpaceFileSyncResult, definition::SnapshotListSyncResult>;

struct Event {
  std::string Type;
  EventData Data;
};
// A short form for logs: the type and what the body names (never its contents).
std::string EventString(const Event& event);

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void HandleEvent(const std::string& eventType, const EventData& data) = 0;
  virtual std::vector<std::string> SupportedTypes() const = 0;
};

// The registered listeners, in order. Filled at start, read afterwards.
void SetListeners(std::vector<std::shared_ptr<Listener>> listeners);
void RegisterListener(std::shared_ptr<Listener> listener);
std::vector<std::shared_ptr<Listener>> Listeners();
// Hands the body to each registered listener that supports the type, once, in registration order, in
// the calling task.
void NotifyListeners(const std::string& eventType, const EventData& data);

// Sends one telemetry event: type, request id, values.
using EventSink = std::function<void(const std::string&, const std::string&, std::map<std::string, std::string>)>;

// Telemetry of a version's status changes: an event when a version first seen "GENERATING" moves on,
// until it is accepted, rejected, or its generation or apply fails or is cancelled. A rejection also
// brings the workspace index up to date for the file.
class EventTrackerListener : public Listener {
 public:
  // A null sink sends through the telemetry reporter, each event from a background task.
  explicit EventTrackerListener(EventSink sink = nullptr);
  void HandleEvent(const std::string& eventType, const EventData& data) override;
  std::vector<std::string> SupportedTypes() const override;

 private:
  void reportRejectedChange(const definition::WorkingSpaceFileVO& file, const definition::Snapshot& snapshot);

  EventSink sink_;
};

// The text after the path's last "." when no "/" follows it; else empty.
std::string AiCodeChangeFileExtension(std::string_view fileId);
// The model key of the chat record's "modelConfig" in its Extra; empty when it cannot be read.
std::string GetModelLevel(const std::string& sessionId, const std::string& chatRecordId);
// "ide" in the editor's own build form, else "jb".
std::string AiCodeChangeProduct();

// Sends "ai_code.change" with the applied versions of an agent turn (nothing when none is applied).
// Never throws. A null sink sends through the telemetry reporter, inline.
void ReportBatchAiCodeChangeEvents(const std::string& sessionId, const std::string& chatRecordId,
                                   const std::vector<definition::WorkingSpaceFileVO>& files,
                                   const EventSink& sink = nullptr);

// Forwards the pushes of quest task sessions (ids starting "task-") with the session's whole change of
// the file. Unset callbacks are skipped.
class QuestModeFileListener : public Listener {
 public:
  using FileChangeFunc = std::function<void(const base::Context&, const definition::QuestFileChangeInfo&)>;
  using WorkspacePathFunc = std::function<base::Result<std::string>(const base::Context&, const std::string&)>;
  // The session's whole change of one file; by default the working-space service's.
  using FileChangeLookup = std::function<base::Result<definition::WorkingSpaceFileVO>(
      const base::Context&, const std::string& sessionId, const std::string& fileId)>;

  FileChangeFunc reportServerFunc;
  FileChangeFunc notifyIDEFunc;
  WorkspacePathFunc retrieveWorkspacePathFunc;
  FileChangeLookup fileChangeLookup;

  void HandleEvent(const std::string& eventType, const EventData& data) override;
  std::vector<std::string> SupportedTypes() const override;
};

}  // namespace kemor::chat::service
