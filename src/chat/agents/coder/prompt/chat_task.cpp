#include "chat/agents/coder/prompt/chat_task.h"

#include <fmt/format.h>

#include <cstdlib>

#include "chat/agents/coder/prompt/environment.h"
#include "chat/agents/support/model_turn.h"
#include "chat/chains/common/context_keys.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "chat/util/context_transform.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/records.h"
#include "extension/host/standin_deps.h"
#include "prompt/inputs.h"
#include "prompt/render.h"
#include "util/uri/uri.h"

namespace kemor::chat::agents::coder::prompt {

namespace {

namespace lg = ::kemor::common::logging;
namespace ck = ::kemor::chat::chains::common;
namespace kp = ::kemor::prompt;
using Json = definition::Json;

// The selected code of the first "selectedCode" extra: its identifier, a line feed and its content.
std::string SelectedCode(const std::vector<definition::CustomContextProviderExtra>& extras) {
  for (const auto& e : extras) {
    if (e.Name == "selectedCode") return e.SelectedItem.Identifier + "\n" + e.SelectedItem.Content;
  }
  return "\n";
}

template <class In>
void FillRules(In& in, const TurnRules& rules) {
  in.HasRulesContext = rules.HasRulesContext;
  in.AlwaysAppliedRules = rules.AlwaysAppliedRules;
  in.ModelDecisionRules = rules.ModelDecisionRules;
  in.UserRules = rules.UserRules;
}

template <class In>
void FillSelectedCodeCommand(In& in, const definition::AskParams& ask,
                             const std::vector<definition::CustomContextProviderExtra>& extras, const TurnRules& rules) {
  in.RequestId = ask.requestId;
  in.SessionId = ask.sessionId;
  in.Language = ask.codeLanguage;
  in.Code = SelectedCode(extras);
  in.Text = ck::GetUserInputQueryWithoutCode(ask.chatContext);
  FillRules(in, rules);
}

}  // namespace

bool IsSystemCommandTask(const std::string& chatTask) {
  static const char* const kTasks[] = {"EXPLAIN_CODE",         "GENERATE_TESTCASE",  "CODE_GENERATE_COMMENT",
                                       "OPTIMIZE_CODE",        "TERMINAL_EXPLAIN_FIX", "CODE_PROBLEM_SOLVE",
                                       "ERROR_INFO_ASK"};
  for (const char* t : kTasks) {
    if (chatTask == t) return true;
  }
  return false;
}

std::vector<definition::CustomContextProviderExtra> ContextProviderExtrasOf(const definition::AskParams& ask) {
  auto it = ask.AttachedInputs.find(std::string(ck::KeyContextProviderExtra));
  if (it == ask.AttachedInputs.end() || !it->second.is_array()) return {};
  try {
    return it->second.get<std::vector<definition::CustomContextProviderExtra>>();
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<definition::CodeReference> extractReferenceCodesWithType(const std::string& typeName,
                                                                     const std::vector<definition::CodeReference>& refs) {
  std::vector<definition::CodeReference> out;
  for (const auto& r : refs) {
    if (r.type == typeName) out.push_back(r);
  }
  return out;
}

kp::SysCommandGenerateUnittestPromptInput Convert2GenerateUnittestPromptInput(
    const std::string& requestId, const std::string& sessionId, const definition::TestcaseGenerationChatContext& c) {
  kp::SysCommandGenerateUnittestPromptInput in;
  in.RequestId = requestId;
  in.SessionId = sessionId;
  in.ParameterClassReferenceCodes = extractReferenceCodesWithType("parameter_type", c.referenceCodes);
  in.ReturnClassReferenceCodes = extractReferenceCodesWithType("return_type", c.referenceCodes);
  in.ExternalClassReferenceCodes = extractReferenceCodesWithType("class", c.referenceCodes);
  in.ExternalFunctionReferenceCodes = extractReferenceCodesWithType("external_function", c.referenceCodes);
  in.ExternalStaticFunctionReferenceCodes = extractReferenceCodesWithType("external_static_function", c.referenceCodes);
  in.ExistTestCodeReferenceCodes = extractReferenceCodesWithType("exist_test_code", c.referenceCodes);
  in.FilePath = c.filePath;
  in.TestDefinitions = c.testDefinitions;
  in.Labels = c.labels;
  in.Language = c.language;
  in.Code = c.code;
  std::string content;
  if (!c.testPackage.empty()) content += c.testPackage + "\n";
  if (!c.testImports.empty()) content += c.testImports + "\n";
  content += c.testCode;
  in.ContentForTest = std::move(content);
  in.NewTestcase = !c.testCode.empty() && !c.filePath.empty() && !c.fileName.empty();
  in.PreferredLanguage = c.preferredLanguage;
  in.Text = c.text;
  return in;
}

base::Result<std::string> buildUserPromptWithChatTask(const base::Context& ctx, definition::AskParams& ask,
                                                      const std::vector<definition::CustomContextProviderExtra>& extras,
                                                      const FileIndexPtr& fileIndex,
                                                      const std::map<std::string, std::any>& inputs,
                                                      const TurnRules& rules) {
  const std::string preferred = support::GetPreferredLanguage(ctx);
  const std::string& task = ask.chatTask;
  if (task == "FREE_INPUT") {
    auto converted = ::kemor::chat::util::TransformFreeInputChatContext(ask.chatContext, fileIndex);
    if (!converted) return std::unexpected(converted.error());
    auto parsed = inputs.find(std::string(ck::KeyParsedUserInputQueryWithContexts));
    if (parsed != inputs.end()) {
      if (const auto* text = std::any_cast<std::string>(&parsed->second)) return *text;
    }
    return ck::GetUserInputQuery(ask.chatContext);
  }
  if (task == "EXPLAIN_CODE") {
    kp::SysCommandExplainCodePromptInput in;
    FillSelectedCodeCommand(in, ask, extras, rules);
    return kp::RenderSysCommandCodeExplainPrompt(in);
  }
  if (task == "OPTIMIZE_CODE") {
    kp::SysCommandOptimizeCodePromptInput in;
    FillSelectedCodeCommand(in, ask, extras, rules);
    in.PreferredLanguage = preferred;
    return kp::RenderSysCommandOptimizeCodePrompt(in);
  }
  if (task == "CODE_GENERATE_COMMENT") {
    kp::SysCommandCodeGenerateCommentPromptInput in;
    FillSelectedCodeCommand(in, ask, extras, rules);
    in.PreferredLanguage = preferred;
    return kp::RenderSysCommandCodeGenerateCommentPrompt(in);
  }
  if (task == "GENERATE_TESTCASE") {
    auto converted = ::kemor::chat::util::TransformTestcaseChatContext(ctx, ask.chatContext, fileIndex);
    definition::TestcaseGenerationChatContext c = converted ? *converted : definition::TestcaseGenerationChatContext{};
    if (converted && !c.testCode.empty()) ask.chatContext = Json(c);
    auto in = Convert2GenerateUnittestPromptInput(ask.requestId, ask.sessionId, c);
    FillRules(in, rules);
    in.Text = ck::GetUserInputQueryWithoutCode(ask.chatContext);
    in.PreferredLanguage = preferred;
    return kp::RenderSysCommandGenerateUnittestPrompt(in);
  }
  if (task == "CODE_PROBLEM_SOLVE") {
    auto converted = ::kemor::chat::util::TransformCodeProblemChatContext(ask.chatContext, fileIndex);
    definition::CodeProblemChatContext c = converted ? *converted : definition::CodeProblemChatContext{};
    kp::SysCommandCodeProblemSolvePromptInput in;
    in.RequestId = ask.requestId;
    in.SessionId = ask.sessionId;
    in.WorkspaceLanguages = c.workspaceLanguages;
    in.FileCode = c.fileCode;
    in.FilePath = c.filePath;
    in.Dependencies = c.dependencies;
    for (const auto& e : c.errorMessageWithCodeLines) in.ErrorMessagesWithCodeLines.push_back({e.code, e.lineNumber, e.errorMessage});
    in.ErrorMessages = c.errorMessages;
    in.Language = c.language;
    in.Text = c.text;
    if (!c.errorMessageWithCodeLines.empty()) in.Version = "2";
    in.PreferredLanguage = preferred;
    return kp::RenderSysCommandCodeProblemSolvePrompt(in);
  }
  if (task == "TERMINAL_EXPLAIN_FIX") {
    auto converted = ::kemor::chat::util::TransformTerminalExplainFixChatContext(ask.chatContext, fileIndex);
    kp::SysCommandTerminalFixPromptInput in;
    in.RequestId = ask.requestId;
    in.SessionId = ask.sessionId;
    if (converted) {
      in.TerminalContent = converted->terminalContent;
      in.Env = converted->env;
    }
    in.PreferredLanguage = preferred;
    return kp::RenderSysCommandTerminalFixPrompt(in);
  }
  if (task == "ERROR_INFO_ASK") {
    definition::ErrorInfoAskChatContext c;
    try {
      c = (ask.chatContext.is_null() ? Json::object() : ask.chatContext).get<definition::ErrorInfoAskChatContext>();
    } catch (const std::exception& e) {
      return base::Failf("error unmarshalling JSON to struct: {}", e.what());
    }
    kp::SysCommandErrorInfoAskPromptInput in;
    in.RequestId = ask.requestId;
    in.SessionId = ask.sessionId;
    in.Text = c.text;
    in.PreferredLanguage = preferred;
    return kp::RenderSysCommandErrorInfoAskPrompt(in);
  }
  return ck::GetUserInputQuery(ask.chatContext);
}

base::Result<definition::ExecutionOptions> buildCommandInvocationContext(const definition::AskParams& ask,
                                                                         const FileIndexPtr& fileIndex) {
  auto converted = ::kemor::chat::util::TransformFreeInputChatContext(ask.chatContext, fileIndex);
  if (!converted) {
    lg::Errorf("Failed to transform freeInputContext {}", converted.error().String());
    return base::Fail("build commandContext error");
  }
  definition::ExecutionOptions o;
  o.RequestId = ask.requestId;
  o.UserInputText = converted->text;
  o.SelectedCode = converted->code;
  for (const auto& extra : ContextProviderExtrasOf(ask)) {
    for (const auto& item : extra.ParsedContextItems) {
      definition::ContextItem c;
      c.identifier = item.identifier;
      c.name = item.name;
      c.key = item.key;
      c.value = item.value;
      c.contextProviderName = extra.Name;
      o.AssociatedContexts.push_back(std::move(c));
    }
  }
  return o;
}

base::Result<CustomInstructsPrompt> BuildCustomInstructsPrompt(const base::Context& ctx,
                                                               const definition::AskParams& ask) {
  FileIndexPtr fileIndex;
  if (const auto* fi = ctx.Value(::kemor::core::transport::handler::rpc::kFileIndexerKey)) fileIndex = *fi;
  std::string projectPath;
  if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace); ws && !ws->WorkspaceFolders.empty()) {
    projectPath = ::kemor::util::uri::URIToPath(ws->WorkspaceFolders.front().uri);
  }
  const HostEnvironment env = ReadHostEnvironment(ctx);
  auto& flags = ::kemor::core::experiment::ConfigService();

  kp::CoderAgentSystemPromptInput in;
  in.RequestId = ask.requestId;
  in.SessionId = ask.sessionId;
  in.WorkspacePath = projectPath;
  in.WorkspaceLanguages = WorkspaceLanguages(fileIndex);
  if (const auto* lang = ctx.Value(ck::CtxKeyPreferredLanguage)) in.PreferredLanguage = *lang;
  in.OsInfo = env.OsInfo;
  in.OsVersion = env.OsVersion;
  if (const char* shell = std::getenv("SHELL")) in.Shell = shell;
  in.IdeInfo = env.IdeInfo;
  in.IsEnableSearchToolUsage = flags.GetBoolConfigWithEnv("search.tool.usage.prompt.enabled", "client", true);
  in.IsEnableLsp = LspToolEnabled();
  in.IsEnableMemoryUsage = flags.GetBoolConfigWithEnv("memory.usage.prompt.enabled", "client", false);
  in.IsEnableEvaluationTodoPrompt = flags.GetBoolConfigValue("tool.todo.evaluation.prompt.enable", "client", true);
  in.EvaluationTodoPrompt = flags.GetStringConfigValue("tool.todo.evaluation.prompt", "client", kEvaluationTodoPrompt);
  auto system = kp::RenderAskAgentSystemPrompt(in);
  if (!system) return std::unexpected(system.error());

  definition::CustomCommandExtra command;
  bool decoded = false;
  if (auto it = ask.extra.find("command"); it != ask.extra.end() && it->second.is_object()) {
    try {
      command = it->second.get<definition::CustomCommandExtra>();
      decoded = true;
    } catch (const std::exception&) {
    }
  }
  if (!decoded) {
    const std::string extra = Json(ask.extra).dump();
    lg::FromContext(ctx).Errorf("invalid command invocation: {}", extra);
    return base::Failf("invalid command invocation: {}", extra);
  }

  std::string systemPrompt = std::move(*system);
  if (auto config = ::kemor::extension::host::GetExtensionApiConfig()) {
    for (const auto& c : config->Commands) {
      if (c.Identifier != command.Identifier) continue;
      if (!c.SystemPrompt.empty()) {
        systemPrompt += fmt::format(
            "\nPlease also follow these instructions in of your responses if relevant to user query. No need to "
            "acknowledge these instructions directly in your response. \n<user_custom_instructions>\n{}\n"
            "</user_custom_instructions>\n",
            c.SystemPrompt);
      }
      break;
    }
  }
  const definition::SDKTool tool = ::kemor::extension::host::BuildSdkTool(ctx);
  auto options = buildCommandInvocationContext(ask, fileIndex);
  if (!options) return base::Fail("build command error");
  auto output = ::kemor::extension::host::InvokeCommand(ctx, command.Identifier, *options, tool);
  if (!output) {
    const std::string extra = Json(ask.extra).dump();
    lg::FromContext(ctx).Errorf("invoke command error: {}", extra);
    return base::Failf("invoke command error: {}", extra);
  }
  return CustomInstructsPrompt{std::move(systemPrompt), fmt::format("<user_query>\n{}\n</user_query>", *output)};
}

}  // namespace kemor::chat::agents::coder::prompt
