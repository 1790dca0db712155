#include "chat/service/working_space_state.h"

#include <random>
#include <shared_mutex>
#include <unordered_set>

#include "base/clock.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "ide/common/invoke_tool.h"
#include "ide/common/invoke_tool.h"
#include "util/file_io.h"
#include "util/uuid.h"

namespace kemor::chat::service {

namespace log = common::logging;

namespace {

int64_t NowUnixMillis() { return base::UnixMillis(base::Now()); }

void ReportInBackground(std::string event, std::string requestId, core::telemetry::EventData data) {
  // The reporter queues the event and returns at once; a failed send never reaches the caller.
  core::telemetry::Report(event, requestId, std::move(data));
}

}  // namespace

// ---- CheckableMutex ----

void CheckableMutex::LockAs(const std::string* token) {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return !held_; });
  held_ = true;
  holder_ = token ? *token : std::string();
  locked_.store(NowUnixMillis());
}

void CheckableMutex::Lock() { LockAs(nullptr); }

void CheckableMutex::Unlock() {
  std::lock_guard lk(m_);
  if (locked_.load() <= 0) return;
  locked_.store(0);
  held_ = false;
  holder_.clear();
  cv_.notify_one();
}

bool CheckableMutex::TryLock() {
  int64_t expected = 0;
  if (!locked_.compare_exchange_strong(expected, NowUnixMillis())) return false;
  LockAs(nullptr);
  return true;
}

bool CheckableMutex::TryLockAs(const std::string& token) {
  int64_t expected = 0;
  if (!locked_.compare_exchange_strong(expected, NowUnixMillis())) return false;
  LockAs(&token);
  return true;
}

bool CheckableMutex::UnlockAs(const std::string& token) {
  std::lock_guard lk(m_);
  if (!held_ || holder_ != token || locked_.load() <= 0) return false;
  locked_.store(0);
  held_ = false;
  holder_.clear();
  cv_.notify_one();
  return true;
}

std::string CheckableMutex::Holder() const {
  std::lock_guard lk(m_);
  return holder_;
}

int64_t CheckableMutex::LockTime() const {
  int64_t at = locked_.load();
  if (at == 0) return -1;
  return NowUnixMillis() - at;
}

// ---- TaskQueue ----

// The slots are shared so that a waiter keeps its slot when the queue resets underneath it.
struct TaskQueue::State {
  struct Slot {
    bool hasValue = false;
    bool closed = false;
  };
  std::mutex mu;  // bookkeeping, short holds only
  std::condition_variable cv;
  std::vector<std::shared_ptr<Slot>> slots;
  std::unordered_map<std::string, int> indexMap;
  int currentIndex = -1;
  int lastIndex = -1;
  uint64_t generation = 0;  // counts resets

  static void Put(Slot& s) {
    if (!s.closed && !s.hasValue) s.hasValue = true;  // one value at most; a second is dropped
  }
};

TaskQueue::TaskQueue() : st_(std::make_shared<State>()) {}

bool TaskQueue::AddTask(const std::string& id, const std::string& sessionId) {
  log::Debugf("AddTask {} sessionId: {} begin", id, sessionId);
  std::lock_guard admit(mu_);
  log::Debugf("AddTask {} sessionId: {} get Lock", id, sessionId);
  auto& st = *st_;
  std::unique_lock lk(st.mu);
  st.slots.push_back(std::make_shared<State::Slot>());
  st.lastIndex += 1;
  const int own = st.lastIndex;
  st.indexMap[id] = own;
  bool result = true;
  if (st.currentIndex != -1) {
    const int current = st.currentIndex;
    const uint64_t generation = st.generation;
    core::telemetry::EventData values{{"session_id", sessionId},
                                      {"request_id", id},
                                      {"file_id", id},
                                      {"all_index", std::to_string(st.lastIndex)},
                                      {"current_index", std::to_string(current)}};
    ReportInBackground("edit-file-queue-add", id, values);
    auto prev = st.slots[static_cast<size_t>(current)];
    auto timedOut = std::make_shared<bool>(false);
    auto state = st_;
    auto timer = base::GetClock().AfterFunc(kTaskQueueWait, [state, timedOut] {
      std::lock_guard g(state->mu);
      *timedOut = true;
      state->cv.notify_all();
    });
    st.cv.wait(lk, [&] { return prev->hasValue || prev->closed || *timedOut; });
    const bool delivered = prev->hasValue || prev->closed;
    lk.unlock();
    timer->Stop();
    lk.lock();
    if (!delivered) {
      prev->closed = true;
      // The task's own slot gets a value, so the task behind it does not wait for it.
      if (st.generation == generation && own < static_cast<int>(st.slots.size())) {
        State::Put(*st.slots[static_cast<size_t>(own)]);
      }
      ReportInBackground("edit-file-queue-timeout", id, values);
      result = false;
    }
    if (st.generation != generation) {
      // The queue was reset meanwhile (its newest task, this one, was released): nothing to advance.
      lk.unlock();
      log::Debugf("AddTask {} sessionId: {} end", id, sessionId);
      return result;
    }
  }
  st.currentIndex += 1;
  lk.unlock();
  log::Debugf("AddTask {} sessionId: {} end", id, sessionId);
  return result;
}

