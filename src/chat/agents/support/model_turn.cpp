#include "chat/agents/support/model_turn.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

#include "acp/remote_streaming.h"
#include "agent-graph/tool/invokable.h"
#include "auth/user_info.h"
#include "chat/chains/common/context_keys.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "config/settings_ops.h"
#include "config/user_config.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/records.h"
#include "remoting/request.h"
#include "remoting/sse/client.h"
#include "service/tarvel/tarvel.h"
#include "util/flags.h"

namespace kemor::chat::agents::support {
namespace lg = common::logging;
namespace ag = agent_graph::definition;
using definition::Json;

const std::map<std::string, std::string> LanguageCodeMap{
    {"en", "English"}, {"zh", "中文"},      {"zh-cn", "中文"},  {"es", "Español"}, {"fr", "Français"},
    {"pt", "Português"}, {"ja", "日本語"}, {"de", "Deutsch"}, {"ko", "한국어"}};

namespace {

int64_t Flag(std::string_view key, int64_t def) { return ::kemor::util::Flags().GetIntConfigValue(key, ::kemor::util::kFlagScopeClient, def); }

void SetOutputTokens(definition::RemoteChatAsk& r, int64_t n) {
  r.parameters["max_tokens"] = n;
  r.parameters["max_new_tokens"] = n;
}

std::string Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

base::Duration AgentStreamTimeout() {
  auto http = std::chrono::seconds(Flag("agent.chat.client.timeout", 300));
  auto whole = http - std::chrono::seconds(13);
  return whole > base::Duration::zero() ? base::Duration(whole) : base::Duration(std::chrono::seconds(287));
}

base::Result<definition::RemoteChatAsk> BuildRemoteChatMessageParam(const base::Context&, definition::AskParams& ask,
                                                                     const std::vector<ag::Message>& messages,
                                                                     const std::vector<agent_graph::llms::Tool>& tools,
                                                                     const std::string& mode) {
  definition::RemoteChatAsk r = definition::RemoteChatAskOf(ask);
  r.version = "3";
  r.agent_id = "agent_common";
  r.task_id = "common";
  r.UserType = auth::GetUserType();
  if (ask.workspaceMeta) {
    const Json& wm = *ask.workspaceMeta;
    Json ws = Json::object();
    ws["file_count"] = wm.is_object() && wm.contains("file_count") ? wm["file_count"] : Json(0);
    ws["languages"] = wm.is_object() && wm.contains("languages") ? wm["languages"] : Json::array();
    r.metadata = Json{{"mode", ask.mode}, {"workspace", ws}};
    if (ask.patches) r.patches = *ask.patches;
  }
  if (mode == "chat") {
    r.agent_id = "agent_chat";
    r.task_id = "common_chat";
  }
  for (const auto& m : messages) r.messages.push_back(Json(m));
  for (const auto& t : tools) r.tools.push_back(Json(t));

  // Output-token limit: drawn for about rate percent of the requests.
  int64_t rate = Flag("agent.output.max_token.rate", 1);
  std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  bool limit = static_cast<int64_t>(std::uniform_int_distribution<int>(0, 99)(gen)) < rate;
  // The ask's parameters are the request's: entries written here stay for the ask's later turns.
  r.parameters.insert(ask.parameters.begin(), ask.parameters.end());
  if (limit) SetOutputTokens(r, Flag("agent.output.max_token", 16384));
  if (!messages.empty() && messages.back().Content.find(kRetryTokenSentence) != std::string::npos) {
    SetOutputTokens(r, Flag("agent.output.retry.max_token", 24576));
  }
  for (const char* k : {"max_tokens", "max_new_tokens"}) {
    if (auto it = r.parameters.find(k); it != r.parameters.end()) ask.parameters[k] = it->second;
  }
  return r;
}

std::shared_ptr<ag::Schema> FilterExplanationFromParameters(const std::shared_ptr<ag::Schema>& schema) {
  if (!schema) return nullptr;
  std::shared_ptr<ag::Schema> copy;
  try {
    Json j = *schema;
    copy = std::make_shared<ag::Schema>(Json::parse(j.dump()).get<ag::Schema>());
  } catch (const std::exception& e) {
    lg::Default().Warnf("Failed to unmarshal schema for deep copy: {}, falling back to shallow copy", e.what());
    return std::make_shared<ag::Schema>(*schema);
  }
  copy->Properties.erase("explanation");
  auto& req = copy->Required;
  if (auto it = std::find(req.begin(), req.end(), "explanation"); it != req.end()) req.erase(it);
  return copy;
}

std::vector<agent_graph::llms::Tool> ConvertToModelToolParamWithFilter(
    const base::Context& ctx, const std::vector<std::shared_ptr<agent_graph::tool::BaseTool>>& tools,
    bool filterExplanation) {
  std::string webMode;
  if (auto cfg = config::UserConfig()) webMode = cfg->GetConfig().WebToolsExecutionMode;
  bool web = webMode == "enabledAutoExecute" || webMode == "enabledAskEveryTime";
  std::vector<agent_graph::llms::Tool> out;
  for (const auto& t : tools) {
    if (!t) continue;
    auto info = t->Info(ctx);
    if (!info || !*info) continue;
    const ag::ToolInfo& ti = **info;
    if (!web && (ti.Name == "fetch_content" || ti.Name == "search_web")) continue;
    auto params = ti.Parameters;
    if (filterExplanation && params) params = FilterExplanationFromParameters(params);
    auto fn = std::make_shared<agent_graph::llms::FunctionDefinition>();
    fn->Name = ti.Name;
    fn->Description = ti.Description;
    if (params) fn->Parameters = Json(*params);
    else if (!ti.RawParameters.is_null()) fn->Parameters = ti.RawParameters;
    out.push_back({"function", fn});
  }
  return out;
}

agent::ModelConfig UseNonThinkingAfterToolCalls(agent::ModelConfig config, int64_t toolCallCount) {
  const std::string prefix = "lurvan_dravo_", suffix = "_thinking";
  const std::string& k = config.Key;
  if (config.Source != "system" || toolCallCount == 0 || k.rfind(prefix, 0) != 0 || k.size() < suffix.size() ||
      k.compare(k.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return config;
  }
  std::string stripped;
  for (size_t pos = 0;;) {
    size_t f = k.find(suffix, pos);
    stripped.append(k, pos, f == std::string::npos ? std::string::npos : f - pos);
    if (f == std::string::npos) break;
    pos = f + suffix.size();
  }
  config.Key = std::move(stripped);
  return config;
}

std::pair<agent::ModelConfig, bool> PrepareModelConfig(const definition::AskParams& ask, int64_t toolCallCount) {
  auto mc = ::kemor::chat::util::PrepareModelConfig(ask);
  if (!mc) return {agent::ModelConfig{}, false};
  agent::ModelConfig out;
  out.Key = mc->key;
  out.Model = mc->model;
  out.Source = mc->source;
  return {UseNonThinkingAfterToolCalls(std::move(out), toolCallCount), true};
}

void FillBusinessAndTriggerProcessing(const base::Context& ctx, definition::RemoteChatAsk& request) {
  const auto* b = ctx.Value(kKeyBusinessContext);
  if (b == nullptr || !b->Info) return;
  request.business = *b->Info;
  if (b->Info->stage == "start") b->Info->stage = "processing";
}

std::string GetPreferredLanguage(const base::Context& ctx) {
  const auto* v = ctx.Value(chains::common::CtxKeyPreferredLanguage);
  if (v == nullptr || v->empty()) return "English";
  std::string lower = *v;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = LanguageCodeMap.find(lower);
  return it != LanguageCodeMap.end() ? it->second : *v;
}

ag::Message ConvertMessage(const oai::ChatCompletionResponse& resp, const std::string& llmRequestId,
                           const std::string& requestId, const std::string& sessionId) {
  ag::Message m;
  m.Role = ag::kRoleAssistant;
  m.ResponseMeta.ID = resp.ID;
  m.ResponseMeta.Usage.PromptTokens = resp.Usage.PromptTokens;
  m.ResponseMeta.Usage.CompletionTokens = resp.Usage.CompletionTokens;
  m.ResponseMeta.Usage.TotalTokens = resp.Usage.TotalTokens;
  m.ResponseMeta.Usage.CompletionTokensDetails.ReasoningTokens = resp.Usage.CompletionTokensDetails.ReasoningTokens;
  m.ResponseMeta.Usage.PromptTokensDetails.CachedTokens = resp.Usage.PromptTokensDetails.CachedTokens;
  m.Extra["callServerRequestId"] = llmRequestId;
  if (resp.Choices.empty() || !resp.Choices[0]) return m;
  const auto& c = *resp.Choices[0];
  m.Content = c.Message.Content;
  m.ReasoningContent = c.Message.ReasoningContent;
  m.ReasoningContentSignature = c.Message.Signature;
  m.Name = c.Message.Name;
  m.ResponseMeta.FinishReason = c.FinishReason;
  for (const auto& tc : c.Message.ToolCalls) {
    ag::ToolCall out;
    out.ID = tc.ID;
    out.Type = tc.Type;
    out.Function.Name = tc.Function.Name.empty() ? "unknown" : tc.Function.Name;
    out.Function.Arguments = GetToolCallArgumentsWithTrack(
        tc, {{"request_id", requestId}, {"session_id", sessionId}, {"llm_request_id", llmRequestId}});
    out.CallID = tc.CallID;
    m.ToolCalls.push_back(std::move(out));
  }
  if (c.Message.ReasoningItem) {
    m.ReasoningItem = std::make_shared<ag::ReasoningItem>(ag::ReasoningItem{c.Message.ReasoningItem->ID,
                                                                            c.Message.ReasoningItem->EncryptedContent});
  }
  return m;
}

base::Result<ag::Message> SubscribeCommonAgentChat(const base::Context& ctx, const definition::AskParams& ask,
                                                   definition::RemoteChatAsk& request,
                                                   const StreamingFunc& streamingContentFunc,
                                                   const ToolParsingCallback& toolParsingCallback,
                                                   const NotificationHandler& notificationHandler) {
  lg::Logger log = lg::FromContext(ctx);
  bool isVl = false;
  for (const auto& m : request.messages) {
    if (!m.is_object() || m.value("role", "") != "user") continue;
    auto mc = m.find("multi_content");
    if (mc == m.end()) mc = m.find("MultiContent");
    if (mc == m.end() || !mc->is_array()) continue;
    for (const auto& p : *mc) isVl = isVl || (p.is_object() && p.value("type", "") == "image_url");
  }
  std::string languages = "[]";
  if (request.metadata && request.metadata->contains("workspace")) {
    const Json& l = (*request.metadata)["workspace"].value("languages", Json::array());
    if (l.is_array() && !l.empty()) languages = l.dump();
  }
  log.Debugf(
      "[ask llm route digest info] service_name:{}, sessionId:{}, agent_id:{}, task_id:{}, request_id:{}, "
      "request_set_id:{},chat_record_id:{},is_vl:{},languages:{}",
      "agent_chat_generation", request.session_id, request.agent_id, request.task_id, request.request_id,
      request.request_set_id, request.chat_record_id, isVl, languages);
  core::telemetry::EventData base{{"agent_id", request.agent_id},
                                  {"task_id", request.task_id},
                                  {"request_id", request.request_id},
                                  {"request_set_id", request.request_set_id},
                                  {"chat_record_id", request.chat_record_id},
                                  {"mode", ask.mode},
                                  {"chat_task", ask.chatTask},
                                  {"session_type", ask.sessionType},
                                  {"session_id", ask.sessionId},
                                  {"model_config", Json(request.model_config).dump()}};
  {
    auto data = base;
    data["is_vl"] = Bool(isVl);
    data["languages"] = languages;
    if (request.custom_model) {
      data["custom_model"] = Json{{"provider", request.custom_model->provider}, {"model", request.custom_model->model}}.dump();
    }
    core::telemetry::Report("chat-agent-request", request.request_id, std::move(data));
  }

  remoting::RequestOptions opts;
  if (auto status = ::kemor::service::tarvel::Instance()) {
    std::vector<std::pair<std::string, std::string>> headers;
    status->AddStatusHeaders(definition::GetWorkspacePathFromContext(ctx), headers);
    for (const auto& [k, v] : headers) remoting::AddCustomHeader(&opts, k, v);
  }
  remoting::BigModelSvcRequest svc{"agent_chat_generation", "llm_model_result", ask.stream,
                                   remoting::RequestBody::ChatAsk(request), request.request_id, request.agent_id};
  const agent::ModelConfig* model = request.model_config.Key.empty() ? nullptr : &request.model_config;
  auto built = remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), model, &opts);
  if (!built) return base::Fail(built.error());

