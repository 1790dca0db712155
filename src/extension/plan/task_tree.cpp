#include "extension/plan/task_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "storage/sqlite/sqlite.h"
#include "util/record_io.h"

namespace kemor::extension::plan {

KEMOR_RECORD_JSON(AddOrUpdateResult)
KEMOR_RECORD_JSON(DetailPlan)

namespace {

namespace log = common::logging;
namespace db = storage::database;
using OJson = nlohmann::ordered_json;

// Load, change and save of the trees run one at a time.
std::mutex g_taskTreeStoreMu;

int64_t TreeNowMillis() { return base::UnixMillis(base::Now()); }

OJson NodeToJson(const TaskNode& n) {
  OJson j = OJson::object();
  j["id"] = n.ID;
  j["parentId"] = n.ParentID;
  j["status"] = n.Status;
  j["content"] = n.Content;
  j["startTime"] = n.StartTime;
  j["endTime"] = n.EndTime;
  j["relatedMessageIDs"] = n.RelatedMessageIDs;
  OJson children = OJson::array();
  for (const auto& c : n.Children) children.push_back(NodeToJson(*c));
  j["children"] = std::move(children);
  return j;
}

std::string TextOf(const OJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t IntOf(const OJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// Reads a node and its children into the tree; a repeated id keeps the first node. Depth is bounded by
// the JSON parser's own nesting.
void ReadNode(const OJson& j, TaskNode* parent, std::vector<std::shared_ptr<TaskNode>>& into, TaskTree& tree) {
  if (!j.is_object()) return;
  auto n = std::make_shared<TaskNode>();
  n->ID = TextOf(j, "id");
  if (n->ID.empty() || tree.Nodes.contains(n->ID)) return;
  n->ParentID = parent ? parent->ID : std::string();
  n->Status = TextOf(j, "status");
  n->Content = TextOf(j, "content");
  n->StartTime = IntOf(j, "startTime");
  n->EndTime = IntOf(j, "endTime");
  if (auto it = j.find("relatedMessageIDs"); it != j.end() && it->is_array()) {
    for (const auto& m : *it) {
      if (m.is_string()) n->RelatedMessageIDs.push_back(m.get<std::string>());
    }
  }
  n->Parent = parent;
  tree.Nodes[n->ID] = n;
  into.push_back(n);
  if (auto it = j.find("children"); it != j.end() && it->is_array()) {
    for (const auto& c : *it) ReadNode(c, n.get(), n->Children, tree);
  }
}

void SetStatus(TaskNode& n, const std::string& status) {
  if (n.Status == status) return;
  n.Status = status;
  const int64_t now = TreeNowMillis();
  if (status == kTaskStatusInProgress && n.StartTime == 0) n.StartTime = now;
  if (IsFinishedStatus(status)) {
    if (n.StartTime == 0) n.StartTime = now;
    n.EndTime = now;
  } else {
    n.EndTime = 0;
  }
}

// True when `ancestor` is `node` or lies above it.
bool IsSelfOrAncestor(const TaskNode* ancestor, const TaskNode* node) {
  for (const TaskNode* p = node; p != nullptr; p = p->Parent) {
    if (p == ancestor) return true;
  }
  return false;
}

// Places n under its parent (when that exists and would not close a loop) or at root level: right after
// prevId when that task is a sibling, else last.
void Place(TaskTree& tree, const std::shared_ptr<TaskNode>& n, const std::string& parentId, const std::string& prevId) {
  TaskNode* parent = nullptr;
  if (!parentId.empty()) {
    if (auto it = tree.Nodes.find(parentId); it != tree.Nodes.end() && !IsSelfOrAncestor(n.get(), it->second.get())) {
      parent = it->second.get();
    }
  }
  auto& siblings = parent ? parent->Children : tree.Roots;
  n->Parent = parent;
  n->ParentID = parent ? parent->ID : std::string();
  auto at = siblings.end();
  if (!prevId.empty()) {
    at = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s->ID == prevId; });
    if (at != siblings.end()) ++at;
  }
  siblings.insert(at, n);
}

std::shared_ptr<TaskNode> NewNode(const RecordToAddOrUpdate& r) {
  auto n = std::make_shared<TaskNode>();
  n->ID = r.ID;
  n->Content = r.Content;
  SetStatus(*n, r.Status.empty() ? std::string(kTaskStatusPending) : r.Status);
  return n;
}

AddOrUpdateResult MakeResult(const std::string& id, bool ok, std::string message, const char* action) {
  return {id, ok, std::move(message), action};
}

// A new tree from all records at once, so that a subtask may come before its parent.
TaskTree BuildTree(const std::vector<const RecordToAddOrUpdate*>& records, std::vector<AddOrUpdateResult>& results) {
  TaskTree tree;
  std::vector<std::pair<const RecordToAddOrUpdate*, std::shared_ptr<TaskNode>>> made;
  for (const auto* r : records) {
    if (tree.Nodes.contains(r->ID)) {
      results.push_back(MakeResult(r->ID, false, "A task with the same ID already exists. Duplicate tasks cannot be added.", "skipped"));
      continue;
    }
    auto n = NewNode(*r);
    tree.Nodes[n->ID] = n;
    made.emplace_back(r, n);
    results.push_back(MakeResult(r->ID, true, "", "added"));
  }
  for (auto& [r, n] : made) Place(tree, n, r->ParentID, r->PrevID);
  return tree;
}

void AddOne(TaskTree& tree, const RecordToAddOrUpdate& r, std::vector<AddOrUpdateResult>& results) {
  if (tree.Nodes.contains(r.ID)) {
    results.push_back(MakeResult(r.ID, false, "A task with the same ID already exists. Duplicate tasks cannot be added.", "skipped"));
    return;
  }
  auto n = NewNode(r);
  tree.Nodes[n->ID] = n;
  Place(tree, n, r.ParentID, r.PrevID);
  results.push_back(MakeResult(r.ID, true, "", "added"));
}

void UpdateOne(TaskTree& tree, const RecordToAddOrUpdate& r, std::vector<AddOrUpdateResult>& results) {
  auto it = tree.Nodes.find(r.ID);
  if (it == tree.Nodes.end()) {
    results.push_back(MakeResult(r.ID, false, "Cannot update non-existent task, please add it first", "skipped"));
    return;
  }
  if (!r.Content.empty()) it->second->Content = r.Content;
  if (!r.Status.empty()) SetStatus(*it->second, r.Status);
  results.push_back(MakeResult(r.ID, true, "", "updated"));
}

// A parent whose children are all finished becomes COMPLETE; a pending parent with a started or finished
// child becomes IN_PROGRESS. Children are corrected before their parents.
void FixParents(const std::vector<std::shared_ptr<TaskNode>>& nodes, std::vector<std::string>& fixed) {
  for (const auto& n : nodes) {
    if (n->Children.empty()) continue;
    FixParents(n->Children, fixed);
    bool allFinished = true, anyStarted = false;
    for (const auto& c : n->Children) {
      const bool finished = IsFinishedStatus(c->Status);
      allFinished = allFinished && finished;
      anyStarted = anyStarted || finished || c->Status == kTaskStatusInProgress;
    }
    std::string want;
    if (allFinished && !IsFinishedStatus(n->Status)) {
      want = kTaskStatusComplete;
    } else if (!allFinished && anyStarted && (n->Status == kTaskStatusPending || IsFinishedStatus(n->Status))) {
      want = kTaskStatusInProgress;
    }
    if (!want.empty() && want != n->Status) {
      SetStatus(*n, want);
      fixed.push_back(n->ID);
    }
  }
}

// The stored tree of a session: none when there is no row; an error for an unreadable row.
base::Result<std::optional<TaskTree>> LoadTree(const std::string& sessionId) {
  auto t = db::TaskTreeTemplate();
  if (!t) return base::Fail("database is not open");
  auto row = t->GetTaskTreeBySessionId(sessionId);
  if (!row) {
    if (row.error().Is(storage::sqlite::ErrNoRows)) return std::optional<TaskTree>();
    return base::Fail(row.error());
  }
  auto tree = TaskTreeFromJson(row->taskTreeJson);
  if (!tree) return base::Failf("task tree of session {} is not valid JSON", sessionId);
  return tree;
}

std::optional<TaskTree> LoadTreeLogged(const std::string& sessionId) {
  auto tree = LoadTree(sessionId);
  if (!tree) {
    log::Errorf("get task tree failed. sessionId: {}, error: {}", sessionId, tree.error());
    return std::nullopt;
  }
  return std::move(*tree);
}

// Writes the tree (insert for a new session, else update); a failure is logged.
void SaveTree(const std::string& sessionId, const TaskTree& tree, bool exists) {
  auto t = db::TaskTreeTemplate();
  if (!t) {
    log::Errorf("save task tree failed. sessionId: {}, error: database is not open", sessionId);
    return;
  }
  definition::TaskTree row;
  row.sessionId = sessionId;
  row.taskTreeJson = TaskTreeToJson(tree);
  const int64_t now = TreeNowMillis();
  row.gmtCreate = now;
  row.gmtModified = now;
  base::Status s = exists ? t->UpdateTaskTree(row) : t->InsertTaskTree(row);
  if (!s && !exists) s = t->UpdateTaskTree(row);  // written meanwhile by another process
  if (!s) log::Errorf("save task tree failed. sessionId: {}, error: {}", sessionId, s.error());
}

// Records with an empty id fail first; the others are returned in order.
std::vector<const RecordToAddOrUpdate*> SplitEmptyIds(const std::vector<RecordToAddOrUpdate>& records,
                                                      std::vector<AddOrUpdateResult>& results) {
  std::vector<const RecordToAddOrUpdate*> good;
  for (const auto& r : records) {
    if (r.ID.empty()) {
      results.push_back(MakeResult("", false, "task ID cannot be empty", "skipped"));
    } else {
      good.push_back(&r);
    }
  }
  return good;
}

AddOrUpdateOutcome Apply(const std::string& sessionId, const std::vector<RecordToAddOrUpdate>& records, bool adding,
                         bool merge, bool replace) {
  AddOrUpdateOutcome out;
  auto good = SplitEmptyIds(records, out.Results);
  std::lock_guard lk(g_taskTreeStoreMu);
  auto loaded = LoadTree(sessionId);
  if (!loaded) log::Errorf("get task tree failed. sessionId: {}, error: {}", sessionId, loaded.error());
  // A row that exists but cannot be read is overwritten by update, never inserted beside.
  const bool exists = !loaded || loaded->has_value();
  TaskTree tree;
  if (replace || !loaded || !loaded->has_value()) {
    tree = BuildTree(good, out.Results);
    if (loaded && loaded->has_value() && replace) tree.Pause = (*loaded)->Pause;
  } else {
    tree = std::move(**loaded);
    for (const auto* r : good) {
      if (merge) {
        if (tree.Nodes.contains(r->ID)) {
          UpdateOne(tree, *r, out.Results);
        } else {
          AddOne(tree, *r, out.Results);
        }
      } else if (adding) {
        AddOne(tree, *r, out.Results);
      } else {
        UpdateOne(tree, *r, out.Results);
      }
    }
  }
  FixParents(tree.Roots, out.FixedIds);
  SaveTree(sessionId, tree, exists);
  return out;
}

void MarkdownOf(const std::vector<std::shared_ptr<TaskNode>>& nodes, int depth, std::string& out) {
  for (const auto& n : nodes) {
    out.append(static_cast<size_t>(depth), '-');
    out += "- ";
    const std::string_view s = n->Status;
    if (s == kTaskStatusInProgress || s == kTaskStatusComplete || s == kTaskStatusCancelled || s == kTaskStatusError) {
      out += fmt::format("[{}]", s);
    } else {
      out += "[PENDING]";
    }
    out += " ID:";
    out += n->ID;
    out += " CONTENT:";
    out += n->Content;
    out += '\n';
    MarkdownOf(n->Children, depth + 1, out);
  }
}

}  // namespace

bool IsFinishedStatus(std::string_view status) {
  return status == kTaskStatusComplete || status == kTaskStatusCancelled || status == kTaskStatusError;
}

std::string TaskTreeToJson(const TaskTree& tree) {
  OJson j = OJson::object();
  OJson tasks = OJson::array();
  for (const auto& r : tree.Roots) tasks.push_back(NodeToJson(*r));
  j["tasks"] = std::move(tasks);
  j["pause"] = tree.Pause;
  try {
    return j.dump(-1, ' ', false, OJson::error_handler_t::replace);
  } catch (const std::exception&) {
    return R"({"tasks":[]})";
  }
}

std::optional<TaskTree> TaskTreeFromJson(std::string_view text) {
  OJson j = OJson::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  TaskTree tree;
  if (auto it = j.find("tasks"); it != j.end() && it->is_array()) {
    for (const auto& n : *it) ReadNode(n, nullptr, tree.Roots, tree);
  }
  if (auto it = j.find("pause"); it != j.end() && it->is_boolean()) tree.Pause = it->get<bool>();
  return tree;
}

std::string TaskTreeMarkdown(const TaskTree& tree) {
  std::string out;
  MarkdownOf(tree.Roots, 0, out);
  return out;
}

AddOrUpdateOutcome AddOrUpdateTaskRecords(const std::string& sessionId, const std::vector<RecordToAddOrUpdate>& records,
                                          bool adding) {
  return Apply(sessionId, records, adding, false, false);
}

AddOrUpdateOutcome AddOrUpdateTaskRecordsV2(const std::string& sessionId, const std::vector<RecordToAddOrUpdate>& records,
                                            bool merge) {
  return Apply(sessionId, records, true, merge, !merge);
}

std::optional<TaskTree> GetTaskTree(const std::string& sessionId) {
  std::lock_guard lk(g_taskTreeStoreMu);
  return LoadTreeLogged(sessionId);
}

bool HasAllTasksFinished(const std::string& sessionId) {
  auto tree = GetTaskTree(sessionId);
  if (!tree) return true;
  return std::all_of(tree->Nodes.begin(), tree->Nodes.end(), [](const auto& kv) { return IsFinishedStatus(kv.second->Status); });
}

bool SetPause(const std::string& sessionId, bool pause) {
  std::lock_guard lk(g_taskTreeStoreMu);
  auto tree = LoadTreeLogged(sessionId);
  if (!tree) return false;
  if (tree->Pause == pause) return true;  // nothing to write
  tree->Pause = pause;
  SaveTree(sessionId, *tree, true);
  return true;
}

std::optional<DetailPlan> GenerateDetailPlan(const std::string& sessionId) {
  auto tree = GetTaskTree(sessionId);
  if (!tree) return std::nullopt;
  return DetailPlan{TaskTreeToJson(*tree), TaskTreeMarkdown(*tree)};
}

void CollectTodoStatistics(const std::string& sessionId, const std::string& requestId) {
  auto tree = GetTaskTree(sessionId);
  if (!tree) return;
  size_t finished = 0, inProgress = 0;
  for (const auto& [id, n] : tree->Nodes) {
    if (IsFinishedStatus(n->Status)) ++finished;
    if (n->Status == kTaskStatusInProgress) ++inProgress;
  }
  log::Infof("todo statistics. sessionId: {}, requestId: {}, total: {}, finished: {}, inProgress: {}", sessionId, requestId,
             tree->Nodes.size(), finished, inProgress);
}

}  // namespace kemor::extension::plan
