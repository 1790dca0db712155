#include "chat/agents/subagent/task/tool.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "agent-graph/definition/tool.h"
#include "chat/agents/subagent/task/registry.h"
#include "chat/agents/subagent/task/tool_texts.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"
#include "util/flags.h"
#include "util/json_lenient.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace kitdef = ::kemor::agent_graph::definition;

constexpr int64_t kDefaultSubAgentMaxLLMCallCount = 50;

base::Error TaskToolError(int64_t code, std::string message) {
  return ::kemor::core::errors::AsError(::kemor::core::errors::New(code, std::move(message)));
}

bool TaskToolExperts(const definition::AskParams* ask) { return ask != nullptr && ask->mode == "experts"; }

// Enabled kinds: built-ins sorted by type, then custom kinds sorted by type.
std::vector<SubAgentSpec> OrderedEnabledSpecs(const base::Context& ctx, const definition::AskParams* ask) {
  const std::string sessionId = ask ? ask->sessionId : std::string();
  auto kinds = GetCombinedRegistry(sessionId)->GetEnabledSpecs(ctx, ask);
  std::stable_sort(kinds.begin(), kinds.end(), [](const SubAgentSpec& a, const SubAgentSpec& b) {
    if (a.IsCustom != b.IsCustom) return !a.IsCustom;
    return a.Type < b.Type;
  });
  return kinds;
}

// The template with its two "%s" filled and "%%" printed as "%".
std::string FillTaskToolTemplate(const std::string& tmpl, const std::string& first, const std::string& second) {
  std::string out;
  out.reserve(tmpl.size() + first.size() + second.size());
  int filled = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
      if (tmpl[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (tmpl[i + 1] == 's') {
        out += filled == 0 ? first : filled == 1 ? second : std::string("%!s(MISSING)");
        ++filled;
        ++i;
        continue;
      }
    }
    out.push_back(tmpl[i]);
  }
  return out;
}

std::shared_ptr<kitdef::Schema> PlainTaskToolSchema(const std::vector<SubAgentSpec>& kinds) {
  auto schema = std::make_shared<kitdef::Schema>();
  schema->Type = "object";
  schema->Properties["description"] = {
      .Type = "string", .Description = "A short (3-5 word) description of the task. Use the user's preferred language."};
  schema->Properties["prompt"] = {.Type = "string",
                                  .Description = "The task for the agent to perform. Use the user's preferred language."};
  kitdef::Schema type{.Type = "string", .Description = "The type of specialized agent to use for this task"};
  for (const auto& s : kinds) type.Enum.emplace_back(s.Type);
  schema->Properties["subagent_type"] = std::move(type);
  schema->Required = {"description", "prompt", "subagent_type"};
  return schema;
}

const AgentToolResponse* ResponseOf(const std::any& response) {
  const auto* p = std::any_cast<std::shared_ptr<AgentToolResponse>>(&response);
  return p != nullptr ? p->get() : nullptr;
}

base::Error NotAResponse(const std::any& response) {
  return base::Errorf("expected *AgentToolResponse, got {}", response.has_value() ? response.type().name() : "<nil>");
}

}  // namespace

int64_t SubAgentMaxLLMCallCount(bool experts) {
  int64_t n = ::kemor::util::Flags().GetIntConfigValue("agent.sub.max.llm.call.count", ::kemor::util::kFlagScopeClient,
                                                        kDefaultSubAgentMaxLLMCallCount);
  if (experts) n *= 2;
  return n <= 0 ? kDefaultSubAgentMaxLLMCallCount : n;
}

std::string buildTaskToolDescription(const base::Context& ctx, const definition::AskParams* ask,
                                     const std::string& descTemplate) {
  std::string list, instructions;
  for (const auto& s : OrderedEnabledSpecs(ctx, ask)) {
    list += s.Description.empty() ? fmt::format("- {}\n", s.Type) : fmt::format("- {}: {}\n", s.Type, s.Description);
    if (!s.Instructions.empty()) instructions += fmt::format("# Instructions for {}\n{}\n\n", s.Type, s.Instructions);
  }
  return FillTaskToolTemplate(descTemplate, list, instructions);
}