void TaskQueue::ReleaseTask(const std::string& id) {
  log::Debugf("ReleaseTask {} begin", id);
  auto& st = *st_;
  {
    std::lock_guard lk(st.mu);
    auto it = st.indexMap.find(id);
    if (it != st.indexMap.end()) {
      const int index = it->second;
      if (index >= 0 && index <= st.lastIndex && index < static_cast<int>(st.slots.size())) {
        State::Put(*st.slots[static_cast<size_t>(index)]);
      }
      if (index == st.lastIndex) {
        for (auto& s : st.slots) s->closed = true;
        st.slots.clear();
        st.indexMap.clear();
        st.currentIndex = -1;
        st.lastIndex = -1;
        st.generation += 1;
      }
      st.cv.notify_all();
    }
  }
  log::Debugf("ReleaseTask {} end", id);
}

// ---- maps ----

namespace {

template <class V>
struct GuardedMap {
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, V> data;

  std::pair<V, bool> Get(const std::string& k) const {
    std::shared_lock lk(mu);
    auto it = data.find(k);
    if (it == data.end()) return {V{}, false};
    return {it->second, true};
  }
  void Set(const std::string& k, V v) {
    std::unique_lock lk(mu);
    data.insert_or_assign(k, std::move(v));
  }
  void Del(const std::string& k) {
    std::unique_lock lk(mu);
    data.erase(k);
  }
  void Clear() {
    std::unique_lock lk(mu);
    data.clear();
  }
};

// Maps keyed by an outer key (session or project), then an inner one.
template <class V>
struct NestedMap {
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, std::unordered_map<std::string, V>> data;

  std::pair<V, bool> Get(const std::string& outer, const std::string& inner) const {
    std::shared_lock lk(mu);
    auto o = data.find(outer);
    if (o == data.end()) return {V{}, false};
    auto i = o->second.find(inner);
    if (i == o->second.end()) return {V{}, false};
    return {i->second, true};
  }
  void Set(const std::string& outer, const std::string& inner, V v) {
    std::unique_lock lk(mu);
    data[outer].insert_or_assign(inner, std::move(v));
  }
  void DelInner(const std::string& outer, const std::string& inner) {
    std::unique_lock lk(mu);
    auto o = data.find(outer);
    if (o != data.end()) o->second.erase(inner);
  }
  void InitOuter(const std::string& outer) {
    std::unique_lock lk(mu);
    data[outer].clear();
  }
  void DelOuter(const std::string& outer) {
    std::unique_lock lk(mu);
    data.erase(outer);
  }
  void Clear() {
    std::unique_lock lk(mu);
    data.clear();
  }
};

struct FileHold {
  std::string filePath;
  bool queue = false;
};

struct WorkingSpaceRegistry {
  GuardedMap<definition::Snapshot> currentSnapshots;
  NestedMap<int> sessionStatuses;
  GuardedMap<GeneratingContent> generating;
  GuardedMap<ApplyingContent> applying;
  std::mutex fileMessageMu;  // one lock for messages and codes
  std::unordered_map<std::string, std::string> fileMessages;
  std::unordered_map<std::string, std::string> fileMessageCodes;
  GuardedMap<base::Chan<std::string>> fileChans;
  GuardedMap<std::shared_ptr<TaskQueue>> queues;
  GuardedMap<std::string> snapshotRequestIds;
  GuardedMap<std::string> methods;
  NestedMap<int> versions;
  NestedMap<definition::DiffInfo> diffInfos;
  NestedMap<definition::DiffInfo> lastDiffInfos;
  GuardedMap<std::shared_ptr<CheckableMutex>> sessionLocks;
  GuardedMap<std::shared_ptr<CheckableMutex>> fileLocks;
  GuardedMap<std::string> ing;
  GuardedMap<std::string> progress;
  GuardedMap<FileHold> holds;  // item id -> what it took
  std::mutex createMu;         // get-or-create of locks and queues
  std::atomic<int> fileParallelMode{0};
  std::atomic<int> searchReplaceMode{0};
};

WorkingSpaceRegistry& Registry() {
  static WorkingSpaceRegistry r;
  return r;
}

template <class V>
V GetOrCreate(GuardedMap<V>& map, const std::string& key) {
  auto& r = Registry();
  std::lock_guard lk(r.createMu);
  auto [v, found] = map.Get(key);
  if (found) return v;
  V fresh = std::make_shared<typename V::element_type>();
  map.Set(key, fresh);
  return fresh;
}

}  // namespace

