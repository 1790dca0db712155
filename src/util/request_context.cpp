#include "util/request_context.h"

#include <nlohmann/json.hpp>

#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "util/uri/uri.h"
#include "util/version.h"

namespace kemor::util {
namespace {

const IdeConfig* GetIdeConfig(const base::Context& ctx) {
  const auto* p = ctx.Value(standin::kContextKeyIdeConfig);
  return p != nullptr && *p != nullptr ? p->get() : nullptr;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view BeforeDash(std::string_view v) { return v.substr(0, v.find('-')); }

}  // namespace

bool IsIncludeAgentRecord(const base::Context& ctx) {
  const IdeConfig* ide = GetIdeConfig(ctx);
  if (ide == nullptr) return true;
  if (EqualFold(ide->ideSeries, "Tavish IDE")) return true;
  auto cmp = CompareVersion(BeforeDash(ide->pluginVersion), "2.5.0");
  if (!cmp) {
    common::logging::Warnf("compare version error. pluginVersion: {}, err: {}", ide->pluginVersion, cmp.error());
    return true;
  }
  return *cmp >= 0;
}

bool IsFromIde(const base::Context& ctx) {
  const IdeConfig* ide = GetIdeConfig(ctx);
  if (ide == nullptr) return true;
  auto cmp = CompareVersion(BeforeDash(ide->ideVersion), "0.1.6");
  if (!cmp) return false;
  if (EqualFold(ide->ideSeries, "Tavish IDE") && *cmp >= 0) return true;
  return EqualFold(ide->ideSeries, "Kemor IDE");
}

std::string GetIdeSeries(const base::Context& ctx) {
  if (const auto* s = ctx.Value(standin::kContextKeyIde)) return *s;
  if (const IdeConfig* ide = GetIdeConfig(ctx)) return ide->ideSeries;
  return "";
}

std::string GetWorkspaceUriFromCtx(const base::Context& ctx) {
  if (const auto* w = ctx.Value(chat::chains::common::ContextKeyWorktreePath)) return *w;
  if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace); ws != nullptr && !ws->WorkspaceFolders.empty()) {
    return uri::URIToPath(ws->WorkspaceFolders.front().uri);
  }
  return "";
}

bool IsWorkspaceRagFeatureEnabled(const RemoteChatAsk& ask) {
  const nlohmann::json& chatContext = ask.ChatContext;
  if (!chatContext.is_object()) return false;
  auto it = chatContext.find("features");
  if (it == chatContext.end() || !it->is_array()) return false;
  std::vector<standin::ChatAskFeature> features;
  for (const auto& f : *it) {
    if (!f.is_object()) return false;  // not a list of features: unreadable
    features.push_back(f.get<standin::ChatAskFeature>());
  }
  for (const auto& f : features) {
    if (f.Id == "WORKSPACE") return true;
  }
  return false;
}

}  // namespace kemor::util
