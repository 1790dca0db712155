#include "chat/agents/tool/plan/plan_tools.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "chat/agents/tool/common/typed_output.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "util/json_lenient.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::plan {

KEMOR_RECORD_JSON(AddTaskDetail)
KEMOR_RECORD_JSON(AddTasksRequest)
KEMOR_RECORD_JSON(UpdateTaskDetail)
KEMOR_RECORD_JSON(UpdateTasksRequest)
KEMOR_RECORD_JSON(TodoWriteItem)
KEMOR_RECORD_JSON(TodoWriteRequest)
KEMOR_RECORD_JSON(AddTasksResponse)
KEMOR_RECORD_JSON(UpdateTasksResponse)
KEMOR_RECORD_JSON(TodoWriteResponse)

namespace {

namespace store = ::kemor::extension::plan;
using Schema = ::kemor::agent_graph::definition::Schema;

inline constexpr const char* kPlanDefaultExplanation =
    "One sentence explain why this tool is being used, and how it contributes to the goal.";
inline constexpr const char* kFixedIdsHeader = "The following parent task statuses auto-update based on subtask statuses:\n";

std::string TaskListSessionOf(const base::Context& ctx) {
  const auto* sid = ctx.Value(chains::common::CtxKeySessionId);
  return sid ? *sid : std::string();
}

template <class R>
kit::InputParser TaskListParser(const char* tool) {
  return [tool](const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = std::make_shared<R>();
    if (auto st = ::kemor::util::Unmarshal(input ? input->Arguments : "", *req); !st) {
      ::kemor::common::logging::FromContext(ctx).Errorf("{} parse arguments error: {}", tool, st.error().String());
      return base::Fail(file::ToolError(40400, fmt::format("parse arguments error: {}", st.error().String())));
    }
    return std::any(req);
  };
}

// The non-empty ids given more than once, each once, joined by ", ".
template <class Items>
std::string TaskListDuplicateIds(const Items& items) {
  std::set<std::string> seen, dup;
  std::string out;
  for (const auto& t : items) {
    if (t.ID.empty()) continue;
    if (!seen.insert(t.ID).second && dup.insert(t.ID).second) out += (out.empty() ? "" : ", ") + t.ID;
  }
  return out;
}

std::string TaskListFixedIdsBlock(const std::vector<std::string>& ids) {
  if (ids.empty()) return "";
  std::string out = kFixedIdsHeader;
  for (const auto& id : ids) out += id + ", ";
  return out + "\n";
}

template <class P>
std::shared_ptr<P> TaskListAnswer(store::AddOrUpdateOutcome outcome, store::DetailPlan plan) {
  auto resp = std::make_shared<P>();
  resp->Results = std::move(outcome.Results);
  resp->FixedIds = std::move(outcome.FixedIds);
  resp->DetailPlan = std::move(plan);
  return resp;
}


std::string AddTasksText(const AddTasksResponse& r) {
  return TaskListFixedIdsBlock(r.FixedIds) + "Here are the latest contents of your task list:\n" + r.DetailPlan.MarkdownContent;
}

std::string TodoWriteText(const TodoWriteResponse& r) {
  return "Todo list updated successfully.\n\nCurrent Todo List:\n" + TaskListFixedIdsBlock(r.FixedIds) +
         "Here are the latest contents of your task list:\n" + r.DetailPlan.MarkdownContent;
}

std::string UpdateTasksText(const UpdateTasksResponse& r) {
  int ok = 0, failed = 0;
  for (const auto& x : r.Results) (x.Success ? ok : failed)++;
  std::string out = TaskListFixedIdsBlock(r.FixedIds);
  out += fmt::format("Task update completed. {} successful, {} failed.\n\nUpdate Results:\n", ok, failed);
  for (const auto& x : r.Results) {
    out += fmt::format("{} Task {}: {}\n", x.Success ? "✓" : "✗", x.ID, x.Success ? "" : x.Message);
  }
  out += "\nCurrent Task List:\n";
  out += r.DetailPlan.MarkdownContent;
  return out;
}

Schema TaskListStatusSchema(std::vector<const char*> values, const char* description) {
  Schema s{.Type = "string", .Description = description};
  for (const char* v : values) s.Enum.emplace_back(v);
  return s;
}

Schema TaskListArrayOf(Schema item, const char* description) {
  Schema a{.Type = "array", .Description = description};
  a.Items = std::make_shared<Schema>(std::move(item));
  return a;
}

std::shared_ptr<kit::ToolInfo> AddTasksInfo(const std::string& explanation) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "add_tasks";
  info->Description =
      "Add one or more tasks to the task list of this session, as subtasks of existing tasks or after given tasks.\n\n"
      "Use this tool proactively when:\n"
      "1. The work needs 3 or more distinct steps or actions\n"
      "2. The work is non-trivial and needs careful planning\n"
      "3. The user explicitly asks for a todo list\n"
      "4. The user gives a list of things to be done (numbered or comma-separated)\n"
      "5. New instructions arrive: capture them as tasks\n\n"
      "Skip it when:\n"
      "1. There is a single, straightforward task\n"
      "2. The task is trivial and tracking it gives no benefit\n"
      "3. The work takes fewer than 3 trivial steps\n"
      "4. The request is purely conversational or informational";
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  Schema item{.Type = "object"};
  item.Properties["id"] = {
      .Type = "string",
      .Description = "Unique identifier of the task: a meaningless random string of letters and digits, never a word, a "
                     "prefix or a numbered label such as 'task_001'. Example: 'k3x9f2m7q1w8z5r4t6y0'"};
  item.Properties["content"] = {.Type = "string", .Description = "The description of the task"};
  item.Properties["parent_task_id"] = {.Type = "string", .Description = "Makes the new task a subtask of this task"};
  item.Properties["after_task_id"] = {.Type = "string", .Description = "Places the new task right after this task"};
  item.Properties["status"] = TaskListStatusSchema({"PENDING", "IN_PROGRESS", "CANCELLED", "COMPLETE", "ERROR"},
                                           "The initial state of the task; PENDING when not given");
  item.Required = {"id", "content"};
  info->Parameters->Properties["tasks"] = TaskListArrayOf(std::move(item), "The tasks to add");
  info->Parameters->Properties["explanation"] = {.Type = "string",
                                                 .Description = explanation.empty() ? kPlanDefaultExplanation : explanation};
  info->Parameters->Required = {"tasks"};
  return info;
}

