#include "prompt/inputs.h"

#include "prompt/text_blocks.h"

namespace kemor::prompt {

namespace {

// Renders every detail in the chat layout and turns the query's context references into marks.
void PrepareContexts(std::vector<ContextDetailPtr>& details, std::string& query) {
  for (const auto& d : details) {
    if (d) d->render();
  }
  query = ParseUserQueryWithContexts(query, details);
}

bool IsSystemDetail(const ContextDetailPtr& d) {
  if (!d || d->ContextItems.empty() || !d->ContextItems.front()) return false;
  const auto& extra = d->ContextItems.front()->Extra;
  auto it = extra.find("source");
  return it != extra.end() && it->second.is_string() && it->second.get_ref<const std::string&>() == "system";
}

}  // namespace

void RequirementAnalysisPromptInput::beforeRender() {
  if (!DependencyItems.empty()) DependencyItemsString = DependencyLines(DependencyItems);
}

void WorkspaceGeneratePromptInput::beforeRender() {
  if (!DependencyItems.empty()) DependencyItemsString = DependencyLines(DependencyItems);
  if (!ReferenceChunks.empty()) {
    ReferenceChunksString = FragmentBlocks(ReferenceChunks, [](const definition::ChunkItem& c) -> const std::string& { return c.Path; });
  }
}

void CodeChunksWikiCatalogueUpdatePromptInput::beforeRender() {
  if (CodeChunks.empty()) return;
  std::string out;
  for (size_t i = 0; i < CodeChunks.size(); ++i) {
    const auto& c = CodeChunks[i];
    if (i > 0) out += '\n';
    out += FileContentBlock(c.FilePath, c.StartLine, c.EndLine, c.Content);
  }
  CodeChunkContent = std::move(out);
}

void FreeChatWithContextsPromptInput::beforeRender() { PrepareContexts(ContextDetails, UserInputQuery); }

void CoderAgentUserPromptInput::beforeRender() { PrepareContexts(ContextDetails, UserInputQuery); }

void FreeChatWithContextsPromptInput::separateSystemDetailContext() {
  std::vector<ContextDetailPtr> system;
  std::vector<ContextDetailPtr> rest;
  for (auto& d : ContextDetails) {
    (IsSystemDetail(d) ? system : rest).push_back(d);
  }
  SystemContextDetails = std::move(system);
  ContextDetails = std::move(rest);
}

}  // namespace kemor::prompt
