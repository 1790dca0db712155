#include "extension/task/task_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "base/clock.h"
#include "chat/experts/team_storage.h"
#include "common/logging/logging.h"
#include "util/atomic_file.h"
#include "util/record_io.h"

namespace kemor::extension::task {

KEMOR_RECORD_JSON(Task)

namespace {

namespace log = common::logging;
namespace fs = std::filesystem;

int64_t TaskNowMillis() { return base::UnixMillis(base::Now()); }

// The id read as an integer; 0 when it is not one.
int64_t NumericId(const std::string& id) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  return ec == std::errc() && p == id.data() + id.size() ? v : 0;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::mutex g_taskStoresMu;
std::unordered_map<std::string, std::shared_ptr<TaskStore>> g_taskStores;

}  // namespace

bool IsValidStatus(std::string_view s) {
  return s == kStatusPending || s == kStatusInProgress || s == kStatusCompleted || s == kStatusCancelled || s == kStatusFailed;
}

bool IsSafeFolderName(std::string_view id) {
  if (id.empty() || id == ".") return false;
  if (id.find("..") != std::string_view::npos) return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Task NewTask(std::string id, std::string subject, std::string description) {
  Task t;
  t.ID = std::move(id);
  t.Subject = std::move(subject);
  t.Description = std::move(description);
  t.Status = kStatusPending;
  t.GmtCreate = t.GmtModified = TaskNowMillis();
  return t;
}

TaskStore::TaskStore(std::string folder) : folder_(std::move(folder)) {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return;  // no folder yet: an empty list
  std::vector<fs::path> files;
  for (const auto& e : it) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in.good() && !in.eof()) {
      log::Warnf("Failed to read task file {}", p.string());
      continue;
    }
    Task t;
    try {
      from_json(nlohmann::ordered_json::parse(ss.str()), t);
    } catch (const std::exception& e) {
      log::Warnf("Failed to decode task file {}: {}", p.string(), e.what());
      continue;
    }
    if (!IsSafeFolderName(t.ID) || find(t.ID) != nullptr) {
      log::Warnf("Skipped task file {}: invalid or repeated id", p.string());
      continue;
    }
    tasks_.push_back(std::move(t));
  }
}

Task* TaskStore::find(const std::string& id) {
  for (auto& t : tasks_) {
    if (t.ID == id) return &t;
  }
  return nullptr;
}

const Task* TaskStore::find(const std::string& id) const { return const_cast<TaskStore*>(this)->find(id); }

base::Status TaskStore::write(const Task& t) const {
  if (!IsSafeFolderName(t.ID)) return base::Failf("invalid task ID: {}", t.ID);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return base::Failf("create task folder {}: {}", folder_, ec.message());
  nlohmann::ordered_json j;
  to_json(j, t);
  return ::kemor::util::WriteFileAtomic((fs::path(folder_) / (t.ID + ".json")).string(),
                                        j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace), 0600);
}

void TaskStore::writeLogged(const Task& t) const {
  if (auto s = write(t); !s) log::Errorf("Failed to persist task {}: {}", t.ID, s.error());
}

base::Result<Task> TaskStore::CreateTaskAutoID(const Task* task) {
  if (task == nullptr) return base::Fail("task cannot be nil");
  std::unique_lock lk(mu_);
  int64_t maxId = 0;
  for (const auto& t : tasks_) maxId = std::max(maxId, NumericId(t.ID));
  Task t = *task;
  t.ID = std::to_string(maxId + 1);
  t.GmtCreate = t.GmtModified = TaskNowMillis();
  if (t.Status.empty()) t.Status = kStatusPending;
  if (auto s = write(t); !s) {
    log::Errorf("Failed to persist task {}: {}", t.ID, s.error());
    return base::Fail(s.error());
  }
  tasks_.push_back(t);
  return t;
}

base::Result<Task> TaskStore::GetTask(const std::string& id) const {
  std::shared_lock lk(mu_);
  const Task* t = find(id);
  if (t == nullptr) return base::Failf("task with ID {} not found", id);
  return *t;
}

