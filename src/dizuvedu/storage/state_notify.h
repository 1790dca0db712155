#pragma once
// The one listener the wiki store tells of repository writes and of catalogues whose status must be
// recomputed. It is called in the writer's task after the statement committed; a crash inside it is
// logged and does not reach the writer.

#include <memory>
#include <string>

#include "base/context.h"
#include "definition/wiki_records.h"

namespace kemor::dizuvedu::storage {

class StateChangeListener {
 public:
  virtual ~StateChangeListener() = default;
  virtual void OnCatalogDirty(const base::Context& ctx, const std::string& wikiKey) = 0;
  virtual void OnRepoUpdated(const base::Context& ctx, const definition::AgentWikiRepo& repo) = 0;
};

// Replaces the listener; null switches notification off.
void SetStateChangeListener(std::shared_ptr<StateChangeListener> listener);

// Called by the store's own writes.
void notifyRepoUpdated(const base::Context& ctx, const definition::AgentWikiRepo* repo);
void notifyCatalogDirty(const base::Context& ctx, const std::string& wikiKey);

}  // namespace kemor::dizuvedu::storage
