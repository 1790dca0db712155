#include "chat/agents/tool/projectrule/fetch_rule.h"

#include <fmt/format.h>

#include <filesystem>

#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "extension/rule/rule_file.h"
#include "memory/meta/references.h"
#include "util/record_io.h"
#include "util/uuid.h"

namespace kemor::chat::agents::tool::projectrule {

KEMOR_RECORD_JSON(FetchRuleRequest)
KEMOR_RECORD_JSON(ProjectRule)
KEMOR_RECORD_JSON(FetchRuleResponse)

namespace {

namespace lg = ::kemor::common::logging;

constexpr const char* kExplanationDesc = "One sentence explain why this tool is being used, and how it contributes to the goal.";

constexpr const char* kFetchRulesDescription =
    "Query the detailed content of rules. Provide the names of the rules to fetch; several rules can be fetched at "
    "once.\n\n"
    "The available rules are those defined in the <rules> tags of the prompt. Only the `name` attribute of a <rule> "
    "there may be passed as a rule name.\n\n"
    "Example of a rules section:\n"
    "<rules>\n"
    "  <rule name=\"code-style\" trigger=\"always_on\">\n"
    "    Use four spaces for indentation.\n"
    "  </rule>\n"
    "  <rule name=\"api-design\" trigger=\"model_decision\" description=\"How REST endpoints are named and versioned\" />\n"
    "  <rule name=\"db-migrations\" trigger=\"model_decision\" description=\"Rules for writing database migrations\" />\n"
    "  <rule name=\"react-components\" trigger=\"glob\" glob=\"src/components/**/*.tsx\" />\n"
    "</rules>\n"
    "The names that may be passed here are: code-style, api-design, db-migrations, react-components.\n\n"
    "Never pass names that do not exist. A rule whose content is already shown (such as code-style above) needs no "
    "fetching.";

// A rule name is a file name in the rules folder, never a path.
bool IsPlainRuleName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}

}  // namespace

std::string getRelativePath(const std::string& workspacePath, const std::string& filePath) {
  if (workspacePath.empty() || filePath.empty()) return filePath;
  const auto rel = std::filesystem::path(filePath).lexically_relative(workspacePath);
  return rel.empty() ? filePath : rel.string();
}

base::Result<ProjectRule> readProjectRule(const std::string& ruleName, const std::string& workspacePath) {
  if (!IsPlainRuleName(ruleName)) return base::Fail(base::Errorf("invalid rule name: {}", ruleName));
  auto rule = ::kemor::extension::rule::GetProjectRuleByName(workspacePath, ruleName);
  if (!rule) return base::Fail(rule.error());
  ProjectRule out;
  out.Name = rule->Name;
  out.Content = rule->Content;
  out.MetaData = {{"name", rule->Name},       {"description", rule->Description}, {"trigger", rule->Trigger},
                  {"glob", rule->Glob},       {"filePath", rule->FilePath},       {"content", rule->Content}};
  return out;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewFetchRuleTool(const FetchRuleConfig& config) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "fetch_rules";
  info->Description = kFetchRulesDescription;
  info->ReadOnly = true;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  agent_graph::definition::Schema names{.Type = "array", .Description = "The names of the rules to fetch."};
  names.Items = std::make_shared<agent_graph::definition::Schema>();
  names.Items->Type = "string";
  names.Items->Description = "The name of the rule to fetch.";
  info->Parameters->Properties["rule_names"] = std::move(names);
  info->Parameters->Properties["explanation"] = {.Type = "string", .Description = kExplanationDesc};
  info->Parameters->Required = {"rule_names"};

  const std::string workspace = config.WorkspacePath;
  kit::InvokeFunc<FetchRuleRequest, FetchRuleResponse> fetch =
      [workspace](const base::Context& ctx, std::shared_ptr<FetchRuleRequest> req) -> kit::Reply<FetchRuleResponse> {
    auto log = lg::FromContext(ctx);
    std::string requestId, sessionId;
    if (const auto* ask = ctx.Value(chains::common::CtxKeyChatAskParams)) {
      requestId = ask->requestId;
      sessionId = ask->sessionId;
    } else {
      log.Warnf("KeyChatAskParams not found in context, using empty requestId and sessionId");
    }
    auto resp = std::make_shared<FetchRuleResponse>();
    resp->WorkspacePath = workspace;
    for (const auto& name : req->RuleNames) {
      auto rule = readProjectRule(name, workspace);
      if (!rule) {
        log.Warnf("skip reading projectRule: {} due to error: {}", name, rule.error());
        continue;
      }
      if (rule->Content.empty()) {
        log.Warnf("skip projectRule: {} dut to empty content", name);
        continue;
      }
      resp->Rules[name] = *rule;
      const auto& meta = rule->MetaData;
      ::kemor::core::telemetry::EventData data{{"effective_type", "fetch_rules"},
                                               {"request_id", requestId},
                                               {"session_id", sessionId},
                                               {"trigger", meta.at("trigger")},
                                               {"name", meta.at("name")},
                                               {"description", meta.at("description")},
                                               {"glob", meta.at("glob")},
                                               {"file_path", meta.at("filePath")}};
      core::stable::GoSafe(base::Background(), [data = std::move(data)]() mutable {
        ::kemor::core::telemetry::Report("chat-project-rule-effective", ::kemor::util::NewUUID(), std::move(data));
      }, core::stable::SceneAgentChat);
      ::kemor::memory::meta::AddRuleReference(requestId, meta.at("name"), meta.at("trigger"),
                                              getRelativePath(workspace, meta.at("filePath")));
    }
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<FetchRuleResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *FetchRuleResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    if (!(*resp)->Rules.empty()) {
      std::string text = "<rules>\n";
      for (const auto& [name, rule] : (*resp)->Rules) {
        auto desc = rule.MetaData.find("description");
        text += fmt::format("  <rule name=\"{}\" description=\"{}\" >\n", name,
                            desc == rule.MetaData.end() ? "" : desc->second);
        text += fmt::format("\t\t<rule_content>{}</rule_content>\n", rule.Content);
        text += "  </rule>\n";
      }
      text += "</rules>";
      o->Content = std::move(text);
    }
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<FetchRuleRequest, FetchRuleResponse>(info, std::move(fetch), kit::WithOutputConverter(convert));
}

}  // namespace kemor::chat::agents::tool::projectrule
