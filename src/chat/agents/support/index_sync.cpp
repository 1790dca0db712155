#include "chat/agents/support/index_sync.h"

#include <memory>

#include "common/logging/logging.h"
#include "config/local_config.h"
#include "core/stable/stable.h"
#include <nlohmann/json.hpp>

#include "extension/slashcommand/slash_command.h"
#include "indexing/vector/chat_vector.h"
#include "util/uri/uri.h"

namespace kemor::chat::agents::support {
namespace lg = common::logging;
namespace sc = extension::slashcommand;

void TriggerStartServerIndexIncrementalSync(const base::Context& ctx, const std::vector<definition::WorkspaceFolder>& folders,
                                            const std::string& sessionId) {
  if (config::IsRemoteAgentMode()) return;
  auto [indexCtx, indexer, found] = indexing::vector::GetFileIndexerFromContextWithFallback(ctx, folders);
  if (!found || !indexer) {
    lg::FromContext(ctx).Warnf("[agent start index sync] sessionId={}, file indexer not found", sessionId);
    return;
  }
  std::vector<std::string> paths;
  for (const auto& f : folders) paths.push_back(::kemor::util::uri::URIToPath(f.uri));
  core::stable::GoSafe(indexCtx, [indexCtx, indexer, paths, sessionId] {
    lg::Logger log = lg::FromContext(indexCtx);
    for (const auto& path : paths) {
      if (path.empty()) continue;
      if (!indexer->GetAutoIndexSetting(path)) {
        log.Infof("[agent start index sync] sessionId={}, workspacePath={}, auto index disabled, skip", sessionId, path);
        continue;
      }
      auto vec = indexer->GetWorkspaceFileIndexer(path, "chat_retrieve_vector_indexing");
      if (!vec) {
        log.Warnf("[agent start index sync] sessionId={}, workspacePath={}, vector indexer not found", sessionId, path);
        continue;
      }
      auto engine = vec->GetServerVectorRetrieveEngine();
      if (!engine || !*engine) {
        log.Warnf("[agent start index sync] sessionId={}, workspacePath={}, get server vector engine failed: {}", sessionId,
                  path, engine ? "no engine" : engine.error().String());
        continue;
      }
      (*engine)->AsyncBuildIndex(indexCtx, {}, "vector_full_index");
      log.Infof("[agent start index sync] sessionId={}, workspacePath={}, triggered", sessionId, path);
    }
  }, core::stable::SceneChatAsk);
}

namespace {

bool HasSlashCommand(const ChainInputs* inputs, const std::string& name) {
  if (inputs == nullptr) return false;
  auto named = [&](const std::vector<std::shared_ptr<sc::SlashCommand>>& cmds) {
    for (const auto& c : cmds) {
      if (c && c->Name == name) return true;
    }
    return false;
  };
  if (auto it = inputs->find("key_slash_command"); it != inputs->end()) {
    if (const auto* cmds = std::any_cast<std::vector<std::shared_ptr<sc::SlashCommand>>>(&it->second)) return named(*cmds);
  }
  if (auto it = inputs->find("ai-coding/command"); it != inputs->end()) {
    if (const auto* raw = std::any_cast<std::vector<std::any>>(&it->second); raw != nullptr && !raw->empty()) {
      return named(sc::ParseSlashCommandFromInterface(*raw));
    }
  }
  return false;
}

}  // namespace

bool HasPlanSlashCommand(const ChainInputs* inputs) { return HasSlashCommand(inputs, "plan"); }

bool HasPlanSlashCommand(const definition::JsonMap& extra) { return HasSlashCommandInExtra(extra, "plan"); }

bool HasSlashCommandInExtra(const definition::JsonMap& extra, const std::string& name) {
  ChainInputs inputs;
  for (const char* key : {"key_slash_command", "ai-coding/command"}) {
    auto it = extra.find(key);
    if (it == extra.end() || !it->second.is_array()) continue;
    std::vector<std::any> raw;
    for (const auto& e : it->second) raw.emplace_back(nlohmann::ordered_json(e));
    if (std::string_view(key) == "key_slash_command") {
      inputs[key] = sc::ParseSlashCommandFromInterface(raw);
    } else {
      inputs[key] = std::move(raw);
    }
  }
  return HasSlashCommand(&inputs, name);
}
bool HasBrowserSlashCommand(const ChainInputs* inputs) { return HasSlashCommand(inputs, "browser"); }
bool HasCodeReviewSlashCommand(const ChainInputs* inputs) { return HasSlashCommand(inputs, "code-review"); }

}  // namespace kemor::chat::agents::support