base::Status TaskStore::UpdateTask(const Task* task) {
  if (task == nullptr) return base::Fail("task cannot be nil");
  if (task->ID.empty()) return base::Fail("task ID cannot be empty");
  auto r = UpdateTaskWith(task->ID, [&](Task& t) {
    const int64_t created = t.GmtCreate;
    t = *task;
    t.GmtCreate = created;
    return base::Ok();
  });
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

base::Result<Task> TaskStore::UpdateTaskWith(const std::string& id, const std::function<base::Status(Task&)>& change) {
  std::unique_lock lk(mu_);
  Task* stored = find(id);
  if (stored == nullptr) return base::Failf("task with ID {} not found", id);
  Task before = *stored;
  Task copy = *stored;
  if (auto s = change(copy); !s) return base::Fail(s.error());
  copy.ID = before.ID;
  copy.GmtCreate = before.GmtCreate;
  copy.GmtModified = TaskNowMillis();
  if (auto s = write(copy); !s) {
    log::Errorf("Failed to persist updated task {}: {}", copy.ID, s.error());
    return base::Fail(s.error());
  }
  *stored = std::move(copy);
  return before;
}

TaskListResult TaskStore::GetTaskListResponse() const {
  TaskListResult r;
  {
    std::shared_lock lk(mu_);
    r.Tasks = tasks_;
  }
  std::stable_sort(r.Tasks.begin(), r.Tasks.end(), [](const Task& a, const Task& b) { return NumericId(a.ID) < NumericId(b.ID); });
  r.TotalCount = static_cast<int>(r.Tasks.size());
  for (const auto& t : r.Tasks) {
    if (t.Status == kStatusPending) ++r.PendingCount;
    if (t.Status == kStatusCompleted) ++r.CompleteCount;
  }
  return r;
}

base::Status TaskStore::AddBlocks(const std::string& id, const std::vector<std::string>& blocks) {
  std::unique_lock lk(mu_);
  Task* t = find(id);
  if (t == nullptr) return base::Failf("task with ID {} not found", id);
  const int64_t now = TaskNowMillis();
  for (const auto& other : blocks) {
    Task* o = other == id ? nullptr : find(other);
    if (o == nullptr || Contains(t->Blocks, other)) continue;
    t->Blocks.push_back(other);
    if (!Contains(o->BlockedBy, id)) o->BlockedBy.push_back(id);
    o->GmtModified = now;
    writeLogged(*o);
  }
  t->GmtModified = now;
  writeLogged(*t);
  return base::Ok();
}

base::Status TaskStore::AddBlockedBy(const std::string& id, const std::vector<std::string>& blockedBy) {
  std::unique_lock lk(mu_);
  Task* t = find(id);
  if (t == nullptr) return base::Failf("task with ID {} not found", id);
  const int64_t now = TaskNowMillis();
  for (const auto& other : blockedBy) {
    Task* o = other == id ? nullptr : find(other);
    if (o == nullptr || Contains(t->BlockedBy, other)) continue;
    t->BlockedBy.push_back(other);
    if (!Contains(o->Blocks, id)) o->Blocks.push_back(id);
    o->GmtModified = now;
    writeLogged(*o);
  }
  t->GmtModified = now;
  writeLogged(*t);
  return base::Ok();
}

std::vector<Task> TaskStore::GetBlockingTasks(const std::string& id) const {
  std::shared_lock lk(mu_);
  std::vector<Task> out;
  if (const Task* t = find(id)) {
    for (const auto& b : t->BlockedBy) {
      if (const Task* o = find(b)) out.push_back(*o);
    }
  }
  return out;
}

std::vector<Task> TaskStore::GetBlockedTasks(const std::string& id) const {
  std::shared_lock lk(mu_);
  std::vector<Task> out;
  if (const Task* t = find(id)) {
    for (const auto& b : t->Blocks) {
      if (const Task* o = find(b)) out.push_back(*o);
    }
  }
  return out;
}

std::vector<std::string> TaskStore::UpdateDependenciesOnComplete(const std::string& id) {
  std::unique_lock lk(mu_);
  std::vector<std::string> unblocked;
  Task* t = find(id);
  if (t == nullptr) return unblocked;
  const int64_t now = TaskNowMillis();
  for (const auto& b : t->Blocks) {
    Task* o = find(b);
    if (o == nullptr) continue;
    auto it = std::remove(o->BlockedBy.begin(), o->BlockedBy.end(), id);
    if (it == o->BlockedBy.end()) continue;  // already released
    o->BlockedBy.erase(it, o->BlockedBy.end());
    o->GmtModified = now;
    writeLogged(*o);
    if (o->BlockedBy.empty()) unblocked.push_back(o->ID);
  }
  return unblocked;
}

std::string TaskFolderOf(const std::string& sessionId) {
  return (fs::path(chat::experts::NewTeamStorage(sessionId).SessionPath()) / "tasks").string();
}

base::Result<std::shared_ptr<TaskStore>> GetTaskStore(const std::string& sessionId) {
  if (!IsSafeFolderName(sessionId)) return base::Failf("invalid session id: {}", sessionId);
  std::lock_guard lk(g_taskStoresMu);
  auto& store = g_taskStores[sessionId];
  if (!store) store = std::make_shared<TaskStore>(TaskFolderOf(sessionId));
  return store;
}

void DropTaskStores() {
  std::lock_guard lk(g_taskStoresMu);
  g_taskStores.clear();
}

}  // namespace kemor::extension::task