std::shared_ptr<kitdef::Schema> buildTaskToolParams(const base::Context& ctx, const definition::AskParams* ask) {
  return PlainTaskToolSchema(OrderedEnabledSpecs(ctx, ask));
}

std::shared_ptr<kitdef::Schema> buildExpertsTaskToolParams(const base::Context& ctx, const definition::AskParams* ask) {
  auto schema = PlainTaskToolSchema(OrderedEnabledSpecs(ctx, ask));
  kitdef::Schema role{.Type = "string", .Description = "The role of the agent. required."};
  for (const char* r : {"backend-dev", "frontend-dev", "qa", "code-reviewer", "researcher", "ux-designer", "operations",
                        "general-engineer"}) {
    role.Enum.emplace_back(r);
  }
  schema->Properties["role"] = std::move(role);
  schema->Properties["name"] = {
      .Type = "string",
      .Description = "A human-like name for the agent (e.g., 'Emma', 'Alex'). Avoid generic names like 'coder' or "
                     "'dev'. required."};
  kitdef::Schema taskIds{
      .Type = "array",
      .Description = "Task IDs to assign to this agent (currently only limited 1 task for each agent). IMPORTANT: Only "
                     "assign tasks whose blockedBy dependencies are all completed. Also mention taskIds in the prompt "
                     "so the subagent knows its assignment."};
  taskIds.Items = std::make_shared<kitdef::Schema>();
  taskIds.Items->Type = "string";
  schema->Properties["task_ids"] = std::move(taskIds);
  schema->Properties["resume"] = {
      .Type = "string",
      .Description = "Optional. The agent_id (sessionId) of a previously run agent to resume. When resuming an agent, "
                     "you MUST provide the SAME name and role as the original agent to maintain consistency."};
  return schema;
}

base::Result<std::shared_ptr<AgentToolRequest>> taskToolHandler::parseInput(
    const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) const {
  auto req = std::make_shared<AgentToolRequest>();
  if (auto st = ::kemor::util::Unmarshal(input ? input->Arguments : "", *req); !st) {
    ::kemor::common::logging::FromContext(ctx).Errorf("parse arguments error: {}", st.error().String());
    return base::Fail(TaskToolError(40400, fmt::format("parse arguments error: {}", st.error().String())));
  }
  if (input) {
    if (auto it = input->Extra.find("tool_call_id"); it != input->Extra.end()) {
      if (const auto* id = std::any_cast<std::string>(&it->second)) req->ToolCallId = *id;
    }
    if (auto it = input->Extra.find("asyncDoneCallback"); it != input->Extra.end()) {
      if (const auto* cb = std::any_cast<support::AsyncDoneCallback>(&it->second)) req->AsyncDoneCallback = *cb;
    }
  }
  return req;
}

TaskAgentReply taskToolHandler::run(const base::Context& ctx, const std::shared_ptr<AgentToolRequest>& request) const {
  TaskAgentReply reply = agent_->Run(ctx, *request);
  if (reply.Err && !reply.Response) {
    auto [unified, ok] = ::kemor::core::errors::IsUnifiedError(reply.Err);
    if (ok && unified->Code == 403) {
      auto body = nlohmann::json::parse(unified->Message, nullptr, false);
      if (body.is_object() && body.contains("code") && body["code"].is_string()) {
        const std::string code = body["code"].get<std::string>();
        char* end = nullptr;
        const long long n = std::strtoll(code.c_str(), &end, 10);
        if (!code.empty() && end != nullptr && *end == '\0') return TaskToolError(n, unified->Message);
      }
    }
    return TaskToolError(40500, reply.Err->String());
  }
  if (reply.Err) reply.Err.reset();
  if (!reply.Response) return TaskToolError(40500, "Agent execution failed");
  if (reply.Response->Status == "Error") return {reply.Response, TaskToolError(40500, "Agent execution failed")};
  if (reply.Response->Status == "UserCanceled") {
    return {reply.Response, TaskToolError(40441, "Agent execution was canceled by user")};
  }
  return reply.Response;
}

