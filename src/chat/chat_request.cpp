#include "chat/chat_request.h"

#include "chat/chatter.h"
#include "chat/context_truncate.h"
#include "chat/systemrule/system_rule.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "agent/types/model_config.h"
#include "auth/user_info.h"
#include "chat/chains/chain/truncate.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "chat/chains/common/request_context.h"
#include "chat/service/session_service.h"
#include "chat/util/chat_records.h"
#include "chat/util/context_transform.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "extension/filter/filter.h"
#include "extension/rule/rule.h"
#include "memory/recall/recall.h"
#include "prompt/context_detail.h"
#include "prompt/render.h"
#include "util/file_io.h"
#include "util/small_helpers.h"
#include "base/strings.h"

namespace kemor::chat {

namespace log = ::kemor::common::logging;
namespace ck = ::kemor::chat::chains::common;
using definition::Json;

namespace {

constexpr const char* kSelectedFileContextId = "7a0c2792-b1ed-49ec-a82b-d97b16a242b4";

const RE2& ToolCallBlockPattern() {
  static const RE2 re("(?s)```toolCall::.*?::INIT\n.*?```");
  return re;
}

// A chain input carried on the ask, or null when absent.
const Json* AttachedInput(const definition::AskParams& ask, std::string_view key) {
  auto it = ask.AttachedInputs.find(std::string(key));
  return it == ask.AttachedInputs.end() ? nullptr : &it->second;
}

// The context provider extras of the chain inputs; nullopt when absent or of another kind.
std::optional<std::vector<definition::CustomContextProviderExtra>> ContextProviderExtras(const definition::AskParams& ask) {
  const Json* v = AttachedInput(ask, ck::KeyContextProviderExtra);
  if (!v || !v->is_array()) return std::nullopt;
  try {
    return v->get<std::vector<definition::CustomContextProviderExtra>>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ExtraBool(const definition::JsonMap& extra, const char* key) {
  auto it = extra.find(key);
  return it != extra.end() && it->second.is_boolean() && it->second.get<bool>();
}

std::optional<extension::rule::ProjectRuleContext> RuleContextOf(const definition::AskParams& ask);

agent::ModelConfig ToRequestModel(const agent::types::ModelConfig& m) {
  agent::ModelConfig out;
  out.Key = m.key;
  out.Model = m.model;
  out.Source = m.source;
  return out;
}

std::string TrimSpace(const std::string& s) { return std::string(base::TrimSpace(s)); }

std::string JoinComma(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ",";
    out += s;
  }
  return out;
}

}  // namespace

bool isCustomCommandByChatExtra(const std::string& extra) {
  if (extra.empty()) return false;
  Json j = Json::parse(extra, nullptr, false);
  return j.is_object() && j.contains("command");
}

std::string RemoveToolCallBlocks(const std::string& text) {
  std::string out = text;
  RE2::GlobalReplace(&out, ToolCallBlockPattern(), "");
  return out;
}

definition::ChatAskExtraParams buildChatExtraParams(const definition::AskParams& ask) {
  definition::ChatAskExtraParams p;
  p.FilterStatus = extension::filter::GetFilterStatus(ask.requestId);
  p.IsFiltered = p.FilterStatus == "filtered";
  p.IsBlocked = p.FilterStatus == "blocked";
  p.EnableKnowledgeRag = ExtraBool(ask.extra, "key_enable_knowledge_rag");
  p.EnableWorkspaceRag = ExtraBool(ask.extra, "key_enable_workspace_rag");
  p.IsEnableProjectRule = ask.pluginPayloadConfig && ask.pluginPayloadConfig->isEnableProjectRule;
  if (const Json* q = AttachedInput(ask, ck::KeyParsedUserInputQueryWithContexts); q && q->is_string()) {
    p.ParsedUserQuery = q->get<std::string>();
  }
  if (auto extras = ContextProviderExtras(ask)) p.imageUrls = util::FindImageUrlsFromContext(*extras);
  if (const Json* r = AttachedInput(ask, ck::KeyCommonAssistantIntentDetectResult); r && r->is_object()) {
    p.CommonAgentName = r->value("agent_name", "");
    p.IntentionType = r->value("intent", "");
  }
  return p;
}

std::string getChatPrompt(const definition::ChatRecord& r) {
  if (!r.chatPrompt.empty()) return r.chatPrompt;
  Json c = Json::parse(r.chatContext, nullptr, false);
  if (c.is_object()) {
    for (const char* key : {"chatPrompt", "text"}) {
      auto it = c.find(key);
      if (it != c.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    }
  }
  return r.question;
}

std::string getChatAnswer(const definition::ChatRecord& r) {
  return RemoveToolCallBlocks(!r.answer.empty() ? r.answer : r.summary);
}

std::vector<std::string> getChatImages(const definition::ChatRecord& r) {
  if (r.extra.empty()) return {};
  Json m = Json::parse(r.extra, nullptr, false);
  if (!m.is_object()) {
    log::Debugf("getChatImages error:{}", "extra is not a JSON object");
    return {};
  }
  auto it = m.find("context");
  if (it == m.end()) {
    log::Debugf("no contextProvider in params: {}", m.dump());
    return {};
  }
  try {
    return util::FindImageUrlsFromContext(it->get<std::vector<definition::CustomContextProviderExtra>>());
  } catch (const std::exception& e) {
    log::Warnf("unmarshal contextProvider extras error: {}", e.what());
    return {};
  }
}

std::vector<definition::AgentPromptHistoryItem> buildChatHistory(const std::vector<definition::ChatRecord>& records) {
  std::vector<definition::AgentPromptHistoryItem> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    definition::AgentPromptHistoryItem item;
    item.user = getChatPrompt(r);
    item.bot = getChatAnswer(r);
    item.userImageUrls = getChatImages(r);
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

Json UserMessage(const std::string& text, const std::vector<std::string>& images) {
  Json m = {{"role", "user"}, {"content", text}};
  if (!images.empty()) {
    Json parts = Json::array({{{"type", "text"}, {"text", text}}});
    for (const auto& url : images) {
      parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}, {"mime_type", "image/png"}}}});
    }
    m["contents"] = std::move(parts);
  }
  return m;
}

}  // namespace

