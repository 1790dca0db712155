#include "chat/systemrule/system_rule.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "chat/agents/support/model_turn.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "util/file_io.h"

namespace kemor::chat::systemrule {

namespace {

std::string RuleFilePath(const std::string& workspaceRoot) {
  return (std::filesystem::path(workspaceRoot) / kSystemRuleRelativePath).string();
}

}  // namespace

void reportSystemRuleFetchEvent(const base::Context& ctx, const std::string& requestId, const std::string& scene) {
  core::telemetry::EventData data{{"request_id", requestId}};
  if (const auto* ide = ctx.Value(definition::kContextKeyIdeConfig)) {
    data["ide_type"] = ide->idePlatform;
    data["ide_version"] = ide->ideVersion;
    data["plugin_version"] = ide->pluginVersion;
  }
  data["fetch_scene"] = scene;
  core::telemetry::Report("fetch-system-rule", requestId, std::move(data));
}

std::string GetSystemRuleInfo(const base::Context& ctx, const std::string& requestId, const std::string& scene) {
  auto log = ::kemor::common::logging::FromContext(ctx);
  const std::string root = definition::GetWorkspacePathFromContext(ctx);
  if (root.empty()) {
    log.Error("can not get workspace folder");
    return "";
  }
  const std::string path = RuleFilePath(root);
  auto exists = ::kemor::util::Exists(path);
  if (!exists || !*exists) return "";
  auto text = ::kemor::util::ReadLimitedChars(path, maxSystemRuleSize);
  if (!text) {
    log.Error(text.error().String());
    return "";
  }
  core::stable::GoSafe(
      base::WithoutCancel(ctx),
      [ctx = base::WithoutCancel(ctx), requestId, scene] { reportSystemRuleFetchEvent(ctx, requestId, scene); },
      core::stable::SceneChatAsk);
  return std::move(*text);
}

std::string AppendSystemRules(const base::Context& ctx, const AppendSystemRuleReq& req) {
  if (!req.IsEnableProjectRule) return req.OriginSystemPrompt;
  const std::string rules = GetSystemRuleInfo(ctx, req.RequestId, req.Scene);
  if (rules.empty()) return req.OriginSystemPrompt;
  ::kemor::common::logging::FromContext(ctx).Info("success fetch and append system rules");
  return req.OriginSystemPrompt + kSystemRuleJoiner + rules;
}

bool IsSystemRuleExists(const base::Context& ctx) {
  auto log = ::kemor::common::logging::FromContext(ctx);
  const std::string root = definition::GetWorkspacePathFromContext(ctx);
  if (root.empty()) {
    log.Error("can not get workspace folder");
    return false;
  }
  auto exists = ::kemor::util::Exists(RuleFilePath(root));
  if (!exists) {
    log.Errorf("check systemRule exists has error {}", exists.error().String());
    return false;
  }
  return *exists;
}

std::string FetchPreferredLanguage(const definition::FreeInputChatContext& chatContext) {
  std::string code = chatContext.preferredLanguage;
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto& table = agents::support::LanguageCodeMap;
  if (auto it = table.find(code); it != table.end()) return it->second;
  return chatContext.preferredLanguage;
}

}  // namespace kemor::chat::systemrule
