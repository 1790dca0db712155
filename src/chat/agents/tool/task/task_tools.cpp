#include "chat/agents/tool/task/task_tools.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "chat/agents/tool/common/typed_output.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "util/json_lenient.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::task {

KEMOR_RECORD_JSON(TaskCreateRequest)
KEMOR_RECORD_JSON(TaskGetRequest)
KEMOR_RECORD_JSON(TaskListRequest)
KEMOR_RECORD_JSON(TaskUpdateRequest)
KEMOR_RECORD_JSON(TaskCreateResponse)
KEMOR_RECORD_JSON(TaskGetResponse)
KEMOR_RECORD_JSON(TaskListResponse)
KEMOR_RECORD_JSON(TaskUpdateResponse)

namespace {

namespace team = ::kemor::extension::task;
using Schema = ::kemor::agent_graph::definition::Schema;
using OJson = nlohmann::ordered_json;

// The configured session, else the context's.
std::string TeamSessionOf(const base::Context& ctx, const std::string& configured) {
  if (!configured.empty()) return configured;
  const auto* sid = ctx.Value(chains::common::CtxKeySessionId);
  return sid ? *sid : std::string();
}

base::Result<std::shared_ptr<team::TaskStore>> TeamStoreOf(const base::Context& ctx, const std::string& configured) {
  const std::string sid = TeamSessionOf(ctx, configured);
  if (sid.empty()) return base::Fail(file::ToolError(40500, "no sessionId found in context"));
  auto store = team::GetTaskStore(sid);
  if (!store) return base::Fail(file::ToolError(40400, store.error().String()));
  return store;
}

template <class R>
kit::InputParser TeamParser() {
  return [](const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = std::make_shared<R>();
    if (auto st = ::kemor::util::Unmarshal(input ? input->Arguments : "", *req); !st) {
      ::kemor::common::logging::FromContext(ctx).Errorf("parse arguments error: {}", st.error().String());
      return base::Fail(file::ToolError(40400, fmt::format("parse arguments error: {}", st.error().String())));
    }
    return std::any(req);
  };
}


std::string Join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// A metadata value as text: strings bare, everything else as JSON.
std::string MetadataText(const OJson& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::string CreateText(const TaskCreateResponse& r) {
  std::string out = r.Message + "\n\n";
  out += fmt::format("Task ID: {}\nSubject: {}\nStatus: {}\n", r.Task_.ID, r.Task_.Subject, r.Task_.Status);
  if (!r.Task_.ActiveForm.empty()) out += fmt::format("Active Form: {}\n", r.Task_.ActiveForm);
  return out;
}

std::string DetailLines(const std::vector<Task>& tasks) {
  std::string out;
  for (const auto& t : tasks) out += fmt::format("  - #{} [{}]: {}\n", t.ID, t.Status, t.Subject);
  return out;
}

std::string GetText(const TaskGetResponse& r) {
  const Task& t = r.Task_;
  if (t.ID.empty()) return "";
  std::string out = fmt::format("Task #{}: {}\nStatus: {}\n", t.ID, t.Subject, t.Status);
  if (!t.Owner.empty()) out += fmt::format("Owner: {}\n", t.Owner);
  out += fmt::format("Description: {}\n", t.Description);
  if (!t.ActiveForm.empty()) out += fmt::format("Active Form: {}\n", t.ActiveForm);
  if (!t.BlockedBy.empty()) {
    out += fmt::format("\nBlocked by: #{}\n", Join(t.BlockedBy, ", #"));
    if (!r.BlockingTasks.empty()) out += "Blocking tasks details:\n" + DetailLines(r.BlockingTasks);
  }
  if (!t.Blocks.empty()) {
    out += fmt::format("\nBlocks: #{}\n", Join(t.Blocks, ", #"));
    if (!r.BlockedTasks.empty()) out += "Blocked tasks details:\n" + DetailLines(r.BlockedTasks);
  }
  if (!t.Metadata.empty()) {
    out += "\nMetadata:\n";
    for (const auto& [k, v] : t.Metadata) out += fmt::format("  {}: {}\n", k, MetadataText(v));
  }
  return out;
}

std::string ListText(const TaskListResponse& r) {
  if (r.Tasks.empty()) return "No tasks in the task list.\n";
  std::string out = fmt::format("Task List ({} total, {} pending, {} complete):\n\n", r.TotalCount, r.PendingCount, r.CompleteCount);
  std::vector<const Task*> available;
  for (const auto& t : r.Tasks) {
    out += fmt::format("#{} [{}] {}", t.ID, t.Status, t.Subject);
    if (!t.Owner.empty()) out += fmt::format(" (owner: {})", t.Owner);
    if (!t.BlockedBy.empty()) out += fmt::format(" [blocked by #{}]", Join(t.BlockedBy, ", #"));
    out += '\n';
    if (t.Status == team::kStatusPending && t.Owner.empty() && t.BlockedBy.empty()) available.push_back(&t);
  }
  if (!available.empty()) {
    out += fmt::format("\n{} task(s) available to claim (pending, no owner, not blocked):\n", available.size());
    for (const auto* t : available) out += fmt::format("  - #{}: {}\n", t->ID, t->Subject);
  }
  return out;
}

std::string UpdateText(const TaskUpdateResponse& r) {
  std::string out = r.Message + "\n";
  const Task& t = r.Task_;
  if (!t.ID.empty()) {
    out += fmt::format("\nTask #{}: {}\nStatus: {}\n", t.ID, t.Subject, t.Status);
    if (!t.Owner.empty()) out += fmt::format("Owner: {}\n", t.Owner);
    if (!t.BlockedBy.empty()) out += fmt::format("Blocked by: {}\n", Join(t.BlockedBy, ", "));
  }
  if (!r.UnblockedTasks.empty()) out += fmt::format("\nNewly unblocked tasks: {}\n", Join(r.UnblockedTasks, ", "));
  return out;
}

std::shared_ptr<kit::ToolInfo> NewInfo(const char* name, bool readOnly, std::string description) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = name;
  info->ReadOnly = readOnly;
  info->Description = std::move(description);
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  return info;
}

inline constexpr const char* kActiveFormDesc = "Present continuous form shown in spinner when in_progress (e.g., 'Running tests')";

std::shared_ptr<kit::ToolInfo> CreateInfo() {
  auto info = NewInfo(
      "TaskCreate", false,
      "Use this tool to create a structured task for your current coding session. It helps you track progress, organize "
      "complex work and show the user how the work goes.\n\n"
      "## When to Use This Tool\n"
      "- Complex multi-step work: the task needs 3 or more distinct steps\n"
      "- Non-trivial work that needs planning or may be assigned to teammates\n"
      "- In plan mode, to record the steps of the plan\n"
      "- The user explicitly asks for a todo list\n"
      "- The user gives a list of tasks (numbered or comma-separated)\n"
      "- New instructions arrive: capture them as tasks\n"
      "- Mark a task in_progress before you start it\n\n"
      "## When NOT to Use This Tool\n"
      "- There is a single, straightforward task\n"
      "- The task is trivial and tracking it gives no benefit\n"
      "- The work takes fewer than 3 trivial steps\n"
      "- The request is purely conversational or informational\n\n"
      "## Task Fields\n"
      "- subject: a brief title in imperative form, without step numbers or phase prefixes (ids are assigned "
      "automatically)\n"
      "- description: what needs to be done, with context and acceptance criteria\n"
      "- activeForm: the present continuous form shown while the task is in_progress (e.g. 'Fixing authentication bug')\n\n"
      "IMPORTANT:\n"
      "- Always give activeForm\n"
      "- Tasks are created with status 'pending'\n"
      "- Write the subject in the user's preferred language\n\n"
      "## Tips\n"
      "- Write clear, specific subjects\n"
      "- Give enough detail in the description for another agent to do the work\n"
      "- Set dependencies afterwards with TaskUpdate (addBlocks / addBlockedBy)\n"
      "- Assign owners with TaskUpdate\n"
      "- Check TaskList first to avoid duplicate tasks");
  auto& p = info->Parameters->Properties;
  p["subject"] = {.Type = "string", .Description = "A brief title for the task in imperative form (e.g., 'Fix authentication bug')"};
  p["description"] = {.Type = "string",
                      .Description = "A detailed description of what needs to be done, including context and acceptance criteria"};
  p["activeForm"] = {.Type = "string", .Description = kActiveFormDesc};
  p["metadata"] = {.Type = "object", .Description = "Arbitrary metadata to attach to the task"};
  info->Parameters->Required = {"subject", "description"};
  return info;
}

std::shared_ptr<kit::ToolInfo> GetInfo() {
  auto info = NewInfo("TaskGet", true,
                      "Use this tool to retrieve a task by its ID from the task list.\n\n"
                      "## When to Use This Tool\n"
                      "- Before starting work on a task, to read its full requirements\n"
                      "- To understand its dependencies (what it blocks, what blocks it)\n"
                      "- After being assigned a task, to get its complete details\n\n"
                      "## Output\n"
                      "The subject, the description, the status ('pending', 'in_progress', or 'completed'), blocks (tasks "
                      "waiting for this one) and blockedBy (tasks that must finish first).\n\n"
                      "Tip: verify that blockedBy is empty before starting work on a task.");
  info->Parameters->Properties["taskId"] = {.Type = "string", .Description = "The ID of the task to retrieve"};
  info->Parameters->Required = {"taskId"};
  return info;
}

std::shared_ptr<kit::ToolInfo> ListInfo() {
  return NewInfo("TaskList", true,
                 "Use this tool to list all tasks in the task list.\n\n"
                 "## When to Use This Tool\n"
                 "- To find available work: tasks that are 'pending', have no owner and are not blocked\n"
                 "- To check the overall progress\n"
                 "- To find blocked tasks\n"
                 "- Before assigning tasks to teammates\n"
                 "- After finishing a task, to find the next one\n\n"
                 "Prefer the task with the lowest ID first.\n\n"
                 "## Output\n"
                 "A summary of each task: id, subject, status, owner and blockedBy.\n\n"
                 "## Teammate Workflow\n"
                 "1. After finishing your current task, call TaskList\n"
                 "2. Look for tasks that are pending, have no owner and are not blocked, in ID order\n"
                 "3. Claim one by setting its owner with TaskUpdate, or wait for the leader's assignment\n"
                 "4. If your task is blocked, help unblock it or notify the team lead\n"
                 "5. Mark your task completed with TaskUpdate when it is fully done");
}

std::shared_ptr<kit::ToolInfo> UpdateInfo() {
  auto info = NewInfo(
      "TaskUpdate", false,
      "Use this tool to update a task in the task list.\n\n"
      "## Marking tasks resolved\n"
      "- Mark a task completed only when it is fully done\n"
      "- Never mark it completed when tests fail, the work is partial, errors are unresolved or files are missing\n"
      "- When you are blocked, keep the task in_progress and create a new task for the blocker\n\n"
      "## Updating details and dependencies\n"
      "Change the subject, the description or the active form when the requirements change; link tasks with "
      "addBlocks and addBlockedBy.\n\n"
      "## Fields You Can Update\n"
      "- status, subject, description, activeForm, owner, metadata (a null value deletes a key), addBlocks, "
      "addBlockedBy\n\n"
      "Workflow: pending → in_progress → completed.\n\n"
      "Staleness: read the latest state of the task with TaskGet before updating it.\n\n"
      "## Examples\n"
      "Start work: {\"taskId\": \"1\", \"status\": \"in_progress\"}\n"
      "Finish work: {\"taskId\": \"1\", \"status\": \"completed\"}\n"
      "Claim a task: {\"taskId\": \"2\", \"owner\": \"backend-dev\"}\n"
      "Add a dependency: {\"taskId\": \"3\", \"addBlockedBy\": [\"1\"]}");
  auto& p = info->Parameters->Properties;
  p["taskId"] = {.Type = "string", .Description = "The ID of the task to update"};
  p["subject"] = {.Type = "string", .Description = "New subject for the task"};
  p["description"] = {.Type = "string", .Description = "New description for the task"};
  p["activeForm"] = {.Type = "string", .Description = kActiveFormDesc};
  Schema status{.Type = "string", .Description = "New status for the task"};
  for (const char* s : {"pending", "in_progress", "completed", "cancelled", "failed"}) status.Enum.emplace_back(s);
  p["status"] = status;
  p["owner"] = {.Type = "string", .Description = "New owner for the task"};
  Schema blocks{.Type = "array", .Description = "Task IDs that this task blocks"};
  blocks.Items = std::make_shared<Schema>(Schema{.Type = "string"});
  p["addBlocks"] = blocks;
  Schema blockedBy{.Type = "array", .Description = "Task IDs that block this task"};
  blockedBy.Items = std::make_shared<Schema>(Schema{.Type = "string"});
  p["addBlockedBy"] = blockedBy;
  p["metadata"] = {.Type = "object", .Description = "Metadata keys to merge into the task. Set a key to null to delete it."};
  info->Parameters->Required = {"taskId"};
  return info;
}

}  // namespace

