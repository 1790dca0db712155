#include "chat/agents/tool/memory/memory_tools.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "auth/user_info.h"
#include "chat/agents/tool/common/capture.h"
#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "definition/memory_records.h"
#include "memory/memory_service.h"
#include "memory/retrieve/recall.h"

namespace kemor::chat::agents::tool::memory {

namespace {

namespace lg = ::kemor::common::logging;
namespace retrieve = ::kemor::memory::retrieve;
using ::kemor::memory::storage::MemoryRecord;
using Json = nlohmann::ordered_json;

constexpr const char* kDefaultExplanationDesc =
    "One sentence explain why this tool is being used, and how it contributes to the goal.";

constexpr const char* kUpdateMemoryDescription =
    "Update, add or delete memories according to the user's intent, so that the stored memories stay consistent "
    "with what the user wants.\n\n"
    "## When to use\n"
    "- The user explicitly asks to remember, keep in mind or forget something, or says things like \"remember\", "
    "\"always\", \"don't forget\", \"don't do this again\".\n"
    "- When the memory may already exist, search it first with search_memory; when it exists, modify it directly "
    "instead of creating a duplicate.\n"
    "- When the user says a memory is wrong, or seems frustrated because a memory misled you, correct that memory.\n\n"
    "## Examples\n"
    "- 用户：记住，我们项目的接口都使用 RESTful 风格。 -> action \"create\".\n"
    "- 用户：之前记的缩进是两个空格，其实应该是四个空格。 -> action \"update\" with the memory's id.\n"
    "- 用户：忘掉关于部署脚本的那条记忆。 -> action \"delete\" with the memory's id.\n\n"
    "## When NOT to use\n"
    "- The stored memory already agrees with what the user said.\n"
    "- Never store dangerous commands (such as rm, remove or delete), nor instructions to disable features or not to "
    "do things, unless the user insists.\n\n"
    "## Memory categories\n"
    "- User preferences: user_info (the user's personal information), user_hobby (hobbies and interests), "
    "user_communication (how the user likes to communicate).\n"
    "- Project information: project_tech_stack, project_build_configuration, project_dependency_configuration, "
    "project_ide_configuration, project_scm_configuration, project_environment_configuration, project_introduction.\n"
    "- Development standards: development_code_specification, development_practice_specification, "
    "development_test_specification, development_comment_specification.\n"
    "- Lessons learned: expert_experience, learned_skill_experience.";

constexpr const char* kSearchMemoryDescription =
    "Retrieve the full content of memories whenever the memory overview shows relevant categories, keywords or "
    "titles.\n\n"
    "## When to use\n"
    "- At any step of a task: at its start, together with other search tools, or after a tool failed.\n"
    "- Search shallow first; search deep when the task is still open after a shallow search.\n"
    "- Search deep whenever the user asks to recall more or doubts earlier information.\n"
    "- Aim the query at the missing information: the user's name and interests for a greeting, environment details "
    "before running a program, coding standards before writing code.\n\n"
    "## Examples\n"
    "- At the start of a task: recall the project's conventions.\n"
    "- Combined retrieval: search memories beside the codebase.\n"
    "- After a tool ran: recall how such output was handled before.\n"
    "- Error recovery: recall earlier fixes of the same error.\n"
    "- Before code changes: recall the coding standards.\n"
    "- After completing a task: find memories that conflict with what was done.\n\n"
    "## When NOT to use\n"
    "- The information at hand is already sufficient.\n"
    "- Repeated attempts found nothing.\n"
    "- The memory overview shows nothing relevant.";

const char* const kUpdateCategories[] = {
    "user_info", "user_hobby", "user_communication", "project_tech_stack", "project_build_configuration",
    "project_dependency_configuration", "project_ide_configuration", "project_scm_configuration",
    "project_environment_configuration", "development_code_specification", "development_practice_specification",
    "development_test_specification", "development_comment_specification", "common_pitfalls_experience",
    "task_breakdown_experience", "task_flow_experience", "expert_experience", "plan_experience",
    "task_summary_experience", "learned_skill_experience"};

const char* const kSearchCategories[] = {
    "user_info", "user_hobby", "project_introduction", "project_tech_stack", "project_build_configuration",
    "project_dependency_configuration", "project_ide_configuration", "project_scm_configuration",
    "project_environment_configuration", "project_rule", "development_code_specification",
    "development_practice_specification", "development_test_specification", "development_comment_specification",
    "common_pitfalls_experience", "task_breakdown_experience", "task_flow_experience", "expert_experience",
    "tool_experience", "mcp_experience", "history_task_workflow", "history_task_reference_files", "plan_experience",
    "task_summary_experience", "important_decision_experience", "learned_skill_experience"};

std::string JoinNames(const char* const* names, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(names[i]);
  return out;
}

Json MemoryJson(const MemoryRecord& m) {
  return Json{{"id", m.ID},           {"gmt_create", m.GmtCreate}, {"gmt_modified", m.GmtModified}, {"scope", m.Scope},
              {"scope_id", m.ScopeId}, {"keywords", m.Keywords},    {"title", m.Title},               {"content", m.Content},
              {"user_id", m.UserId},   {"source", m.Source},        {"type", m.Type},                 {"category", m.Category}};
}

// Each piece of a comma-separated text, trimmed; empty pieces stay. An empty text gives no pieces.
std::vector<std::string> SplitTrimmed(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t pos = 0;
  while (true) {
    size_t comma = text.find(',', pos);
    std::string piece = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    const size_t b = piece.find_first_not_of(" \t\r\n");
    piece = b == std::string::npos ? "" : piece.substr(b, piece.find_last_not_of(" \t\r\n") - b + 1);
    out.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::string StringArg(const agent_graph::definition::JsonMap& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->second.is_string() ? it->second.get<std::string>() : "";
}

std::shared_ptr<SearchMemoryResponse> Answer(const std::string& query, std::string message) {
  auto r = std::make_shared<SearchMemoryResponse>();
  r->Query = query;
  r->Message = std::move(message);
  return r;
}

}  // namespace

void to_json(Json& j, const CreateMemoryResponse& v) { j = Json{{"Memory", MemoryJson(v.Memory)}}; }

void to_json(Json& j, const SearchMemoryResponse& v) {
  Json memories = Json::array();
  for (const auto& m : v.Memories) memories.push_back(MemoryJson(m));
  j = Json{{"query", v.Query}, {"memories", std::move(memories)}, {"message", v.Message}, {"count", v.Count}};
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewCreateMemoryTool(const CreateMemoryConfig& config) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "update_memory";
  info->Description = kUpdateMemoryDescription;
  info->ReadOnly = false;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  auto& p = info->Parameters->Properties;
  p["id"] = {.Type = "string",
             .Description = "The id of an existing memory to update or delete; leave blank when creating. It must come "
                            "from the memory ids in the user memories section of the prompt or from a search_memory "
                            "result. Never make one up, and never take one from the overview."};
  p["content"] = {.Type = "string", .Description = "The content of the new or updated memory; blank when deleting."};
  p["title"] = {.Type = "string",
                .Description = "A descriptive title of the memory; required when creating or updating, blank when deleting."};
  p["keywords"] = {.Type = "string",
                   .Description = "Keywords separated by English commas, used to filter and retrieve the memory; only "
                                  "for a new memory."};
  p["scope"] = {.Type = "string",
                .Description = "Only when the user explicitly asks for a global or a project memory: \"global\" (across "
                               "projects) or \"workspace\" (the current project only)."};
  p["category"] = {.Type = "string",
                   .Description = "The memory's category, one of: " + JoinNames(kUpdateCategories, std::size(kUpdateCategories))};
  p["action"] = {.Type = "string", .Description = "\"create\", \"update\" or \"delete\"."};
  p["explanation"] = {.Type = "string", .Description = kDefaultExplanationDesc};
  info->Parameters->Required = {"title", "content", "keywords", "category", "action"};

  const CreateMemoryConfig cfg = config;
  kit::InvokeFunc<definition::CreateMemoryRequest, CreateMemoryResponse> create =
      [cfg](const base::Context& ctx, std::shared_ptr<definition::CreateMemoryRequest> req) -> kit::Reply<CreateMemoryResponse> {
    auto saved = ::kemor::memory::SaveMemory(ctx, cfg.SessionId, cfg.RequestId, *req);
    if (!saved) return base::Fail(saved.error());
    auto resp = std::make_shared<CreateMemoryResponse>();
    resp->Memory = *saved;
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = "update memory success";
    o->RawData = out;
    return o;
  };
  return kit::NewInvokableTool<definition::CreateMemoryRequest, CreateMemoryResponse>(info, std::move(create),
                                                                                      kit::WithOutputConverter(convert));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchMemoryTool(const std::optional<SearchMemoryConfig>& config) {
  const SearchMemoryConfig cfg = config.value_or(SearchMemoryConfig{});
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "search_memory";
  info->Description = kSearchMemoryDescription;
  info->ReadOnly = true;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  auto& p = info->Parameters->Properties;
  p["query"] = {.Type = "string", .Description = "What to recall: semantically clear, complete and concise."};
  p["keywords"] = {.Type = "string",
                   .Description = "Up to 5 keywords of at most 10 characters each, separated by \",\"; give as many "
                                  "relevant ones as possible, with synonyms and related concepts."};
  p["category"] = {.Type = "string",
                   .Description = "Categories separated by \",\"; give as many relevant ones as possible, from: " +
                                  JoinNames(kSearchCategories, std::size(kSearchCategories)) +
                                  ". An empty string searches all categories."};
  p["depth"] = {.Type = "string",
                .Description = "\"shallow\" (a smaller scope: fewer but highly relevant memories) or \"deep\" (a larger "
                               "scope through the memory graph). Avoid repeated shallow searches; switch to deep when "
                               "shallow finds too little, when the overview shows few relevant memories or when the user "
                               "asks for thorough recall."};
  p["explanation"] = {.Type = "string", .Description = cfg.ExplanationDesc.empty() ? kDefaultExplanationDesc : cfg.ExplanationDesc};
  info->Parameters->Required = {"query", "keywords", "category", "depth"};

  kit::InvokeFunc<agent_graph::definition::JsonMap, SearchMemoryResponse> search =
      [cfg](const base::Context& ctx, std::shared_ptr<agent_graph::definition::JsonMap> args) -> kit::Reply<SearchMemoryResponse> {
    auto log = lg::FromContext(ctx);
    const std::string query = StringArg(*args, "query"), keywords = StringArg(*args, "keywords"),
                      category = StringArg(*args, "category");
    std::string depth = StringArg(*args, "depth");
    if (query.find_first_not_of(" \t\r\n") == std::string::npos) return Answer(query, "Query cannot be empty");

    retrieve::RecallRequest req;
    req.Query = query;
    if (auto user = ::kemor::auth::GetCachedUserInfo()) req.UserId = user->Uid;
    req.RequestId = cfg.RequestId;
    req.SessionId = cfg.SessionId;
    if (req.RequestId.empty() || req.SessionId.empty()) {
      if (const auto* ask = ctx.Value(chains::common::CtxKeyChatAskParams)) {
        if (req.RequestId.empty()) req.RequestId = ask->requestId;
        if (req.SessionId.empty()) req.SessionId = ask->sessionId;
      } else {
        log.Warnf("KeyChatAskParams not found in context, using empty requestId and sessionId");
      }
    }
    req.Keywords = SplitTrimmed(keywords);
    req.Categories = SplitTrimmed(category);
    if (!cfg.Role.empty() && !cfg.AgentType.empty()) {
      const auto& roles = retrieve::RoleKeywordsMap();
      if (auto it = roles.find(cfg.Role); it != roles.end()) req.Keywords.insert(req.Keywords.end(), it->second.begin(), it->second.end());
      const auto& types = retrieve::AgentTypeCategoryMap();
      if (auto it = types.find(cfg.AgentType); it != types.end()) {
        req.Categories.insert(req.Categories.end(), it->second.begin(), it->second.end());
      }
    }
    if (depth.empty()) depth = "shallow";
    log.Infof("[memory]-[search] search memory, query: {}, keywords: {}, category: {}, depth: {}", query, keywords, category,
              depth);
    req.ScopeId = cfg.WorkspacePath;
    req.TopK = 5;

    base::Result<retrieve::RecallResult> result = base::Fail(base::Error(""));
    if (depth == "deep") {
      result = retrieve::DeepRecallMemory(req);
    } else if (depth == "shallow") {
      result = retrieve::ShallowRecallMemory(req);
    } else {
      log.Infof("[memory]-[search] search memory, searchMemoryRequest: query={}, depth={}", query, depth);
      return Answer(query, "Depth not support. Only 'shallow' and 'deep' are supported.");
    }
    if (!result) {
      log.Errorf("[memory]-[search] recall memory failed: {}", result.error());
      return Answer(query, fmt::format("Failed to retrieve memories: {}", result.error().String()));
    }
    auto resp = Answer(query, fmt::format("Successfully retrieved {} memories", result->Records.size()));
    resp->Memories = std::move(result->Records);
    resp->Count = static_cast<int64_t>(resp->Memories.size());
    resp->OverviewPrompt = std::move(result->OverviewPrompt);
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<SearchMemoryResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *SearchMemoryResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    const SearchMemoryResponse& r = **resp;
    std::string text = r.Message + "\n";
    if (!r.OverviewPrompt.empty()) text += "\n" + r.OverviewPrompt + "\n";
    if (r.Memories.empty()) {
      text += "\nNo relevant memories found.\n";
    } else {
      text += fmt::format("\nRetrieved {} memories:\n\n", r.Memories.size());
      for (const auto& m : r.Memories) {
        text += fmt::format("<search_result type=\"{}\" memoryId=\"{}\" title=\"{}\" keywords=\"{}\">\n{}\n</search_result>\n\n",
                            m.Category, m.ID, m.Title, m.Keywords, m.Content);
      }
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = std::move(text);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<agent_graph::definition::JsonMap, SearchMemoryResponse>(
      info, std::move(search), kit::WithOutputConverter(convert), common::WithEvaluationCapture());
}

}  // namespace kemor::chat::agents::tool::memory