void ConvertToOpenApiFormat(definition::RemoteChatAsk& req) {
  std::vector<Json> messages;
  for (const auto& item : req.prompt_history) {
    if (!item.userImageUrls.empty() || !item.user.empty()) messages.push_back(UserMessage(item.user, item.userImageUrls));
    if (!item.bot.empty()) messages.push_back({{"role", "assistant"}, {"content", item.bot}});
  }
  messages.push_back({{"role", "system"}, {"content", req.system_role_content}});
  messages.push_back(UserMessage(req.chat_prompt, req.image_urls));
  req.messages = std::move(messages);
  req.prompt_history.clear();
  req.agent_id = "agent_common";
  req.task_id = "common";
}

namespace {

std::optional<extension::rule::ProjectRuleContext> RuleContextOf(const definition::AskParams&) {
  // The rule context travels in memory beside the ask; a JSON extra cannot hold it.
  return std::nullopt;
}

// The selected files named by "selectedCode" details that no "file" detail holds yet, read and added.
void addFileContextWhenSelectedCode(std::vector<std::shared_ptr<prompt::ContextDetail>>& details) {
  std::vector<std::string> selected;
  std::vector<std::string> present;
  for (const auto& d : details) {
    if (!d || d->ContextItems.empty() || !d->ContextItems.front()) continue;
    const auto& item = *d->ContextItems.front();
    if (d->ProviderName == "selectedCode") {
      auto it = item.Extra.find("filePath");
      if (it != item.Extra.end() && it->second.is_string()) selected.push_back(it->second.get<std::string>());
    } else if (d->ProviderName == "file") {
      present.push_back(item.Identifier);
    }
  }
  for (const auto& path : selected) {
    if (std::find(present.begin(), present.end(), path) != present.end()) continue;
    auto content = ::kemor::util::ReadFileContentByFilePath(path, 102400);
    if (!content) {
      log::Errorf("Failed to get file content {}", content.error().String());
      continue;
    }
    auto item = std::make_shared<prompt::ContextItemDetail>();
    item->Identifier = path;
    item->ItemKey = path;
    item->ItemContent = std::filesystem::path(path).filename().string() + "\n" + *content;
    item->Extra = {{"source", "system"}};
    auto d = std::make_shared<prompt::ContextDetail>();
    d->Identifier = kSelectedFileContextId;
    d->ProviderName = "file";
    d->ContextItems.push_back(std::move(item));
    details.push_back(std::move(d));
  }
}

// The free-input user prompt: the typed context's chatPrompt from the attached details, or its text.
void buildFreeInputChatPrompt(const base::Context& ctx, const definition::AskParams& ask,
                              const std::vector<definition::CustomContextProviderExtra>& extras,
                              const agent::types::ModelConfig* model, definition::RemoteChatAsk& req) {
  definition::FreeInputChatContext c;
  try {
    c = req.chat_context && req.chat_context->is_object() ? req.chat_context->get<definition::FreeInputChatContext>()
                                                          : definition::FreeInputChatContext{};
  } catch (const std::exception& e) {
    log::Errorf("Failed to transform freeInputContext {}", e.what());
    return;
  }
  c.imageUrls = util::FindImageUrlsFromContext(extras);
  if (!extras.empty()) {
    auto details = util::ConvertContextProviderExtras(extras);
    addFileContextWhenSelectedCode(details);
    const int64_t h = getFreeInputContextHistoryLimitLength(req.prompt_history);
    const int64_t total = getChatTokenTotalLimit(!c.imageUrls.empty(), model);
    truncateContextDetails(ctx, details, total * 3 - h - static_cast<int64_t>(c.text.size()), ask.requestId);
    prompt::FreeChatWithContextsPromptInput in;
    in.RequestId = ask.requestId;
    in.SessionId = ask.sessionId;
    in.ContextDetails = std::move(details);
    in.UserInputQuery = c.text;
    auto rendered = prompt::RenderFreeChatWithContextsPrompt(in);
    if (!rendered) {
      log::Errorf("Failed to render freeInputContext {}", rendered.error().String());
      return;
    }
    c.chatPrompt = *rendered;
  } else {
    c.chatPrompt = c.text;
  }
  req.chat_prompt = c.chatPrompt;
  req.chat_context = Json(c);
}

std::string appendUserRulesForChat(const std::optional<extension::rule::ProjectRuleContext>& rules,
                                   const std::string& systemPrompt) {
  if (!rules) return systemPrompt;
  prompt::MultiRulesWithoutToolsPromptInput in;
  for (const auto* list : {&rules->AllAlwaysRules, &rules->UserManualSelectedRules, &rules->GlobMatchedRules}) {
    in.UserRules.insert(in.UserRules.end(), list->begin(), list->end());
  }
  if (in.UserRules.empty()) return systemPrompt;
  auto rendered = prompt::RenderMultiRulesWithoutToolsSystemPrompt(in);
  if (!rendered) {
    log::Errorf("render multi rules prompt failed, err: {}", rendered.error().String());
    return systemPrompt;
  }
  return systemPrompt + "\n" + *rendered;
}

}  // namespace