std::pair<definition::Snapshot, bool> GetCurrentSnapshot(const std::string& sessionId) {
  return Registry().currentSnapshots.Get(sessionId);
}
void SetCurrentSnapshot(const std::string& sessionId, const definition::Snapshot& snapshot) {
  Registry().currentSnapshots.Set(sessionId, snapshot);
}
void DelCurrentSnapshot(const std::string& sessionId) { Registry().currentSnapshots.Del(sessionId); }

std::pair<int, bool> GetCurrentSessionStatus(const std::string& projectUri, const std::string& sessionId) {
  return Registry().sessionStatuses.Get(projectUri, sessionId);
}
void SetCurrentSessionStatus(const std::string& projectUri, const std::string& sessionId, int status) {
  Registry().sessionStatuses.Set(projectUri, sessionId, status);
}
void DelCurrentSessionStatus(const std::string& projectUri, const std::string& sessionId) {
  Registry().sessionStatuses.DelInner(projectUri, sessionId);
}

std::vector<std::string> GetAllActiveSessions() {
  auto& m = Registry().sessionStatuses;
  std::shared_lock lk(m.mu);
  std::vector<std::string> out;
  for (const auto& [project, sessions] : m.data) {
    for (const auto& [id, status] : sessions) {
      if (status == 2) out.push_back(id);
    }
  }
  return out;
}

std::pair<GeneratingContent, bool> GetWorkingSpaceFileGeneratingContent(const std::string& key) {
  return Registry().generating.Get(key);
}
void SetWorkingSpaceFileGeneratingContent(const std::string& key, GeneratingContent content) {
  Registry().generating.Set(key, std::move(content));
}
void DelWorkingSpaceFileGeneratingContent(const std::string& key) { Registry().generating.Del(key); }

std::pair<ApplyingContent, bool> GetWorkingSpaceFileApplyingContent(const std::string& key) {
  return Registry().applying.Get(key);
}
void SetWorkingSpaceFileApplyingContent(const std::string& key, ApplyingContent content) {
  Registry().applying.Set(key, std::move(content));
}
void DelWorkingSpaceFileApplyingContent(const std::string& key) { Registry().applying.Del(key); }

namespace {
std::string FindText(const std::unordered_map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? std::string() : it->second;
}
}  // namespace

std::string GetFileMessage(const std::string& id) {
  auto& r = Registry();
  std::lock_guard lk(r.fileMessageMu);
  return FindText(r.fileMessages, id);
}
std::string GetFileMessageCode(const std::string& id) {
  auto& r = Registry();
  std::lock_guard lk(r.fileMessageMu);
  return FindText(r.fileMessageCodes, id);
}
void SetFileMessage(const std::string& id, const std::string& message) {
  auto& r = Registry();
  std::lock_guard lk(r.fileMessageMu);
  r.fileMessages[id] = message;
}
void SetFileMessageCode(const std::string& id, const std::string& code) {
  auto& r = Registry();
  std::lock_guard lk(r.fileMessageMu);
  r.fileMessageCodes[id] = code;
}
void SetFileMessageAndCode(const std::string& id, const std::string& message, const std::string& code) {
  SetFileMessage(id, message);
  SetFileMessageCode(id, code);
}
void CleanFileMessage(const std::string& id) {
  auto& r = Registry();
  std::lock_guard lk(r.fileMessageMu);
  r.fileMessages.erase(id);
  r.fileMessageCodes.erase(id);
}

std::pair<base::Chan<std::string>, bool> GetGlobalFileChan(const std::string& key) {
  return Registry().fileChans.Get(key);
}
void SetGlobalFileChan(const std::string& key, base::Chan<std::string> ch) {
  Registry().fileChans.Set(key, std::move(ch));
}
void DelGlobalFileChan(const std::string& key) { Registry().fileChans.Del(key); }