base::Result<std::shared_ptr<kit::ToolOutput>> taskToolHandler::convertOutput(const base::Context&,
                                                                            const std::any& response) {
  const auto* resp = ResponseOf(response);
  if (resp == nullptr) return base::Fail(NotAResponse(response));
  auto out = std::make_shared<kit::ToolOutput>();
  out->Content = !resp->LLMContent.empty() ? resp->LLMContent : resp->Content;
  out->RawData = response;
  return out;
}

base::Result<std::shared_ptr<kit::ToolOutput>> taskToolHandler::convertExpertsOutput(const base::Context&,
                                                                                   const std::any& response) {
  const auto* resp = ResponseOf(response);
  if (resp == nullptr) return base::Fail(NotAResponse(response));
  std::string text = "Async agent launched successfully.\n";
  text += fmt::format("agentId: {} (internal ID - do not mention to user. Use to resume later if needed.)\n", resp->AgentId);
  text += fmt::format("agentName: {} (you can send messages to this agent using this name.)\n", resp->AgentName);
  if (!resp->AgentRole.empty()) text += fmt::format("agentRole: {}\n", resp->AgentRole);
  text +=
      "The agent is working in the background. You will be notified automatically when it completes, do not "
      "proactively monitor, poll, or check progress.\n"
      "When no further action is possible(i.e. all non-blocked tasks are launched and running asynchronously), end "
      "your response with at most one short sentence. Do not describe what agents are doing or what will happen "
      "next.\n"
      "Do not duplicate this agent's work \u2014 avoid working with the same files or topics it is using.\n";
  auto out = std::make_shared<kit::ToolOutput>();
  out->Content = std::move(text);
  out->RawData = response;
  return out;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskTool(const base::Context& ctx,
                                                              std::shared_ptr<const definition::AskParams> ask,
                                                              const std::string& workspacePath) {
  const definition::AskParams* askPtr = ask.get();
  if (OrderedEnabledSpecs(ctx, askPtr).empty()) {
    return base::Fail(base::Error("no enabled subagent found, task tool cannot be created"));
  }
  const bool experts = TaskToolExperts(askPtr);
  TaskAgentConfig config{ask, workspacePath, SubAgentMaxLLMCallCount(experts)};
  auto handler = std::make_shared<taskToolHandler>(std::make_shared<TaskAgent>(std::move(config)));

  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "Agent";
  info->Description = buildTaskToolDescription(
      ctx, askPtr, experts ? kExpertsTaskToolDescriptionTemplate : kTaskToolDescriptionTemplate);
  info->Parameters = experts ? buildExpertsTaskToolParams(ctx, askPtr) : buildTaskToolParams(ctx, askPtr);
  info->ReadOnly = true;

  kit::InputParser parser = [handler](const base::Context& c, const std::shared_ptr<kit::ToolInput>& input)
      -> base::Result<std::any> {
    auto req = handler->parseInput(c, input);
    if (!req) return base::Fail(req.error());
    return std::any(*req);
  };
  kit::InvokeFunc<AgentToolRequest, AgentToolResponse> fn =
      [handler](const base::Context& c, std::shared_ptr<AgentToolRequest> req) { return handler->run(c, req); };
  kit::OutputConverter converter = experts ? kit::OutputConverter(&taskToolHandler::convertExpertsOutput)
                                           : kit::OutputConverter(&taskToolHandler::convertOutput);
  return kit::NewInvokableTool<AgentToolRequest, AgentToolResponse>(info, std::move(fn), kit::WithInputParser(parser),
                                                                    kit::WithOutputConverter(converter));
}

}  // namespace kemor::chat::agents::subagent::task
