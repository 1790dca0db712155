#pragma once
// Context items of a chat ask, grouped by provider, and their rendering into prompt text.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "definition/chat_ask_records.h"
#include "definition/index_records.h"
#include "util/record.h"
#include "util/texttemplate/template.h"

namespace re2 {
class RE2;
}

namespace kemor::prompt {

// Keys of a context item's Extra map.
inline constexpr char kKeyWorkspaceTreeStructList[] = "key_workspace_tree_struct_list";
inline constexpr char kKeyWorkspaceDependencyList[] = "key_workspace_dependency_list";
inline constexpr char kKeyWorkspaceRetrieveChunks[] = "key_workspace_retrieve_chunks";

// One selected item: a file, folder, image, commit, schema, document and the like.
struct ContextItemDetail {
  std::string Identifier;
  std::string ItemKey;               // display key: a path, an image name, a commit id, ...
  definition::ChunkItem Chunk;       // a retrieved document (team documents)
  std::string ItemContent;
  definition::JsonMap Extra;         // "fileType", "startLine", "endLine", "source", "contentData", the workspace keys
  KEMOR_FIELDS(io("Identifier", s.Identifier); io("contextItemKey", s.ItemKey); io("Chunk", s.Chunk);
               io("itemContent", s.ItemContent); io.opt("extra", s.Extra);)
  KEMOR_TEMPLATE_FIELDS(f("Identifier", s.Identifier); f("ItemKey", s.ItemKey); f("Chunk", s.Chunk);
                        f("ItemContent", s.ItemContent);)

  // Not part of the record: the agent layout numbers ItemContent in place and keeps the text it numbered,
  // so that rendering again numbers that text and not its own output. A caller who sets ItemContent to
  // anything else afterwards gets the new text numbered.
  std::string numberedFrom_;
  std::string numberedTo_;
  bool numbered_ = false;
};
KEMOR_RECORD(ContextItemDetail);
KEMOR_TEMPLATE_RECORD(ContextItemDetail);

using ContextItemDetailPtr = std::shared_ptr<ContextItemDetail>;

// One provider's selection. Rendering writes RenderedContent (and, in the agent layout, may number the
// first item's content in place); one detail must not be rendered by two tasks at once.
struct ContextDetail {
  std::string Identifier;
  std::string ProviderName;
  std::vector<ContextItemDetailPtr> ContextItems;
  std::string RequiredPrompt;
  std::string RenderedContent;
  KEMOR_TEMPLATE_FIELDS(f("Identifier", s.Identifier); f("ProviderName", s.ProviderName);
                        f("ContextItems", s.ContextItems); f("RequiredPrompt", s.RequiredPrompt);
                        f("RenderedContent", s.RenderedContent);)

  // The chat layout.
  void render();
  // The agent layout (the coding agents' attached-context section).
  void renderForCommonAgent();
  // The title without the content.
  void renderTitleOnly();
};
KEMOR_TEMPLATE_RECORD(ContextDetail);

using ContextDetailPtr = std::shared_ptr<ContextDetail>;

// "\{\{(.+?)\}\}": a brace pair on one line; compiled once, shared by every task.
const re2::RE2& UseContextPattern();

// Rewrites the {{useContext:<detail>:<item>}} marks of a user query into " #provider:key " marks; other
// brace pairs lose their braces; unresolved references stay as plain text.
std::string ParseUserQueryWithContexts(const std::string& userQuery, const std::vector<ContextDetailPtr>& details);
// The text before the first colon and the text after it; without a colon, the text and "".
std::pair<std::string, std::string> ExtractFirstColonParts(const std::string& text);

}  // namespace kemor::prompt