std::pair<std::shared_ptr<TaskQueue>, bool> GetWorkingSpaceFileQueue(const std::string& filePath) {
  return Registry().queues.Get(filePath);
}
void SetWorkingSpaceFileQueue(const std::string& filePath, std::shared_ptr<TaskQueue> queue) {
  Registry().queues.Set(filePath, std::move(queue));
}

std::pair<std::string, bool> GetSnapshotRequestId(const std::string& snapshotId) {
  return Registry().snapshotRequestIds.Get(snapshotId);
}
void SetSnapshotRequestId(const std::string& snapshotId, const std::string& requestId) {
  Registry().snapshotRequestIds.Set(snapshotId, requestId);
}

std::pair<std::string, bool> GetWorkingSpaceFileMethod(const std::string& id) { return Registry().methods.Get(id); }
void SetWorkingSpaceFileMethod(const std::string& id, const std::string& method) {
  Registry().methods.Set(id, method);
}
void DelWorkingSpaceFileMethod(const std::string& id) { Registry().methods.Del(id); }

std::pair<int, bool> GetWorkingSpaceFileVersion(const std::string& sessionId, const std::string& filePath) {
  return Registry().versions.Get(sessionId, filePath);
}
void SetWorkingSpaceFileVersion(const std::string& sessionId, const std::string& filePath, int count) {
  Registry().versions.Set(sessionId, filePath, count);
}
void InitWorkingSpaceFileVersionMap(const std::string& sessionId) { Registry().versions.InitOuter(sessionId); }
void DelWorkingSpaceFileVersionMap(const std::string& sessionId) { Registry().versions.DelOuter(sessionId); }

std::pair<definition::DiffInfo, bool> GetWorkingSpaceFileDiffInfo(const std::string& sessionId,
                                                                  const std::string& filePath) {
  return Registry().diffInfos.Get(sessionId, filePath);
}
void SetWorkingSpaceFileDiffInfo(const std::string& sessionId, const std::string& filePath,
                                 const definition::DiffInfo& info) {
  Registry().diffInfos.Set(sessionId, filePath, info);
}
void InitWorkingSpaceFileDiffInfoMap(const std::string& sessionId) { Registry().diffInfos.InitOuter(sessionId); }
void DelWorkingSpaceFileDiffInfoMap(const std::string& sessionId) { Registry().diffInfos.DelOuter(sessionId); }

std::pair<definition::DiffInfo, bool> GetWorkingSpaceFileLastDiffInfo(const std::string& sessionId,
                                                                      const std::string& id) {
  return Registry().lastDiffInfos.Get(sessionId, id);
}
void SetWorkingSpaceFileLastDiffInfo(const std::string& sessionId, const std::string& id,
                                     const definition::DiffInfo& info) {
  Registry().lastDiffInfos.Set(sessionId, id, info);
}
void DelWorkingSpaceFileLastDiffInfoMap(const std::string& sessionId) {
  Registry().lastDiffInfos.DelOuter(sessionId);
}

std::shared_ptr<CheckableMutex> GetSessionLock(const std::string& sessionId) {
  return GetOrCreate(Registry().sessionLocks, sessionId);
}
std::shared_ptr<CheckableMutex> GetWorkingSpaceFileLock(const std::string& filePath) {
  return GetOrCreate(Registry().fileLocks, filePath);
}
std::pair<std::string, bool> GetWorkingSpaceFileIng(const std::string& id) { return Registry().ing.Get(id); }
void SetWorkingSpaceFileIng(const std::string& id, const std::string& status) { Registry().ing.Set(id, status); }
void DelWorkingSpaceFileIng(const std::string& id) { Registry().ing.Del(id); }
std::pair<std::string, bool> GetWorkingSpaceFileStatus(const std::string& id) { return Registry().progress.Get(id); }
void SetWorkingSpaceFileStatus(const std::string& id, const std::string& status) {
  Registry().progress.Set(id, status);
}
void DelWorkingSpaceFileStatus(const std::string& id) { Registry().progress.Del(id); }

