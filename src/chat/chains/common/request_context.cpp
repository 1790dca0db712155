#include "chat/chains/common/request_context.h"

#include <nlohmann/json.hpp>

#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_records.h"
#include "definition/records.h"
#include "util/uri/uri.h"
#include "util/version.h"

namespace kemor::chat::chains::common {
namespace {

namespace rpc = core::transport::handler::rpc;
using definition::IdeConfig;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view BeforeDash(std::string_view v) { return v.substr(0, v.find('-')); }

}  // namespace

bool IsIncludeAgentRecord(const base::Context& ctx) { return IsIncludeAgentRecord(ctx.Value(rpc::kContextKeyIdeConfig)); }

bool IsIncludeAgentRecord(const IdeConfig* ide) {
  if (ide == nullptr) return true;
  if (EqualFold(ide->ideSeries, "Tavish IDE")) return true;
  auto cmp = ::kemor::util::CompareVersion(BeforeDash(ide->pluginVersion), "2.5.0");
  if (!cmp) {
    ::kemor::common::logging::Warnf("compare version error. pluginVersion: {}, err: {}", ide->pluginVersion, cmp.error());
    return true;
  }
  return *cmp >= 0;
}

bool IsFromIde(const base::Context& ctx) { return IsFromIde(ctx.Value(rpc::kContextKeyIdeConfig)); }

bool IsFromIde(const IdeConfig* ide) {
  if (ide == nullptr) return true;
  auto cmp = ::kemor::util::CompareVersion(BeforeDash(ide->ideVersion), "0.1.6");
  if (!cmp) return false;
  if (EqualFold(ide->ideSeries, "Tavish IDE") && *cmp >= 0) return true;
  return EqualFold(ide->ideSeries, "Kemor IDE");
}

std::string GetIdeSeries(const base::Context& ctx) {
  if (const auto* s = ctx.Value(rpc::kIdeKey)) return *s;
  if (const IdeConfig* ide = ctx.Value(rpc::kContextKeyIdeConfig)) return ide->ideSeries;
  return "";
}

std::string GetWorkspaceUriFromCtx(const base::Context& ctx) {
  if (const auto* w = ctx.Value(ContextKeyWorktreePath)) return *w;
  if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace); ws != nullptr && !ws->WorkspaceFolders.empty()) {
    return ::kemor::util::uri::URIToPath(ws->WorkspaceFolders.front().uri);
  }
  return "";
}

bool IsWorkspaceRagFeatureEnabled(const definition::RemoteChatAsk& ask) {
  if (!ask.chat_context || !ask.chat_context->is_object()) return false;
  const auto& chatContext = *ask.chat_context;
  auto it = chatContext.find("features");
  if (it == chatContext.end() || !it->is_array()) return false;
  // Any element that is not an object makes the list unreadable.
  for (const auto& f : *it) {
    if (!f.is_object()) return false;
  }
  for (const auto& f : *it) {
    auto id = f.find("id");
    if (id != f.end() && id->is_string() && id->get_ref<const std::string&>() == "WORKSPACE") return true;
  }
  return false;
}

}  // namespace kemor::chat::chains::common