std::shared_ptr<kit::ToolInfo> UpdateTasksInfo(const std::string& explanation) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "update_tasks";
  info->Description =
      "Update the state or the content of one or more tasks of the task list. It never adds tasks: use add_tasks "
      "instead.\n\n"
      "Task states:\n"
      "- PENDING: not started yet\n"
      "- IN_PROGRESS: being worked on\n"
      "- COMPLETE: finished successfully\n"
      "- CANCELLED: no longer needed\n"
      "- ERROR: cannot be completed due to a blocking issue\n\n"
      "Never call this tool alone when other work can run at the same time; call it first among the tool calls of "
      "one turn.";
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  Schema item{.Type = "object"};
  item.Properties["id"] = {.Type = "string", .Description = "The id of the task to update"};
  item.Properties["status"] = TaskListStatusSchema({"PENDING", "IN_PROGRESS", "CANCELLED", "COMPLETE", "ERROR"},
                                           "The new state; fill it only when the state is to change");
  item.Properties["content"] = {.Type = "string", .Description = "The new content; fill it only when the content is to change"};
  item.Required = {"id"};
  info->Parameters->Properties["tasks"] = TaskListArrayOf(std::move(item), "The tasks to update");
  info->Parameters->Properties["explanation"] = {.Type = "string",
                                                 .Description = explanation.empty() ? kPlanDefaultExplanation : explanation};
  info->Parameters->Required = {"tasks"};
  return info;
}

std::shared_ptr<kit::ToolInfo> TodoWriteInfo() {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "todo_write";
  info->Description =
      "Create and manage a structured todo list for complex, multi-step work.\n\n"
      "Use it when the work needs 3 or more distinct steps, is non-trivial, the user asks for a todo list, gives a "
      "list of things to do, or new instructions arrive. Skip it for a single straightforward task, trivial work of "
      "fewer than 3 steps, or a purely conversational request.\n\n"
      "Statuses: PENDING (not started), IN_PROGRESS (being worked on), COMPLETE (finished), CANCELLED (no longer "
      "needed).\n\n"
      "Call it alongside other tools, and first among the tool calls of one turn.";
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  info->Parameters->Properties["merge"] = {
      .Type = "boolean", .Description = "Whether to merge the todos with existing. true=merge by id, false=replace all."};
  Schema item{.Type = "object"};
  item.Properties["id"] = {.Type = "string", .Description = "Unique random identifier of the todo, e.g. 'a8f3k2m9x1q7'"};
  item.Properties["content"] = {.Type = "string", .Description = "The todo's text, within 70 characters"};
  item.Properties["status"] = TaskListStatusSchema({"PENDING", "IN_PROGRESS", "COMPLETE", "CANCELLED"}, "The todo's status");
  item.Required = {"id", "content", "status"};
  info->Parameters->Properties["todos"] = TaskListArrayOf(std::move(item), "Array of todo items (minimum 2 items recommended).");
  info->Parameters->Required = {"merge", "todos"};
  return info;
}

}  // namespace