void ResetWorkingSpaceState() {
  auto& r = Registry();
  r.currentSnapshots.Clear();
  r.sessionStatuses.Clear();
  r.generating.Clear();
  r.applying.Clear();
  {
    std::lock_guard lk(r.fileMessageMu);
    r.fileMessages.clear();
    r.fileMessageCodes.clear();
  }
  r.fileChans.Clear();
  r.queues.Clear();
  r.snapshotRequestIds.Clear();
  r.methods.Clear();
  r.versions.Clear();
  r.diffInfos.Clear();
  r.lastDiffInfos.Clear();
  r.sessionLocks.Clear();
  r.fileLocks.Clear();
  r.ing.Clear();
  r.progress.Clear();
  r.holds.Clear();
  r.fileParallelMode.store(0);
  r.searchReplaceMode.store(0);
}

// ---- holds ----

namespace {

// The forced-release pattern: refused while the lock is held up to limitMs, taken over above it.
bool TakeOrTakeOver(CheckableMutex& mu, const std::string& token, int64_t limitMs, int64_t& lockTime, bool& forced) {
  forced = false;
  if (mu.TryLockAs(token)) return true;
  lockTime = mu.LockTime();
  if (lockTime <= limitMs) return false;
  forced = true;
  mu.Unlock();
  return mu.TryLockAs(token);
}

}  // namespace

OpError AcquireWorkingSpaceFileHold(const std::string& itemId, const std::string& sessionId,
                                    const std::string& filePath) {
  auto& r = Registry();
  if (FileParallelMode() == 1) {
    std::shared_ptr<TaskQueue> queue;
    {
      std::lock_guard lk(r.createMu);
      auto [q, found] = r.queues.Get(filePath);
      if (!found) {
        q = std::make_shared<TaskQueue>();
        r.queues.Set(filePath, q);
      }
      queue = q;
    }
    if (!queue->AddTask(itemId, sessionId)) {
      // The slot already holds a value; releasing it resets the queue when this task is the newest.
      queue->ReleaseTask(itemId);
      return {std::string(ErrLock), fmt::format("[CreateWorkingSpaceFile] File queue wait timeout, filePath={}", filePath)};
    }
    r.holds.Set(itemId, FileHold{filePath, true});
    return {};
  }
  auto mu = GetWorkingSpaceFileLock(filePath);
  int64_t lockTime = -1;
  bool forced = false;
  bool ok = TakeOrTakeOver(*mu, itemId, kFileLockLimitMs, lockTime, forced);
  if (forced) {
    log::Warnf("[CreateWorkingSpaceFile] File lock timeout detected, forcing unlock, filePath={}, lockTime={}ms",
               filePath, lockTime);
  }
  if (!ok) {
    std::string msg =
        fmt::format("[CreateWorkingSpaceFile] File lock acquisition failed, filePath={}, lockTime={}ms", filePath, lockTime);
    log::Warnf("{}", msg);
    return {std::string(ErrLock), msg};
  }
  r.holds.Set(itemId, FileHold{filePath, false});
  return {};
}

void ReleaseWorkingSpaceFileHold(const std::string& itemId) {
  auto& r = Registry();
  auto [hold, found] = r.holds.Get(itemId);
  if (!found) return;
  r.holds.Del(itemId);
  if (hold.queue) {
    auto [queue, ok] = r.queues.Get(hold.filePath);
    if (ok) queue->ReleaseTask(itemId);
    return;
  }
  auto [mu, ok] = r.fileLocks.Get(hold.filePath);
  if (ok) mu->UnlockAs(itemId);
}

OpError AcquireSessionLock(const std::string& sessionId, const std::string& chatRecordId, const std::string& token) {
  auto mu = GetSessionLock(sessionId);
  int64_t lockTime = -1;
  bool forced = false;
  bool ok = TakeOrTakeOver(*mu, token, kSessionLockLimitMs, lockTime, forced);
  if (forced) {
    log::Warnf("[CreateSnapshot] Lock timeout detected, forcing unlock, sessionId={}, chatRecordId={}, lockTime={}ms",
               sessionId, chatRecordId, lockTime);
  }
  if (!ok) {
    log::Warnf("[CreateSnapshot] Lock acquisition failed, sessionId={}, chatRecordId={}, lockTime={}ms", sessionId,
               chatRecordId, lockTime);
    return {std::string(ErrLock),
            fmt::format("CreateSnapshot for ChatRecordId[{}] failed: Session [{}] Lock", chatRecordId, sessionId)};
  }
  return {};
}

void ReleaseSessionLock(const std::string& sessionId, const std::string& token) {
  auto [mu, ok] = Registry().sessionLocks.Get(sessionId);
  if (ok) mu->UnlockAs(token);
}

// ---- modes ----