  StreamingFunc chain = ProcessorChain(
      request.request_set_id, ask.closeTypewriter, false, ask.mode, config::GetAskModeUseTools(), ask.sessionType,
      acp::WrapStreamingFuncWithRemoteIntercept(ask.sessionId, ask.requestId, streamingContentFunc));

  auto start = std::chrono::steady_clock::now();
  auto timeoutHandler = [ctx, sessionId = ask.sessionId, requestId = ask.requestId, log] {
    core::telemetry::EventData data{{"session_id", sessionId}, {"request_id", requestId}, {"timeout_config", "171"}};
    if (const auto* ide = ctx.Value(definition::kContextKeyIdeConfig)) {
      data["ide_type"] = ide->idePlatform;
      data["ide_version"] = ide->ideVersion;
      data["plugin_version"] = ide->pluginVersion;
      data["ide_series"] = ide->ideSeries;
    }
    core::telemetry::Report("chat-zarn-timeout", requestId, data);
    core::stable::ReportCommonError(ctx, "chat-timeout-error", requestId, base::Error("chat timeout"), data);
    log.Warn("common agent chat timeout.");
  };
  std::map<std::string, std::string> extras{{"modelKey", request.model_config.Key},
                                            {"queueType", ask.modelQueueType},
                                            {"requestSetId", request.request_set_id},
                                            {"sessionType", request.session_type}};
  std::shared_ptr<remoting::sse::Client> client = remoting::sse::NewSseAgentChatClient({});
  auto read = ParseStreamingChatResponseWithTimeout(ctx, client, ask.requestId, ask.sessionId, &extras, *built,
                                                    timeoutHandler, chain, toolParsingCallback, notificationHandler,
                                                    AgentStreamTimeout());
  if (read.err) {
    LogBizErrorAndReport(ctx, ask.requestId, request.request_id, read.err, nullptr);
    auto data = base;
    data["error"] = read.err->String();
    core::telemetry::Report("chat-agent-llm-call-error", request.request_id, std::move(data));
    // The code change is made on a copy: the unified errors are shared.
    if (auto [u, ok] = core::errors::IsUnifiedError(read.err); ok && u->Code == 400) {
      read.err = core::errors::AsError(core::errors::New(500, u->Message, u->Details));
    }
    CleanupProcessorChain(ctx, request.request_set_id);
    acp::CleanupRemoteStreamingBuffer(ask.sessionId, ask.requestId);
    if (!read.response) return base::Fail(*read.err);
  } else if (!read.response) {
    CleanupProcessorChain(ctx, request.request_set_id);
    return base::Fail(core::errors::AsError(ErrStreamInternal->WithDetails({"no response"})));
  }
  const auto& u = read.response->Usage;
  core::telemetry::Report(
      "chat-ai-developer-llm-performance", ask.requestId,
      {{"request_id", ask.requestId},
       {"session_id", ask.sessionId},
       {"request_set_id", request.request_set_id},
       {"prompt_tokens", std::to_string(u.PromptTokens)},
       {"completion_tokens", std::to_string(u.CompletionTokens)},
       {"total_tokens", std::to_string(u.TotalTokens)},
       {"reasoning_tokens", std::to_string(u.CompletionTokensDetails.ReasoningTokens)},
       {"cached_tokens", std::to_string(u.PromptTokensDetails.CachedTokens)},
       {"time", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count())}});
  if (!read.err) {
    CleanupProcessorChain(ctx, request.request_set_id);
    acp::NotifyRemoteStreamingComplete(ctx, ask.sessionId, ask.requestId);
  }
  return ConvertMessage(*read.response, request.request_id, request.chat_record_id, request.session_id);
}

}  // namespace kemor::chat::agents::support
