#pragma once
// Knowledge extraction from wiki pages: the files and line ranges a page cites become source file and code
// snippet rows with relations from the page; page nesting and generation commits become relations too.
// One processor per workspace text (the wiki key); the package operations find it in a shared registry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/wiki_records.h"
#include "knowledge/entities.h"

namespace kemor::knowledge {

using definition::AgentWikiItem;

struct FileReference {
  std::string FilePath;
  std::optional<int64_t> LineStart;
  std::optional<int64_t> LineEnd;
  friend bool operator==(const FileReference&, const FileReference&) = default;
};

struct SourceSection {
  std::string SectionTitle;  // "Sources Section" or "Source Tag Section"
  std::vector<FileReference> Sources;
};

struct ParsedWikiItem {
  std::string WikiID;
  std::string Title;
  std::string Content;
  std::vector<FileReference> ReferencedFiles;  // the first cite block's references
  std::vector<SourceSection> SourceSections;
};

namespace detail {
class KnowledgeWriter;
}

class KnowledgeProcessor {
 public:
  KnowledgeProcessor(DB db, std::string workspace);

  const DB& db() const { return db_; }
  const std::string& workspace() const { return workspace_; }

  base::Status ProcessWikiContentWithID(const base::Context& ctx, const std::string& wikiID, const std::string& title,
                                        const std::string& content);

  ParsedWikiItem parseWikiContent(const std::string& title, const std::string& content) const;
  std::vector<FileReference> parseCiteReferences(std::string_view content) const;
  std::vector<SourceSection> parseSourceSections(std::string_view content) const;
  std::vector<FileReference> parseFileList(std::string_view text) const;
  std::optional<FileReference> parseFileReference(std::string_view text) const;

  base::Status createSourceFile(const SourceFile& f);
  base::Status createCodeSnippet(const CodeSnippet& c);
  base::Status createCommit(const Commit& c);
  // Writes the row unless the same five keys exist; sets r->ID when it inserts.
  base::Status createRelation(KnowledgeRelation* r);

  base::Result<std::vector<KnowledgeRelation>> QueryWikiRelations(const base::Context& ctx, const std::string& title);
  base::Result<std::vector<SourceFile>> GetRelatedFiles(const base::Context& ctx, const std::string& title);
  base::Result<std::vector<CodeSnippet>> GetRelatedCodeSnippets(const base::Context& ctx, const std::string& title);
  base::Result<std::vector<KnowledgeRelation>> QueryWikiRelationsByID(const base::Context& ctx, const std::string& id);
  base::Result<std::vector<SourceFile>> GetRelatedFilesByID(const base::Context& ctx, const std::string& id);
  base::Result<std::vector<CodeSnippet>> GetRelatedCodeSnippetsByID(const base::Context& ctx, const std::string& id);

  base::Status CreateWikiParentChildRelation(const base::Context& ctx, const std::string& parentID,
                                             const std::string& childID);
  base::Status CreateWikiCommitRelation(const base::Context& ctx, const std::string& wikiID, const std::string& hash,
                                        const std::string& message);
  base::Status DeleteWikiRelations(const base::Context& ctx, const std::string& wikiID);
  void DeleteWikiRelationsByCatalogID(const base::Context& ctx, const std::string& catalogID);

 private:
  std::vector<FileReference> getAllFileReferences(const ParsedWikiItem& parsed) const;
  base::Status createFileEntities(detail::KnowledgeWriter& w, const FileReference& ref);
  base::Status createFileRelations(detail::KnowledgeWriter& w, const std::string& wikiID, const FileReference& ref);
  // A relative path is joined to the project path of the wiki key.
  std::string resolvePath(std::string_view path) const;

  DB db_;
  std::string workspace_;
  std::string projectPath_;
  EntityBuilder entityBuilder_;
  IDGenerator idGenerator_;
};

// The range text of a reference: "10", "10-20", or empty without a start line.
std::string LineRangeOf(const FileReference& ref);

// The registry's processor for the workspace text, made on first use; a processor made over another
// handle is replaced.
std::shared_ptr<KnowledgeProcessor> getOrCreateProcessor(const std::string& workspace, const DB& db);

using WikiRelationCallback =
    std::function<base::Status(const base::Context&, const DB&, const std::string&, const AgentWikiItem&)>;
// Called by OnWikiItemCreated and OnWikiItemUpdated; ProcessWikiItemRelations unless replaced.
WikiRelationCallback DefaultWikiRelationCallback();
void SetDefaultWikiRelationCallback(WikiRelationCallback cb);

base::Status ProcessWikiItemRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                      const AgentWikiItem& item);
void ProcessWorkspaceWikiItems(const base::Context& ctx, const DB& db, const std::string& workspace,
                               const std::vector<AgentWikiItem>& items);
base::Result<std::vector<KnowledgeRelation>> QueryWikiRelationsByTitle(const base::Context& ctx, const DB& db,
                                                                       const std::string& workspace,
                                                                       const std::string& title);
base::Result<std::vector<KnowledgeRelation>> QueryWikiRelationsByID(const base::Context& ctx, const DB& db,
                                                                    const std::string& workspace,
                                                                    const std::string& id);
base::Result<std::vector<SourceFile>> GetWikiRelatedFiles(const base::Context& ctx, const DB& db,
                                                          const std::string& workspace, const std::string& title);
base::Result<std::vector<SourceFile>> GetWikiRelatedFilesByID(const base::Context& ctx, const DB& db,
                                                              const std::string& workspace, const std::string& id);
base::Result<std::vector<CodeSnippet>> GetWikiRelatedCodeSnippets(const base::Context& ctx, const DB& db,
                                                                  const std::string& workspace,
                                                                  const std::string& title);
base::Result<std::vector<CodeSnippet>> GetWikiRelatedCodeSnippetsByID(const base::Context& ctx, const DB& db,
                                                                      const std::string& workspace,
                                                                      const std::string& id);

// The store's hooks: they log failures and never report them.
void OnWikiItemCreated(const base::Context& ctx, const DB& db, const std::string& workspace, const AgentWikiItem& item);
void OnWikiItemCreatedImmediate(const base::Context& ctx, const DB& db, const std::string& workspace,
                                const AgentWikiItem& item);
void OnWikiItemUpdated(const base::Context& ctx, const DB& db, const std::string& workspace, const AgentWikiItem& item);
void OnWikiItemDeleted(const base::Context& ctx, const DB& db, const std::string& workspace, const std::string& id);
void OnWikiCatalogDeleted(const base::Context& ctx, const DB& db, const std::string& workspace,
                          const std::string& catalogID);
base::Status DeleteWikiRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                 const std::string& id);
void ProcessWikiParentChildRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                     const std::vector<AgentWikiItem>& items);
void ProcessWikiCommitRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                const std::string& hash, const std::string& message,
                                const std::vector<AgentWikiItem>& items);

}  // namespace kemor::knowledge
