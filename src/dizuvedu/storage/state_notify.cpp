#include "dizuvedu/storage/state_notify.h"

#include <exception>
#include <shared_mutex>

#include "common/logging/logging.h"
#include "core/errors/errors.h"

namespace kemor::dizuvedu::storage {

namespace {

std::shared_mutex g_stateListenerMu;
std::shared_ptr<StateChangeListener>& ListenerSlot() {
  static auto* l = new std::shared_ptr<StateChangeListener>();
  return *l;
}

std::shared_ptr<StateChangeListener> CurrentListener() {
  std::shared_lock lock(g_stateListenerMu);
  return ListenerSlot();
}

// The text of the running exception; no stack is available here, so the field names where it was caught.
std::string CaughtText() { return core::errors::GetRecoverMessage(std::current_exception()); }

}  // namespace

void SetStateChangeListener(std::shared_ptr<StateChangeListener> listener) {
  std::unique_lock lock(g_stateListenerMu);
  ListenerSlot() = std::move(listener);
}

void notifyRepoUpdated(const base::Context& ctx, const definition::AgentWikiRepo* repo) {
  if (repo == nullptr) return;
  auto listener = CurrentListener();
  if (!listener) return;
  try {
    listener->OnRepoUpdated(ctx, *repo);
  } catch (...) {
    namespace lg = common::logging;
    lg::FromContext(ctx).Named("storage.state_notify").Errorw(
        "Panic in OnRepoUpdated listener",
        {lg::Str("panic", CaughtText()), lg::Str("repo_id", repo->id), lg::Str("workspace_path", repo->workspace_path),
         lg::Str("stack", "notifyRepoUpdated")});
  }
}

void notifyCatalogDirty(const base::Context& ctx, const std::string& wikiKey) {
  if (wikiKey.empty()) return;
  auto listener = CurrentListener();
  if (!listener) return;
  try {
    listener->OnCatalogDirty(ctx, wikiKey);
  } catch (...) {
    namespace lg = common::logging;
    lg::FromContext(ctx).Named("storage.state_notify").Errorw(
        "Panic in OnCatalogDirty listener",
        {lg::Str("panic", CaughtText()), lg::Str("workspace_path", wikiKey), lg::Str("stack", "notifyCatalogDirty")});
  }
}

}  // namespace kemor::dizuvedu::storage