int FileParallelMode() { return Registry().fileParallelMode.load(); }
int SearchReplaceMode() { return Registry().searchReplaceMode.load(); }
void SetFileParallelMode(int mode) { Registry().fileParallelMode.store(mode); }
void SetSearchReplaceMode(int mode) { Registry().searchReplaceMode.store(mode); }

void ApplyWorkingSpaceFlags(const core::experiment::ExperimentalCenter& flags) {
  std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int64_t> draw(1, 100);
  int64_t queueRate = flags.GetIntConfigValue("edit.file.parallel.queue.rate", "client", 100);
  SetFileParallelMode(queueRate >= draw(gen) ? 1 : 0);
  if (flags.GetIntConfigValue("tool.search.replace.mode.1.rate", "client", 0) >= draw(gen)) SetSearchReplaceMode(1);
  if (flags.GetIntConfigValue("tool.search.replace.mode.2.rate", "client", 0) >= draw(gen)) SetSearchReplaceMode(2);
}

// ---- failed edits, file save ----

FileStatistics GetFileStatistics(const std::string& filePath) {
  FileStatistics stats;
  if (auto dot = filePath.rfind('.'); dot != std::string::npos) stats.fileType = filePath.substr(dot + 1);
  auto read = ::kemor::util::GetUtf8FileContent(filePath);
  const std::string text = read.err ? std::string() : read.data;
  stats.length = static_cast<int64_t>(text.size());
  stats.lines = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'));
  stats.tokens = stats.length > 3 ? stats.length / 3 : 1;
  return stats;
}

std::map<std::string, std::string> FileEditErrorEventData(const std::string& sessionId,
                                                          const std::string& chatRecordId,
                                                          const std::string& filePath, const std::string& opType,
                                                          const std::string& chatMode, const std::string& errorCode,
                                                          const std::string& method) {
  const FileStatistics stats = GetFileStatistics(filePath);
  const std::string& fileType = stats.fileType;
  const int64_t length = stats.length;
  std::map<std::string, std::string> data{
      {"result", "false"},
      {"session_id", sessionId},
      {"chat_record_id", chatRecordId},
      {"file_path", filePath},
      {"op_type", opType},
      {"chat_mode", chatMode},
      {"error_code", errorCode},
      {"method", method},
      {"search_replace_mode", std::to_string(SearchReplaceMode())},
      {"file_type", fileType},
      {"file_lines", std::to_string(stats.lines)},
      {"file_tokens", std::to_string(stats.tokens)},
      {"file_length", std::to_string(length)},
  };
  if (method == "create_file" && ::kemor::util::FileExists(filePath)) data["is_write"] = "true";
  log::Debugf(
      "generate fileEdit invoke, file_path:{}, method:{}, chatMode:{}, fileType:{}, fileLength:{}, result:false, "
      "errorCode:{}",
      filePath, method, chatMode, fileType, length, errorCode);
  return data;
}

void ReportFileEditError(const std::string& sessionId, const std::string& chatRecordId, const std::string& filePath,
                         const std::string& opType, const std::string& chatMode, const std::string& errorCode,
                         const std::string& method) {
  auto data = FileEditErrorEventData(sessionId, chatRecordId, filePath, opType, chatMode, errorCode, method);
  ReportInBackground("chat-ai-developer-workspace-file-operation", chatRecordId, std::move(data));
}

base::Result<bool> ReadSaveFileAnswer(const base::Result<ide::common::ToolInvokeResponse>& answer) {
  if (answer && answer->success) {
    auto it = answer->result.find("saved");
    if (it == answer->result.end() || !it->second.is_boolean()) return base::Fail("saveFile failed");
    return it->second.get<bool>();
  }
  std::string message;
  if (!answer) {
    message = answer.error().String();
  } else if (!answer->errorMessage.empty()) {
    message = answer->errorMessage;
  } else {
    message = "response is nil";
  }
  log::Errorf("saveFile Error: {}", message);
  if (!answer) return std::unexpected(answer.error());
  return base::Fail(message);
}

base::Result<bool> saveFile(const base::Context& ctx, const std::string& filePath) {
  ide::common::ToolInvokeRequest req;
  req.sessionId = ::kemor::util::NewUUID();
  req.requestId = ::kemor::util::NewUUID();
  req.toolCallId = ::kemor::util::NewUUID();
  req.name = "save_file";
  req.parameters["file_path"] = filePath;
  req.async = false;
  return ReadSaveFileAnswer(ide::common::InvokeTool(ctx, req, ide::common::kToolInvokeReplySeconds));
}

}  // namespace kemor::chat::service