base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskCreateTool(const TaskCreateConfig& config) {
  kit::InvokeFunc<TaskCreateRequest, TaskCreateResponse> run =
      [config](const base::Context& ctx, std::shared_ptr<TaskCreateRequest> req) -> kit::Reply<TaskCreateResponse> {
    auto store = TeamStoreOf(ctx, config.SessionId);
    if (!store) return store.error();
    if (!req) return file::ToolError(40400, "request cannot be nil");
    if (req->Subject.empty()) return file::ToolError(40400, "subject is required");
    if (req->Description.empty()) return file::ToolError(40400, "description is required");
    auto log = ::kemor::common::logging::FromContext(ctx);
    Task t = team::NewTask("", req->Subject, req->Description);
    t.ActiveForm = req->ActiveForm;
    if (!req->Metadata.empty()) t.Metadata = req->Metadata;
    auto created = (*store)->CreateTaskAutoID(&t);
    if (!created) {
      log.Errorf("Failed to create task: {}", created.error());
      return file::ToolError(40500, fmt::format("failed to create task: {}", created.error().String()));
    }
    log.Infof("Task created successfully: {} - {}", created->ID, created->Subject);
    auto resp = std::make_shared<TaskCreateResponse>();
    resp->Message = fmt::format("Task #{} created successfully: {}", created->ID, created->Subject);
    resp->Task_ = std::move(*created);
    resp->Success = true;
    return resp;
  };
  return kit::NewInvokableTool<TaskCreateRequest, TaskCreateResponse>(
      CreateInfo(), std::move(run), kit::WithInputParser(TeamParser<TaskCreateRequest>()),
      kit::WithOutputConverter(::kemor::chat::agents::tool::common::TypedOutputConverter<TaskCreateResponse>("TaskCreateResponse", &CreateText)));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskGetTool(const TaskGetConfig& config) {
  kit::InvokeFunc<TaskGetRequest, TaskGetResponse> run =
      [config](const base::Context& ctx, std::shared_ptr<TaskGetRequest> req) -> kit::Reply<TaskGetResponse> {
    auto store = TeamStoreOf(ctx, config.SessionId);
    if (!store) return store.error();
    if (!req) return file::ToolError(40400, "request cannot be nil");
    if (req->TaskId.empty()) return file::ToolError(40400, "taskId is required");
    auto t = (*store)->GetTask(req->TaskId);
    if (!t) return file::ToolError(40400, fmt::format("task not found: {}", req->TaskId));
    auto resp = std::make_shared<TaskGetResponse>();
    resp->BlockingTasks = (*store)->GetBlockingTasks(req->TaskId);
    resp->BlockedTasks = (*store)->GetBlockedTasks(req->TaskId);
    ::kemor::common::logging::FromContext(ctx).Debugf("Retrieved task {}: {}", t->ID, t->Subject);
    resp->Task_ = std::move(*t);
    resp->Success = true;
    return resp;
  };
  return kit::NewInvokableTool<TaskGetRequest, TaskGetResponse>(
      GetInfo(), std::move(run), kit::WithInputParser(TeamParser<TaskGetRequest>()),
      kit::WithOutputConverter(::kemor::chat::agents::tool::common::TypedOutputConverter<TaskGetResponse>("TaskGetResponse", &GetText)));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskListTool(const TaskListConfig& config) {
  kit::InvokeFunc<TaskListRequest, TaskListResponse> run =
      [config](const base::Context& ctx, std::shared_ptr<TaskListRequest>) -> kit::Reply<TaskListResponse> {
    auto store = TeamStoreOf(ctx, config.SessionId);
    if (!store) return store.error();
    auto list = (*store)->GetTaskListResponse();
    ::kemor::common::logging::FromContext(ctx).Debugf("Listed {} tasks for session {}", list.TotalCount,
                                                      TeamSessionOf(ctx, config.SessionId));
    auto resp = std::make_shared<TaskListResponse>();
    resp->Tasks = std::move(list.Tasks);
    resp->TotalCount = list.TotalCount;
    resp->PendingCount = list.PendingCount;
    resp->CompleteCount = list.CompleteCount;
    return resp;
  };
  return kit::NewInvokableTool<TaskListRequest, TaskListResponse>(
      ListInfo(), std::move(run), kit::WithOutputConverter(::kemor::chat::agents::tool::common::TypedOutputConverter<TaskListResponse>("TaskListResponse", &ListText)));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskUpdateTool(const TaskUpdateConfig& config) {
  kit::InvokeFunc<TaskUpdateRequest, TaskUpdateResponse> run =
      [config](const base::Context& ctx, std::shared_ptr<TaskUpdateRequest> req) -> kit::Reply<TaskUpdateResponse> {
    auto store = TeamStoreOf(ctx, config.SessionId);
    if (!store) return store.error();
    if (!req) return file::ToolError(40400, "request cannot be nil");
    if (req->TaskId.empty()) return file::ToolError(40400, "taskId is required");
    if (!req->Status.empty() && !team::IsValidStatus(req->Status)) {
      if (!(*store)->GetTask(req->TaskId)) return file::ToolError(40400, fmt::format("task not found: {}", req->TaskId));
      return file::ToolError(40400, fmt::format("invalid status: {}", req->Status));
    }
    auto log = ::kemor::common::logging::FromContext(ctx);
    const std::string sid = TeamSessionOf(ctx, config.SessionId);
    // The owner's look-ups run before the store is locked.
    std::string toolCallId, agentName, agentRole;
    if (!req->Owner.empty()) {
      if (config.ToolCallIdResolverFn) toolCallId = config.ToolCallIdResolverFn(sid, req->Owner);
      if (config.AgentInfoResolverFn) std::tie(agentName, agentRole) = config.AgentInfoResolverFn(sid, req->Owner);
    }
    std::vector<std::string> changed;
    auto before = (*store)->UpdateTaskWith(req->TaskId, [&](Task& t) -> base::Status {
      changed.clear();
      auto set = [&](std::string& field, const std::string& value, const char* name) {
        if (value.empty()) return;
        field = value;
        changed.push_back(name);
      };
      set(t.Subject, req->Subject, "subject");
      set(t.Description, req->Description, "description");
      set(t.ActiveForm, req->ActiveForm, "activeForm");
      if (!req->Owner.empty()) {
        t.Owner = req->Owner;
        changed.push_back("owner");
        if (!toolCallId.empty()) {
          t.Metadata["tool_call_id"] = toolCallId;
          changed.push_back("tool_call_id");
        }
        if (!agentName.empty()) t.Metadata["agentName"] = agentName;
        if (!agentRole.empty()) t.Metadata["agentRole"] = agentRole;
      }
      if (!req->Status.empty()) {
        if (req->Status == team::kStatusInProgress && t.Status != team::kStatusInProgress) {
          t.Metadata["startTime"] = base::UnixMillis(base::Now());
        }
        t.Status = req->Status;
        changed.push_back("status");
      }
      if (!req->Metadata.empty()) {
        for (const auto& [k, v] : req->Metadata) {
          if (v.is_null()) {
            t.Metadata.erase(k);
          } else {
            t.Metadata[k] = v;
          }
        }
        changed.push_back("metadata");
      }
      return base::Ok();
    });
    if (!before) {
      if (!(*store)->GetTask(req->TaskId)) return file::ToolError(40400, fmt::format("task not found: {}", req->TaskId));
      log.Errorf("Failed to update task: {}", before.error());
      return file::ToolError(40500, fmt::format("failed to update task: {}", before.error().String()));
    }
    if (!req->AddBlocks.empty()) {
      if (auto s = (*store)->AddBlocks(req->TaskId, req->AddBlocks); !s) log.Warnf("Failed to add blocks: {}", s.error());
      changed.push_back("blocks");
    }
    if (!req->AddBlockedBy.empty()) {
      if (auto s = (*store)->AddBlockedBy(req->TaskId, req->AddBlockedBy); !s) log.Warnf("Failed to add blockedBy: {}", s.error());
      changed.push_back("blockedBy");
    }
    auto resp = std::make_shared<TaskUpdateResponse>();
    if (req->Status == team::kStatusCompleted && before->Status != team::kStatusCompleted) {
      resp->UnblockedTasks = (*store)->UpdateDependenciesOnComplete(req->TaskId);
    }
    auto now = (*store)->GetTask(req->TaskId);
    resp->Task_ = now ? std::move(*now) : *before;
    resp->Success = true;
    resp->Message = fmt::format("Updated task #{}: {}", req->TaskId, Join(changed, ", "));
    log.Infof("{}", resp->Message);
    return resp;
  };
  return kit::NewInvokableTool<TaskUpdateRequest, TaskUpdateResponse>(
      UpdateInfo(), std::move(run), kit::WithInputParser(TeamParser<TaskUpdateRequest>()),
      kit::WithOutputConverter(::kemor::chat::agents::tool::common::TypedOutputConverter<TaskUpdateResponse>("TaskUpdateResponse", &UpdateText)));
}

}  // namespace kemor::chat::agents::tool::task
