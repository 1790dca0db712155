#include "chat/chains/chat_ask_chain.h"

#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/extension_records.h"
#include "extension/rule/rule.h"
#include "prompt/render.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "config/local_config.h"
#include "config/env_config.h"

namespace kemor::chat::chains {

namespace ck = ::kemor::chat::chains::common;
using ::kemor::util::chain::Values;
using definition::Json;

namespace {

std::string ChatAskKey(std::string_view k) { return std::string(k); }

const char* const kWorkspaceStatistics[] = {"workspace_requirement_analysis_time_cost_ms",
                                            "workspace_requirement_analysis_token_cost",
                                            "workspace_retrieval_time_cost_ms", "workspace_retrieval_token_cost"};
const char* const kKnowledgeStatistics[] = {"knowledge_requirement_analysis_time_cost_ms",
                                            "knowledge_requirement_analysis_token_cost",
                                            "knowledge_doc_retrieval_time_cost_ms", "knowledge_doc_retrieval_token_cost"};

// A chain value the ask's extra can carry: JSON values and texts as they are, anything else absent.
Json AsJson(const Values& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return Json();
  if (const auto* j = std::any_cast<Json>(&it->second)) return *j;
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  if (const auto* b = std::any_cast<bool>(&it->second)) return *b;
  return Json();
}

// The turn's rule context in the form the sub-agents read back; absent when the chain has none.
Json RuleContextJson(const Values& values) {
  namespace rule = ::kemor::extension::rule;
  auto it = values.find(std::string(ck::KeyProjectRuleContext));
  if (it == values.end()) return Json();
  if (const auto* r = std::any_cast<rule::ProjectRuleContext>(&it->second)) return rule::RuleContextToJson(*r);
  if (const auto* p = std::any_cast<std::shared_ptr<rule::ProjectRuleContext>>(&it->second); p && *p) {
    return rule::RuleContextToJson(**p);
  }
  return AsJson(values, ck::KeyProjectRuleContext);
}

// The chain values the processor reads from the ask, as JSON: providers, parsed query, intent.
definition::JsonMap AttachedInputsOf(const Values& values) {
  definition::JsonMap out;
  if (const auto* p = ::kemor::util::chain::Get<std::vector<definition::CustomContextProviderExtra>>(
          values, ChatAskKey(ck::KeyContextProviderExtra))) {
    out[ChatAskKey(ck::KeyContextProviderExtra)] = Json(*p);
  }
  if (const auto* q = ::kemor::util::chain::Get<std::string>(values, ChatAskKey(ck::KeyParsedUserInputQueryWithContexts))) {
    out[ChatAskKey(ck::KeyParsedUserInputQueryWithContexts)] = *q;
  }
  if (const auto* r = ::kemor::util::chain::Get<ck::CommonAgentIntentDetectionResult>(
          values, ChatAskKey(ck::KeyCommonAssistantIntentDetectResult))) {
    out[ChatAskKey(ck::KeyCommonAssistantIntentDetectResult)] = Json(*r);
  }
  return out;
}


void truncateWorkspacePrompt(const base::Context&, prompt::WorkspaceGeneratePromptInput& in) {
  const int64_t limit = config::GlobalTruncateConfig().GetChunkLimit("workspace.rag");
  const auto outlineBudget = static_cast<int64_t>(0.25 * static_cast<double>(limit));
  const auto chunkBudget = static_cast<int64_t>(0.55 * static_cast<double>(limit));
  const auto dependencyBudget = static_cast<int64_t>(0.125 * static_cast<double>(limit));
  // The workspace tree indexer is not among the file index's indexers yet: the outline is empty.
  const int64_t remaining = outlineBudget + chunkBudget - agent_graph::tokenizer::CalDravoTokenCount("");
  int64_t total = 0;
  size_t keep = 0;
  for (; keep < in.ReferenceChunks.size(); ++keep) {
    total += agent_graph::tokenizer::CalDravoTokenCount(Json(in.ReferenceChunks[keep]).dump());
    if (total > remaining) break;
  }
  in.ReferenceChunks.resize(keep);
  if (in.DependencyItems.empty() ||
      agent_graph::tokenizer::CalDravoTokenCount(Json(in.DependencyItems).dump()) <= dependencyBudget) {
    return;
  }
  total = 0;
  keep = 0;
  for (; keep < in.DependencyItems.size(); ++keep) {
    total += agent_graph::tokenizer::CalDravoTokenCount(Json(in.DependencyItems[keep]).dump());
    if (total > dependencyBudget) break;
  }
  in.DependencyItems.resize(keep);
}

base::Result<std::string> buildWorkspaceRagPrompt(const base::Context& ctx, const Values& values) {
  namespace chain = ::kemor::util::chain;
  const auto* outline = chain::Get<std::string>(values, ChatAskKey(ck::KeyWorkspaceTreeStructList));
  const auto* query = chain::Get<std::string>(values, ChatAskKey(ck::KeyUserInputQuery));
  const auto* refined = chain::Get<std::string>(values, ChatAskKey(ck::KeyRefinedQuery));
  const auto* deps = chain::Get<std::vector<std::string>>(values, ChatAskKey(ck::KeyWorkspaceDependencyList));
  if (!outline || !query || !refined || !deps) return base::Fail("workspace retrieval values are missing");
  ck::RequirementAnalysisResult analysis;
  if (const auto* a = chain::Get<ck::RequirementAnalysisResult>(values, ChatAskKey(ck::KeyRequirementAnalysisResult))) {
    analysis = *a;
  }
  std::vector<lang::definition::CodeChunk> code;
  if (const auto* c = chain::Get<std::vector<lang::definition::CodeChunk>>(values, ChatAskKey(ck::KeyWorkspaceRetrieveChunks))) {
    code = *c;
  }
  const bool codeModify = !(analysis.code_modify == "NO" || analysis.code_modify == "no");
  std::vector<definition::Document> docs;
  if (!codeModify) {
    if (const auto* d = chain::Get<std::vector<definition::Document>>(values, ChatAskKey(ck::KeyKnowledgeRagDocs))) docs = *d;
  }
  prompt::WorkspaceGeneratePromptInput in;
  in.RequestId = ck::GetString(values, ck::KeyRequestId);
  in.SessionId = ck::GetString(values, ck::KeySessionId);
  in.UserInputQuery = *query;
  in.RefinedQuery = *refined;
  in.DependencyItems = *deps;
  in.ReferenceCatalogItemsString = *outline;
  in.ReferenceChunks = ck::BuildRetrievalChunks(docs, code);
  truncateWorkspacePrompt(ctx, in);
  return codeModify ? prompt::RenderWorkspaceGeneratePrompt(in) : prompt::RenderWorkspaceAskPrompt(in);
}

std::tuple<std::string, std::string, std::optional<base::Error>> tryParseCodeSnippetFrom(const Values& values) {
  const auto* ask = ::kemor::util::chain::Get<std::shared_ptr<definition::AskParams>>(values, ChatAskKey(ck::KeyChatAskParams));
  if (!ask || !*ask) return {"", "", base::Error("parse KeyChatAskParams get definition.AskParams failed")};
  const Json& c = (*ask)->chatContext;
  if (c.is_null()) {
    return {"", "", base::Error("parse KeyChatAskParams get definition.AskParams success, but rawInputParams.ChatContext is nil")};
  }
  if (!c.is_object()) return {"", "", base::Error("parse KeyChatAskParams get map[string]interface{} failed")};
  auto code = c.find("code");
  if (code == c.end() || !code->is_string()) return {"", "", base::Error("parse KeyChatAskParams get code failed")};
  auto lang = c.find("language");
  if (lang == c.end() || !lang->is_string()) {
    return {code->get<std::string>(), "", base::Error("parse KeyChatAskParams get language failed")};
  }
  return {code->get<std::string>(), lang->get<std::string>(), std::nullopt};
}

base::Result<std::string> buildKnowledgeRagPromptInput(const base::Context& ctx, const Values& values,
                                                       const definition::AskParams& ask) {
  auto lg = ::kemor::common::logging::FromContext(ctx);
  const std::string query = ck::GetUserInputQueryWithoutCode(ask.chatContext);
  lg.Debugf("knowledge rag chain get user input query. requestId: {}, query: {}", ask.requestId, query);
  std::vector<definition::Document> docs;
  if (const auto* d = ::kemor::util::chain::Get<std::vector<definition::Document>>(values, ChatAskKey(ck::KeyKnowledgeRagDocs))) {
    docs = *d;
  } else {
    lg.Infof("knowledge rag docs is empty. requestId: {}, query: {}", ask.requestId, query);
  }
  auto [code, language, err] = tryParseCodeSnippetFrom(values);
  if (err) lg.Debugf("parse code snippet from context error. error: {}", err->String());
  prompt::KnowledgeRagGeneratePromptInput in;
  in.RequestId = ask.requestId;
  in.SessionId = ask.sessionId;
  in.ReferenceChunks = ck::BuildRetrievalChunks(docs, {});
  in.UserInputQuery = query;
  in.CodeSnippet.Content = code;
  in.CodeSnippet.Language = language;
  in.AcceptChunkIdSeparator = "\u2593";
  return prompt::RenderKnowledgeRagGeneratePrompt(in);
}

}  // namespace

std::vector<std::string> ChatAskChain::GetInputKeys() const { return {ChatAskKey(ck::KeyChatAskParams)}; }

void buildChatAskParam(const base::Context& ctx, Values& values, definition::AskParams& ask) {
  const bool workspace = ck::GetBooleanValue(values, ck::KeyEnableWorkspaceRag, false);
  const bool knowledge = ck::GetBooleanValue(values, ck::KeyEnableKnowledgeRag, false);
  ask.extra[ChatAskKey(ck::KeyEnableWorkspaceRag)] = workspace;
  ask.extra[ChatAskKey(ck::KeyEnableKnowledgeRag)] = knowledge;
  ask.extra[ChatAskKey(ck::KeyLongTermMemoryPrompt)] = AsJson(values, ck::KeyLongTermMemoryPrompt);
  ask.extra[ChatAskKey(ck::KeyProjectRuleContext)] = RuleContextJson(values);
  if (!workspace && !knowledge) return;
  std::map<std::string, std::string> statistics;
  auto copyTexts = [&](const char* const(&keys)[4]) {
    for (const char* k : keys) {
      if (const auto* s = ::kemor::util::chain::Get<std::string>(values, k)) statistics[k] = *s;
    }
  };
  if (workspace) copyTexts(kWorkspaceStatistics);
  if (knowledge) {
    ask.extra["rag_report_retrieval_doc"] = AsJson(values, ck::KeyKnowledgeRagDocs);
    copyTexts(kKnowledgeStatistics);
  }
  ask.extra["rag_report_chat_statistics"] = Json(statistics);
  std::string promptText;
  if (workspace && ck::GetBooleanValue(values, ck::KeyEnableWorkspace, false)) {
    ask.customSystemRoleContent = " ";
    ask.parameters["temperature"] = 0.2;
    ask.parameters["top_p"] = 0.9;
    ask.parameters["seed"] = 1;
    auto prompt = buildWorkspaceRagPrompt(ctx, values);
    if (!prompt) {
      ::kemor::common::logging::FromContext(ctx).Errorf("build chat workspace rag prompt error. error: {}",
                                                        prompt.error().String());
      return;
    }
    values[ChatAskKey(ck::KeyWorkspaceRagChatPrompt)] = *prompt;
    promptText = *prompt;
  } else if (knowledge) {
    auto prompt = buildKnowledgeRagPromptInput(ctx, values, ask);
    if (!prompt) {
      ::kemor::common::logging::FromContext(ctx).Errorf("build chat knowledge rag prompt error. error: {}",
                                                        prompt.error().String());
      return;
    }
    promptText = *prompt;
  }
  try {
    auto c = (ask.chatContext.is_null() ? Json::object() : ask.chatContext).get<definition::FreeInputChatContext>();
    c.chatPrompt = promptText;
    ask.chatContext = Json(c);
  } catch (const std::exception&) {
    // A context that is no free-input context stays as it was.
  }
}

base::Result<Values> ChatAskChain::Call(const base::Context& ctx, const Values& inputs) {
  Values values = inputs;
  if (const bool* executed = ::kemor::util::chain::Get<bool>(values, ChatAskKey(ck::KeyCommandExecuted)); executed && *executed) {
    values[ChatAskKey(ck::KeyChatAskResult)] = std::any();
    return values;
  }
  const auto* askPtr = ::kemor::util::chain::Get<std::shared_ptr<definition::AskParams>>(values, ChatAskKey(ck::KeyChatAskParams));
  if (!askPtr || !*askPtr) return base::Fail("missing input key: " + ChatAskKey(ck::KeyChatAskParams));
  const auto* proc = ctx.Value(core::transport::handler::rpc::kProcessorKey);
  if (!proc || !*proc) return base::Fail("no processor found in context");
  auto& turnAsk = **askPtr;
  const auto* intent = ::kemor::util::chain::Get<ck::CommonAgentIntentDetectionResult>(
      values, ChatAskKey(ck::KeyCommonAssistantIntentDetectResult));
  if (turnAsk.sessionType == "experts_add_user_message" ||
      (turnAsk.sessionType == "assistant" && intent && intent->agent_name == "common_dev_agent")) {
    ::kemor::common::logging::FromContext(ctx).Debugf("session type is {}, skip chak ask chain", turnAsk.sessionType);
    values[ChatAskKey(ck::KeyChatAskResult)] = std::any();
    return values;
  }
  turnAsk.AttachedInputs = AttachedInputsOf(values);
  definition::AskParams ask = turnAsk;
  buildChatAskParam(ctx, values, ask);
  // The copy shares nothing with the turn's ask, so the entries added here reach it too.
  turnAsk.extra = ask.extra;
  turnAsk.parameters = ask.parameters;

  core::telemetry::EventData trigger{
      {"session_type", "AI_CHAT"},
      {"intent_type", ask.sessionType.empty() || ask.sessionType == "chat" ? "common" : ""},
      {"chat_task", ask.chatTask},
      {"session_id", ask.sessionId},
      {"request_id", ask.requestId},
      {"request_set_id", ask.requestId},
      {"chat_record_id", ask.requestId}};
  core::stable::GoSafe(
      ctx, [trigger, id = ask.requestId] { core::telemetry::Report("zarn_tavish_chat_trigger_statistics", id, trigger); },
      core::stable::SceneChatAsk);
  if (values.count(ChatAskKey(ck::KeySlashCommandProcessText))) {
    ask.extra[ChatAskKey(ck::KeySlashCommandProcessText)] = AsJson(values, ck::KeySlashCommandProcessText);
  }
  values[ChatAskKey(ck::KeyChatAskResult)] = (*proc)->Ask(ctx, ask);
  return values;
}

}  // namespace kemor::chat::chains
