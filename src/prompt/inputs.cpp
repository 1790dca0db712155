#include "prompt/inputs.h"

#include <fmt/format.h>

namespace kemor::prompt {

namespace {

// One line per entry: four spaces and the entry in double quotes, a comma after all but the last.
std::string DependencyLines(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    out += "    \"";
    out += items[i];
    out += '"';
    if (i + 1 < items.size()) out += ',';
  }
  return out;
}

std::string ReferenceChunkBlocks(const std::vector<definition::ChunkItem>& chunks) {
  std::string out;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    const size_t n = i + 1;
    if (i > 0) out += "\n\n";
    if (c.EndLine != 0) {
      out += fmt::format("<片段{} name={}#L{}-L{}>\n", n, c.Path, c.StartLine, c.EndLine);
    } else {
      out += fmt::format("<片段{} name={}>\n", n, c.Path);
    }
    out += c.Content;
    out += '\n';
    out += fmt::format("</片段{}>", n);
  }
  return out;
}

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
  if (!ReferenceChunks.empty()) ReferenceChunksString = ReferenceChunkBlocks(ReferenceChunks);
}

void CodeChunksWikiCatalogueUpdatePromptInput::beforeRender() {
  if (CodeChunks.empty()) return;
  std::string out;
  for (size_t i = 0; i < CodeChunks.size(); ++i) {
    const auto& c = CodeChunks[i];
    if (i > 0) out += '\n';
    if (c.EndLine != 0) {
      out += fmt::format("<file_content path=\"{}\" start_line={} end_line={}>\n", c.FilePath, c.StartLine, c.EndLine);
    } else {
      out += fmt::format("<file_content path=\"{}\">\n", c.FilePath);
    }
    out += c.Content;
    out += "\n</file_content>\n";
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