definition::RemoteChatAsk newRetryRemoteChatAsk(const base::Context& ctx, bool inPlace,
                                                const std::vector<definition::ChatRecord>& laterRecords,
                                                definition::RemoteChatAsk base, const definition::ChatRecord& record) {
  if (inPlace) util::SwitchSnapshotForAIDeveloperRetry(ctx, base.session_id, laterRecords, "edit");
  base.chat_task = record.chatTask;
  Json stored = Json::parse(record.chatContext, nullptr, false);
  base.chat_context = stored.is_object() ? stored : Json::object();
  if (auto it = base.chat_context->find("chatPrompt");
      it != base.chat_context->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    base.chat_prompt = it->get<std::string>();
  }
  base.is_retry = true;
  base.code_language = record.codeLanguage;
  base.system_role_content = record.systemRoleContent;
  if (isCustomCommandByChatExtra(record.extra)) {
    base.task_definition_type = "custom";
    if (!record.systemRoleContent.empty()) base.custom_system_role_content = record.systemRoleContent;
  }
  return base;
}

base::Result<definition::RemoteChatAsk> buildAskParamsForRetry(const base::Context& ctx,
                                                               const definition::AskParams& ask,
                                                               const std::vector<definition::ChatRecord>& records,
                                                               const agent::types::ModelConfig* model,
                                                               definition::RemoteChatAsk started) {
  if (records.empty()) {
    log::Warnf("retry task without history records. sessionId={}", ask.sessionId);
    return base::Fail("retry task without history records");
  }
  started.parameters = {{"seed", ::kemor::util::NextRandNumber(10000)}, {"temperature", 1.0f}};
  auto req = newRetryRemoteChatAsk(ctx, false, {}, std::move(started), records.back());
  if (model) req.model_config = ToRequestModel(*model);
  if (records.size() == 1) {
    req.is_reply = false;
    req.chat_history.clear();
  } else {
    req.is_reply = true;
    req.prompt_history = buildChatHistory({records.begin(), records.end() - 1});
  }
  return req;
}