base::Result<std::shared_ptr<kit::InvokableTool>> NewAddTasksTool(const AddTasksConfig& config) {
  kit::InvokeFunc<AddTasksRequest, AddTasksResponse> run =
      [](const base::Context& ctx, std::shared_ptr<AddTasksRequest> req) -> kit::Reply<AddTasksResponse> {
    const std::string sid = TaskListSessionOf(ctx);
    if (sid.empty()) return file::ToolError(40500, "no sessionId found in context");
    if (!req || req->Tasks.empty()) return file::ToolError(40500, "no tasks provided to add");
    store::SetPause(sid, false);
    if (auto dup = TaskListDuplicateIds(req->Tasks); !dup.empty()) {
      return file::ToolError(40400, "duplicate task IDs found in request: " + dup);
    }
    std::vector<store::RecordToAddOrUpdate> records;
    for (const auto& t : req->Tasks) {
      if (t.ID.empty()) return file::ToolError(40400, "task ID is required");
      if (t.Content.empty()) return file::ToolError(40400, "task content is required");
      records.push_back({t.ID, t.ParentTaskID, t.AfterTaskID, t.Status.empty() ? "PENDING" : t.Status, t.Content});
    }
    auto outcome = store::AddOrUpdateTaskRecords(sid, records, true);
    auto plan = store::GenerateDetailPlan(sid);
    if (!plan) return file::ToolError(40500, "failed to generate detail plan after adding tasks");
    return TaskListAnswer<AddTasksResponse>(std::move(outcome), std::move(*plan));
  };
  return kit::NewInvokableTool<AddTasksRequest, AddTasksResponse>(
      AddTasksInfo(config.ExplanationDesc), std::move(run), kit::WithInputParser(TaskListParser<AddTasksRequest>("add_tasks")),
      kit::WithOutputConverter(::kemor::chat::agents::tool::common::TypedOutputConverter<AddTasksResponse>("AddTasksResponse", &AddTasksText)));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewUpdateTasksTool(const UpdateTasksConfig& config) {
  kit::InvokeFunc<UpdateTasksRequest, UpdateTasksResponse> run =
      [](const base::Context& ctx, std::shared_ptr<UpdateTasksRequest> req) -> kit::Reply<UpdateTasksResponse> {
    const std::string sid = TaskListSessionOf(ctx);
    if (sid.empty()) return file::ToolError(40500, "no sessionId found in context");
    if (!req || req->Tasks.empty()) return file::ToolError(40500, "no tasks provided for update");
    store::SetPause(sid, false);
    std::vector<store::RecordToAddOrUpdate> records;
    for (const auto& t : req->Tasks) {
      if (t.ID.empty()) return file::ToolError(40400, "task UUID is required");
      // No status given: the stored one stays (a new tree starts the task as PENDING).
      records.push_back({t.ID, "", "", t.State, t.Content});
    }
    auto outcome = store::AddOrUpdateTaskRecords(sid, records, false);
    auto plan = store::GenerateDetailPlan(sid);
    if (!plan) return file::ToolError(40500, "failed to generate detail plan after adding tasks");
    return TaskListAnswer<UpdateTasksResponse>(std::move(outcome), std::move(*plan));
  };
  return kit::NewInvokableTool<UpdateTasksRequest, UpdateTasksResponse>(
      UpdateTasksInfo(config.ExplanationDesc), std::move(run),
      kit::WithInputParser(TaskListParser<UpdateTasksRequest>("update_tasks")),
      kit::WithOutputConverter(::kemor::chat::agents::tool::common::TypedOutputConverter<UpdateTasksResponse>("UpdateTasksResponse", &UpdateTasksText)));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewTodoWriteTool(const TodoWriteConfig& config) {
  kit::InvokeFunc<TodoWriteRequest, TodoWriteResponse> run =
      [config](const base::Context& ctx, std::shared_ptr<TodoWriteRequest> req) -> kit::Reply<TodoWriteResponse> {
    const std::string sid = config.SessionId.empty() ? TaskListSessionOf(ctx) : config.SessionId;
    if (sid.empty()) return file::ToolError(40500, "no sessionId found in context");
    if (!req || req->Todos.empty()) return file::ToolError(40400, "no todos provided");
    store::SetPause(sid, false);
    if (auto dup = TaskListDuplicateIds(req->Todos); !dup.empty()) {
      return file::ToolError(40400, "duplicate todo IDs found in request: " + dup);
    }
    std::vector<store::RecordToAddOrUpdate> records;
    for (const auto& t : req->Todos) {
      if (t.ID.empty()) return file::ToolError(40400, "todo ID is required");
      if (req->Merge && t.Status.empty() && t.Content.empty()) {
        return file::ToolError(40400, "when update todos, todo status or content is required");
      }
      if (!req->Merge && t.Content.empty()) return file::ToolError(40400, "todo content is required");
      // Merging without a status keeps the stored one.
      std::string status = t.Status.empty() && !req->Merge ? "PENDING" : t.Status;
      records.push_back({t.ID, "", "", std::move(status), t.Content});
    }
    auto outcome = req->Merge ? store::AddOrUpdateTaskRecords(sid, records, false)
                              : store::AddOrUpdateTaskRecordsV2(sid, records, false);
    auto plan = store::GenerateDetailPlan(sid);
    if (!plan) return file::ToolError(40500, "failed to generate detail plan after updating tasks");
    return TaskListAnswer<TodoWriteResponse>(std::move(outcome), std::move(*plan));
  };
  return kit::NewInvokableTool<TodoWriteRequest, TodoWriteResponse>(
      TodoWriteInfo(), std::move(run), kit::WithInputParser(TaskListParser<TodoWriteRequest>("todo_write")),
      kit::WithOutputConverter(::kemor::chat::agents::tool::common::TypedOutputConverter<TodoWriteResponse>("TodoWriteResponse", &TodoWriteText)));
}

}  // namespace kemor::chat::agents::tool::plan