std::pair<definition::RemoteChatAsk, base::Status> BuildCommonChatRemoteChatAskParam(
    const base::Context& ctx, const definition::AskParams& ask, const definition::ChatAskExtraParams& extra) {
  std::vector<definition::ChatRecord> history;
  if (auto store = service::SessionServiceManager()) {
    if (auto h = store->GetSessionRecordsForHistoryBuild(ask.sessionId)) history = std::move(*h);
  }
  definition::RemoteChatAsk req = definition::RemoteChatAskOf(ask);
  req.parameters = ask.parameters;
  req.mode = ask.mode;
  req.UserType = auth::GetUserType();
  const bool codeTask = IsCodeTask(ask.chatTask);
  if (!codeTask && !extra.imageUrls.empty()) req.image_urls = extra.imageUrls;
  auto model = util::PrepareModelConfig(ask);
  if (model) req.model_config = ToRequestModel(*model);

  if (ask.taskDefinitionType == "custom") {
    // Extension commands run in the extension host, which cannot run commands yet.
    log::Errorf("invoke command error: {}", Json(ask.extra).dump());
    return {definition::RemoteChatAsk{}, base::Fail("invoke command error")};
  }

  bool localPrompt = false;
  const std::string question = TrimSpace(ask.questionText);
  if (ask.chatTask == "RETRY_TASK" || question == "Retry" || question == "重新生成") {
    auto retried = buildAskParamsForRetry(ctx, ask, history, model ? &*model : nullptr, req);
    if (!retried) return {req, base::Fail(retried.error())};
    req = std::move(*retried);
  } else if (codeTask) {
    std::string rules = appendUserRulesForChat(RuleContextOf(ask), "");
    if (!rules.empty()) req.custom_system_role_content = memory::recall::AppendMemoryPromptForChat(rules, ask.extra);
  } else {
    auto extras = ContextProviderExtras(ask);
    localPrompt = extras.has_value();
    req.prompt_history = buildChatHistory(history);
    if (localPrompt) {
      buildFreeInputChatPrompt(ctx, ask, *extras, model ? &*model : nullptr, req);
      std::string languages;
      std::string preferred = "中文";
      if (req.chat_context && req.chat_context->is_object()) {
        try {
          auto c = req.chat_context->get<definition::FreeInputChatContext>();
          languages = JoinComma(c.workspaceLanguages);
          preferred = systemrule::FetchPreferredLanguage(c);
        } catch (const std::exception&) {
        }
      }
      prompt::FreeChatSystemPromptInput in;
      in.RequestId = ask.requestId;
      in.SessionId = ask.sessionId;
      in.IsKemor = true;
      in.WorkspaceLanguages = languages;
      in.PreferredLanguage = preferred;
      std::string system;
      if (auto rendered = prompt::RenderFreeChatSystemPrompt(in)) {
        system = *rendered;
      } else {
        log::Errorf("Failed to render freeInputContext systemPrompt{}", rendered.error().String());
      }
      system = appendUserRulesForChat(RuleContextOf(ask), system);
      req.system_role_content = memory::recall::AppendMemoryPromptForChat(system, ask.extra);
    }
  }

  // Finishing, for every road.
  if (!ck::IsWorkspaceRagFeatureEnabled(req) && !localPrompt) chains::chain::TruncateRemoteAskParam(req);
  const bool visionMode = req.mode.empty() || req.mode == "chat" || req.mode == "edit" || req.mode == "agent";
  req.task_id = !extra.imageUrls.empty() && visionMode ? "vl_chat" : "common_chat";
  if (!codeTask) {
    const int64_t h = getFreeInputContextHistoryLimitLength(req.prompt_history);
    const int64_t total = getChatTokenTotalLimit(!req.image_urls.empty(), model ? &*model : nullptr);
    const int64_t budget = total - h / 3 - getTokenLength(req.system_role_content);
    req.chat_prompt = SafeTruncatePrompt(ctx, req.chat_prompt, budget, ask.requestId);
    if (!req.prompt_history.empty()) {
      const int64_t rest = budget - getTokenLength(req.chat_prompt);
      req.prompt_history = TruncateAgentHistoryIfNecessary(std::move(req.prompt_history), rest < 0 ? h / 3 : rest);
    }
    ConvertToOpenApiFormat(req);
  }
  return {req, base::Ok()};
}

std::pair<definition::RemoteChatAsk, base::Status> BuildRemoteChatAskParamWithHistory(
    const base::Context& ctx, const definition::AskParams& ask, const definition::ChatAskExtraParams& extra) {
  if (ask.sessionType == "inline") return {definition::RemoteChatAsk{}, base::Fail("inline chat is not available")};
  return BuildCommonChatRemoteChatAskParam(ctx, ask, extra);
}

}  // namespace kemor::chat
