#include "knowledge/processor.h"

#include <re2/re2.h>
#include <sqlite3.h>

#include <array>
#include <charconv>
#include <map>
#include <mutex>

#include "base/strings.h"
#include "common/logging/logging.h"
#include "storage/database/sql_time.h"
#include "storage/sqlite/sqlite.h"
#include "util/path_clean.h"

namespace kemor::knowledge {

namespace sq = storage::sqlite;
using storage::database::FormatSqlTime;

namespace {

const RE2& CiteBlockPattern() {
  static const RE2 re(R"((<cite>[\s\S]*?</cite>))");
  return re;
}
const RE2& SourceLinePattern() {
  static const RE2 re(R"((?m)(^- \[([^\]]+)\]\(file://([^)#]+)#([^)]+)\)$))");
  return re;
}
const RE2& SourceTagPattern() {
  static const RE2 re(R"((?s)<source>\s*(.*?)\s*</source>)");
  return re;
}
const RE2& MarkdownFileLinkPattern() {
  static const RE2 re(R"(\[([^\]]*)\]\(file://([^#)]+)(?:#L(\d+)(?:-L?(\d+))?)?\))");
  return re;
}
const RE2& BareFileUrlPattern() {
  static const RE2 re(R"(file://(/[^#]+)(?:#L(\d+)(?:-L?(\d+))?)?)");
  return re;
}
const RE2& PlainPathPattern() {
  static const RE2 re(R"(([^#]+)(?:#L(\d+)(?:-L?(\d+))?)?)");
  return re;
}

// A decimal that fits 64 bits, else unset.
std::optional<int64_t> LineNumber(const std::string& digits) {
  if (digits.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string ColumnText(const sq::Stmt& s, int i) { return s.IsNull(i) ? std::string() : s.Text(i); }
Time ColumnTime(const sq::Stmt& s, int i) {
  if (s.IsNull(i)) return Time();
  auto t = storage::database::ParseSqlTime(s.Text(i));
  return t ? *t : Time();
}

std::mutex g_knowledgeRegistryMu;
std::map<std::string, std::shared_ptr<KnowledgeProcessor>>& KnowledgeRegistry() {
  static auto* m = new std::map<std::string, std::shared_ptr<KnowledgeProcessor>>();
  return *m;
}

std::mutex g_relationCallbackMu;
WikiRelationCallback& RelationCallbackSlot() {
  static auto* cb = new WikiRelationCallback(ProcessWikiItemRelations);
  return *cb;
}

}  // namespace

std::string LineRangeOf(const FileReference& ref) {
  if (!ref.LineStart) return "";
  std::string r = std::to_string(*ref.LineStart);
  if (ref.LineEnd) r += "-" + std::to_string(*ref.LineEnd);
  return r;
}

KnowledgeProcessor::KnowledgeProcessor(DB db, std::string workspace)
    : db_(std::move(db)), workspace_(std::move(workspace)) {
  projectPath_ = std::get<0>(definition::ParseWikiWorkspacePath(workspace_));
}

// ---- parsing -------------------------------------------------------------------------------------

std::optional<FileReference> KnowledgeProcessor::parseFileReference(std::string_view in) const {
  const std::string text(base::TrimSpace(in));
  std::string label, path, start, end;
  FileReference ref;
  if (RE2::PartialMatch(text, MarkdownFileLinkPattern(), &label, &path, &start, &end)) {
    ref.FilePath = path;
  } else if (RE2::PartialMatch(text, BareFileUrlPattern(), &path, &start, &end)) {
    ref.FilePath = path;
  } else if (RE2::PartialMatch(text, PlainPathPattern(), &path, &start, &end)) {
    std::string trimmed(base::TrimSpace(path));
    if (trimmed.empty()) return std::nullopt;
    ref.FilePath = resolvePath(trimmed);
  } else {
    return std::nullopt;
  }
  ref.LineStart = LineNumber(start);
  ref.LineEnd = LineNumber(end);
  return ref;
}

std::string KnowledgeProcessor::resolvePath(std::string_view path) const {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return util::JoinPath(projectPath_, path);
}

std::vector<FileReference> KnowledgeProcessor::parseFileList(std::string_view text) const {
  std::vector<FileReference> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = base::TrimSpace(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line.substr(0, 2) != "- ") continue;
    if (auto ref = parseFileReference(line.substr(2))) out.push_back(std::move(*ref));
  }
  return out;
}

std::vector<FileReference> KnowledgeProcessor::parseCiteReferences(std::string_view content) const {
  std::string block;
  if (!RE2::PartialMatch(content, CiteBlockPattern(), &block)) return {};
  return parseFileList(block);
}

std::vector<SourceSection> KnowledgeProcessor::parseSourceSections(std::string_view content) const {
  std::vector<SourceSection> sections;
  re2::StringPiece in(content.data(), content.size());
  std::string line, a, b, c;
  while (RE2::FindAndConsume(&in, SourceLinePattern(), &line, &a, &b, &c)) {
    auto refs = parseFileList(line);
    if (!refs.empty()) sections.push_back({"Sources Section", {std::move(refs.front())}});
  }
  re2::StringPiece tags(content.data(), content.size());
  std::string inner;
  while (RE2::FindAndConsume(&tags, SourceTagPattern(), &inner)) {
    auto refs = parseFileList(inner);
    if (!refs.empty()) sections.push_back({"Source Tag Section", std::move(refs)});
  }
  return sections;
}

ParsedWikiItem KnowledgeProcessor::parseWikiContent(const std::string& title, const std::string& content) const {
  ParsedWikiItem p;
  p.Title = title;
  p.Content = content;
  p.ReferencedFiles = parseCiteReferences(content);
  p.SourceSections = parseSourceSections(content);
  return p;
}

std::vector<FileReference> KnowledgeProcessor::getAllFileReferences(const ParsedWikiItem& parsed) const {
  std::vector<FileReference> all = parsed.ReferencedFiles;
  for (const auto& s : parsed.SourceSections) all.insert(all.end(), s.Sources.begin(), s.Sources.end());
  return all;
}

// ---- writing -------------------------------------------------------------------------------------

namespace detail {

// The inserts of one unit of work on one leased connection, each statement prepared on first use and kept.
// Every row is written by its own statement; existing keys are kept as they are.
class KnowledgeWriter {
 public:
  explicit KnowledgeWriter(DB db) : db_(std::move(db)) {}

  base::Status SourceFile(const knowledge::SourceFile& f) {
    return Run(kFile, "INSERT OR IGNORE INTO agent_source_file (id, path, filename, gmt_create, gmt_modified) "
                      "VALUES (?, ?, ?, ?, ?)",
               {f.ID, f.Path, f.Filename, FormatSqlTime(f.GmtCreate), FormatSqlTime(f.GmtModified)});
  }
  base::Status CodeSnippet(const knowledge::CodeSnippet& c) {
    return Run(kSnippet, "INSERT OR IGNORE INTO agent_code_snippet (id, path, line_range, gmt_create, gmt_modified) "
                         "VALUES (?, ?, ?, ?, ?)",
               {c.ID, c.Path, c.LineRange, FormatSqlTime(c.GmtCreate), FormatSqlTime(c.GmtModified)});
  }
  base::Status Commit(const knowledge::Commit& c) {
    return Run(kCommit, "INSERT OR IGNORE INTO agent_commit (id, message, gmt_create, gmt_modified) VALUES (?, ?, ?, ?)",
               {c.ID, c.Message, FormatSqlTime(c.GmtCreate), FormatSqlTime(c.GmtModified)});
  }
  // On the unique index, so two writers of one relation both succeed; the row id is set when inserted.
  base::Status Relation(KnowledgeRelation* rel) {
    auto st = Run(kRelation,
                  "INSERT OR IGNORE INTO agent_knowledge_relation (source_id, target_id, source_type, target_type, "
                  "relationship_type, extra, gmt_create, gmt_modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {rel->SourceID, rel->TargetID, rel->SourceType, rel->TargetType, rel->RelationshipType, rel->Extra,
                   FormatSqlTime(rel->GmtCreate), FormatSqlTime(rel->GmtModified)});
    if (!st) return st;
    if (sqlite3_changes((*lease_)->raw()) > 0) rel->ID = sqlite3_last_insert_rowid((*lease_)->raw());
    return base::Ok();
  }

 private:
  enum Slot { kFile, kSnippet, kCommit, kRelation, kSlots };

  base::Status Run(Slot slot, const char* sql, const sq::Args& args) {
    if (!db_) return base::Fail("database is nil");
    if (!lease_) {
      auto l = db_->Acquire();
      if (!l) return base::Fail(l.error());
      lease_.emplace(std::move(*l));
    }
    auto& stmt = stmts_[slot];
    if (!stmt) {
      auto prepared = (*lease_)->Prepare(sql);
      if (!prepared) return base::Fail(prepared.error());
      stmt.emplace(std::move(*prepared));
    }
    stmt->Reset();
    if (auto b = stmt->Bind(args); !b) return b;
    auto done = stmt->Step();
    stmt->Reset();
    if (!done) return base::Fail(done.error());
    return base::Ok();
  }

  DB db_;
  std::optional<sq::Pool::Lease> lease_;
  std::array<std::optional<sq::Stmt>, kSlots> stmts_;  // finalised before the lease goes back
};

}  // namespace detail

base::Status KnowledgeProcessor::createSourceFile(const SourceFile& f) { return detail::KnowledgeWriter(db_).SourceFile(f); }
base::Status KnowledgeProcessor::createCodeSnippet(const CodeSnippet& c) {
  return detail::KnowledgeWriter(db_).CodeSnippet(c);
}
base::Status KnowledgeProcessor::createCommit(const Commit& c) { return detail::KnowledgeWriter(db_).Commit(c); }
base::Status KnowledgeProcessor::createRelation(KnowledgeRelation* rel) { return detail::KnowledgeWriter(db_).Relation(rel); }

base::Status KnowledgeProcessor::createFileEntities(detail::KnowledgeWriter& w, const FileReference& ref) {
  if (auto st = w.SourceFile(entityBuilder_.BuildSourceFile(workspace_, ref.FilePath)); !st) {
    return base::Fail(st.error().Wrap("failed to create source file"));
  }
  if (ref.LineStart) {
    if (auto st = w.CodeSnippet(entityBuilder_.BuildCodeSnippet(workspace_, ref.FilePath, LineRangeOf(ref))); !st) {
      return base::Fail(st.error().Wrap("failed to create code snippet"));
    }
  }
  return base::Ok();
}

base::Status KnowledgeProcessor::createFileRelations(detail::KnowledgeWriter& w, const std::string& wikiID,
                                                     const FileReference& ref) {
  const std::string fileID = idGenerator_.GenerateSourceFileID(workspace_, ref.FilePath);
  auto toFile = entityBuilder_.BuildRelation(wikiID, fileID, EntityTypeWikiItem, EntityTypeSourceFile,
                                             RelationshipReferencedBy,
                                             fmt::format("Wiki references source file: {}", ref.FilePath));
  if (auto st = w.Relation(&toFile); !st) return base::Fail(st.error().Wrap("failed to create wiki-sourcefile relation"));
  if (!ref.LineStart) return base::Ok();
  const std::string range = LineRangeOf(ref);
  const std::string snippetID = idGenerator_.GenerateCodeSnippetID(workspace_, ref.FilePath, range);
  auto toSnippet = entityBuilder_.BuildRelation(wikiID, snippetID, EntityTypeWikiItem, EntityTypeCodeSnippet,
                                                RelationshipContains,
                                                fmt::format("Wiki contains code snippet: {}#{}", ref.FilePath, range));
  if (auto st = w.Relation(&toSnippet); !st) {
    return base::Fail(st.error().Wrap("failed to create wiki-codesnippet relation"));
  }
  auto fileToSnippet = entityBuilder_.BuildRelation(fileID, snippetID, EntityTypeSourceFile, EntityTypeCodeSnippet,
                                                    RelationshipContains,
                                                    fmt::format("Source file contains code snippet: {}", range));
  if (auto st = w.Relation(&fileToSnippet); !st) {
    return base::Fail(st.error().Wrap("failed to create sourcefile-codesnippet relation"));
  }
  return base::Ok();
}

base::Status KnowledgeProcessor::ProcessWikiContentWithID(const base::Context& ctx, const std::string& wikiID,
                                                          const std::string& title, const std::string& content) {
  auto log = common::logging::FromContext(ctx);
  log.Debugf("Processing wiki content for relations: {}", title);
  ParsedWikiItem parsed = parseWikiContent(title, content);
  parsed.WikiID = wikiID.empty() ? GenerateEntityID("wiki_item", title) : wikiID;
  const auto refs = getAllFileReferences(parsed);
  detail::KnowledgeWriter w(db_);
  for (const auto& ref : refs) {
    if (auto st = createFileEntities(w, ref); !st) {
      return base::Fail(st.error().Wrap("failed to create file entities").Wrap("failed to create entities"));
    }
  }
  for (const auto& ref : refs) {
    if (auto st = createFileRelations(w, parsed.WikiID, ref); !st) {
      return base::Fail(st.error().Wrap("failed to create file relations").Wrap("failed to create relations"));
    }
  }
  log.Debugf("Successfully processed wiki relations for: {}", title);
  return base::Ok();
}

base::Status KnowledgeProcessor::CreateWikiParentChildRelation(const base::Context&, const std::string& parentID,
                                                               const std::string& childID) {
  if (parentID.empty() || childID.empty() || parentID == childID) return base::Ok();
  auto rel = entityBuilder_.BuildRelation(parentID, childID, EntityTypeWikiItem, EntityTypeWikiItem,
                                          RelationshipParentChild,
                                          fmt::format("Wiki parent-child relationship: {} -> {}", parentID, childID));
  return createRelation(&rel);
}

base::Status KnowledgeProcessor::CreateWikiCommitRelation(const base::Context&, const std::string& wikiID,
                                                          const std::string& hash, const std::string& message) {
  if (hash.empty()) return base::Ok();
  if (auto st = createCommit(entityBuilder_.BuildCommit(hash, message)); !st) {
    return base::Fail(st.error().Wrap("failed to create commit"));
  }
  auto rel = entityBuilder_.BuildRelation(wikiID, hash, EntityTypeWikiItem, EntityTypeCommit, RelationshipGeneratedIn,
                                          fmt::format("Wiki generated in commit: {}", hash));
  return createRelation(&rel);
}

base::Status KnowledgeProcessor::DeleteWikiRelations(const base::Context& ctx, const std::string& wikiID) {
  auto log = common::logging::FromContext(ctx);
  log.Debugf("Deleting all relations for wiki: {}", wikiID);
  auto src = db_->Exec("DELETE FROM agent_knowledge_relation WHERE source_id = ?", {wikiID});
  if (!src) return base::Fail(src.error().Wrap(fmt::format("failed to delete source relations for wiki {}", wikiID)));
  auto dst = db_->Exec("DELETE FROM agent_knowledge_relation WHERE target_id = ?", {wikiID});
  if (!dst) return base::Fail(dst.error().Wrap(fmt::format("failed to delete target relations for wiki {}", wikiID)));
  log.Debugf("Deleted {} source relations and {} target relations for wiki: {}", *src, *dst, wikiID);
  return base::Ok();
}

void KnowledgeProcessor::DeleteWikiRelationsByCatalogID(const base::Context& ctx, const std::string& catalogID) {
  auto log = common::logging::FromContext(ctx);
  log.Debugf("Deleting all relations for catalog: {}", catalogID);
  std::vector<std::string> ids;
  auto st = db_->Query("SELECT id FROM agent_wiki_item WHERE catalog_id = ?", {catalogID}, [&](const sq::Stmt& s) {
    if (s.IsNull(0)) {
      log.Warnf("Failed to scan wiki ID: {}", "null id");
      return base::Ok();
    }
    ids.push_back(s.Text(0));
    return base::Ok();
  });
  if (!st) {
    log.Warnf("Failed to query wiki items for catalog {} (table may not exist): {}", catalogID, st.error());
    return;
  }
  size_t done = 0;
  for (const auto& id : ids) {
    if (auto d = DeleteWikiRelations(ctx, id); !d) {
      log.Errorf("Failed to delete relations for wiki {} in catalog {}: {}", id, catalogID, d.error());
      continue;
    }
    ++done;
  }
  log.Debugf("Deleted relations for {}/{} wikis in catalog: {}", done, ids.size(), catalogID);
}

// ---- queries -------------------------------------------------------------------------------------

base::Result<std::vector<KnowledgeRelation>> KnowledgeProcessor::QueryWikiRelationsByID(const base::Context&,
                                                                                        const std::string& id) {
  std::vector<KnowledgeRelation> out;
  auto st = db_->Query(
      "SELECT id, source_id, target_id, source_type, target_type, relationship_type, extra, gmt_create, gmt_modified "
      "FROM agent_knowledge_relation WHERE source_id = ? AND source_type = ?",
      {id, std::string(EntityTypeWikiItem)}, [&](const sq::Stmt& s) {
        KnowledgeRelation r;
        r.ID = s.Int(0);
        r.SourceID = ColumnText(s, 1);
        r.TargetID = ColumnText(s, 2);
        r.SourceType = ColumnText(s, 3);
        r.TargetType = ColumnText(s, 4);
        r.RelationshipType = ColumnText(s, 5);
        r.Extra = ColumnText(s, 6);
        r.GmtCreate = ColumnTime(s, 7);
        r.GmtModified = ColumnTime(s, 8);
        out.push_back(std::move(r));
        return base::Ok();
      });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Result<std::vector<SourceFile>> KnowledgeProcessor::GetRelatedFilesByID(const base::Context&,
                                                                              const std::string& id) {
  std::vector<SourceFile> out;
  auto st = db_->Query(
      "SELECT f.id, f.path, f.filename, f.gmt_create, f.gmt_modified FROM agent_source_file f "
      "JOIN agent_knowledge_relation r ON f.id = r.target_id "
      "WHERE r.source_id = ? AND r.source_type = ? AND r.target_type = ?",
      {id, std::string(EntityTypeWikiItem), std::string(EntityTypeSourceFile)}, [&](const sq::Stmt& s) {
        out.push_back({ColumnText(s, 0), ColumnText(s, 1), ColumnText(s, 2), ColumnTime(s, 3), ColumnTime(s, 4)});
        return base::Ok();
      });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Result<std::vector<CodeSnippet>> KnowledgeProcessor::GetRelatedCodeSnippetsByID(const base::Context&,
                                                                                      const std::string& id) {
  std::vector<CodeSnippet> out;
  auto st = db_->Query(
      "SELECT c.id, c.path, c.line_range, c.gmt_create, c.gmt_modified FROM agent_code_snippet c "
      "JOIN agent_knowledge_relation r ON c.id = r.target_id "
      "WHERE r.source_id = ? AND r.source_type = ? AND r.target_type = ? AND r.relationship_type = ?",
      {id, std::string(EntityTypeWikiItem), std::string(EntityTypeCodeSnippet), std::string(RelationshipContains)},
      [&](const sq::Stmt& s) {
        out.push_back({ColumnText(s, 0), ColumnText(s, 1), ColumnText(s, 2), ColumnTime(s, 3), ColumnTime(s, 4)});
        return base::Ok();
      });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Result<std::vector<KnowledgeRelation>> KnowledgeProcessor::QueryWikiRelations(const base::Context& ctx,
                                                                                    const std::string& title) {
  return QueryWikiRelationsByID(ctx, GenerateEntityID("wiki_item", title));
}
base::Result<std::vector<SourceFile>> KnowledgeProcessor::GetRelatedFiles(const base::Context& ctx,
                                                                          const std::string& title) {
  return GetRelatedFilesByID(ctx, GenerateEntityID("wiki_item", title));
}
base::Result<std::vector<CodeSnippet>> KnowledgeProcessor::GetRelatedCodeSnippets(const base::Context& ctx,
                                                                                  const std::string& title) {
  return GetRelatedCodeSnippetsByID(ctx, GenerateEntityID("wiki_item", title));
}

// ---- package operations --------------------------------------------------------------------------

std::shared_ptr<KnowledgeProcessor> getOrCreateProcessor(const std::string& workspace, const DB& db) {
  std::lock_guard lock(g_knowledgeRegistryMu);
  auto& reg = KnowledgeRegistry();
  auto it = reg.find(workspace);
  if (it != reg.end() && it->second->db() == db) return it->second;
  auto p = std::make_shared<KnowledgeProcessor>(db, workspace);
  reg[workspace] = p;
  return p;
}

WikiRelationCallback DefaultWikiRelationCallback() {
  std::lock_guard lock(g_relationCallbackMu);
  return RelationCallbackSlot();
}

void SetDefaultWikiRelationCallback(WikiRelationCallback cb) {
  std::lock_guard lock(g_relationCallbackMu);
  RelationCallbackSlot() = cb ? std::move(cb) : WikiRelationCallback(ProcessWikiItemRelations);
}

base::Status ProcessWikiItemRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                      const AgentWikiItem& item) {
  const std::string title = item.title.empty() ? fmt::format("Wiki-{}", item.catalog_id) : item.title;
  return getOrCreateProcessor(workspace, db)->ProcessWikiContentWithID(ctx, item.id, title, item.content);
}

void ProcessWorkspaceWikiItems(const base::Context& ctx, const DB& db, const std::string& workspace,
                               const std::vector<AgentWikiItem>& items) {
  auto log = common::logging::FromContext(ctx);
  log.Debugf("Processing {} wiki items for workspace: {}", items.size(), workspace);
  size_t ok = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto st = ProcessWikiItemRelations(ctx, db, workspace, items[i]); !st) {
      log.Errorf("Failed to process wiki item {} ({}): {}", i, items[i].id, st.error());
      continue;
    }
    ++ok;
  }
  log.Debugf("Successfully processed {}/{} wiki items", ok, items.size());
}

base::Result<std::vector<KnowledgeRelation>> QueryWikiRelationsByTitle(const base::Context& ctx, const DB& db,
                                                                       const std::string& workspace,
                                                                       const std::string& title) {
  return getOrCreateProcessor(workspace, db)->QueryWikiRelations(ctx, title);
}
base::Result<std::vector<KnowledgeRelation>> QueryWikiRelationsByID(const base::Context& ctx, const DB& db,
                                                                    const std::string& workspace,
                                                                    const std::string& id) {
  return getOrCreateProcessor(workspace, db)->QueryWikiRelationsByID(ctx, id);
}
base::Result<std::vector<SourceFile>> GetWikiRelatedFiles(const base::Context& ctx, const DB& db,
                                                          const std::string& workspace, const std::string& title) {
  return getOrCreateProcessor(workspace, db)->GetRelatedFiles(ctx, title);
}
base::Result<std::vector<SourceFile>> GetWikiRelatedFilesByID(const base::Context& ctx, const DB& db,
                                                              const std::string& workspace, const std::string& id) {
  return getOrCreateProcessor(workspace, db)->GetRelatedFilesByID(ctx, id);
}
base::Result<std::vector<CodeSnippet>> GetWikiRelatedCodeSnippets(const base::Context& ctx, const DB& db,
                                                                  const std::string& workspace,
                                                                  const std::string& title) {
  return getOrCreateProcessor(workspace, db)->GetRelatedCodeSnippets(ctx, title);
}
base::Result<std::vector<CodeSnippet>> GetWikiRelatedCodeSnippetsByID(const base::Context& ctx, const DB& db,
                                                                      const std::string& workspace,
                                                                      const std::string& id) {
  return getOrCreateProcessor(workspace, db)->GetRelatedCodeSnippetsByID(ctx, id);
}

void OnWikiItemCreated(const base::Context& ctx, const DB& db, const std::string& workspace, const AgentWikiItem& item) {
  if (auto st = DefaultWikiRelationCallback()(ctx, db, workspace, item); !st) {
    common::logging::FromContext(ctx).Errorf("Failed to process wiki relations for created item {}: {}", item.id,
                                             st.error());
  }
}

void OnWikiItemCreatedImmediate(const base::Context& ctx, const DB& db, const std::string& workspace,
                                const AgentWikiItem& item) {
  if (auto st = ProcessWikiItemRelations(ctx, db, workspace, item); !st) {
    common::logging::FromContext(ctx).Errorf("Failed to process immediate wiki relations for created item {}: {}",
                                             item.id, st.error());
  }
}

void OnWikiItemUpdated(const base::Context& ctx, const DB& db, const std::string& workspace, const AgentWikiItem& item) {
  auto log = common::logging::FromContext(ctx);
  if (auto st = getOrCreateProcessor(workspace, db)->DeleteWikiRelations(ctx, item.id); !st) {
    log.Errorf("Failed to delete old wiki relations for updated item {}: {}", item.id, st.error());
  }
  if (auto st = DefaultWikiRelationCallback()(ctx, db, workspace, item); !st) {
    log.Errorf("Failed to process wiki relations for updated item {}: {}", item.id, st.error());
  }
}

void OnWikiItemDeleted(const base::Context& ctx, const DB& db, const std::string& workspace, const std::string& id) {
  if (auto st = getOrCreateProcessor(workspace, db)->DeleteWikiRelations(ctx, id); !st) {
    common::logging::FromContext(ctx).Errorf("Failed to delete wiki relations for deleted item {}: {}", id, st.error());
  }
}

void OnWikiCatalogDeleted(const base::Context& ctx, const DB& db, const std::string& workspace,
                          const std::string& catalogID) {
  getOrCreateProcessor(workspace, db)->DeleteWikiRelationsByCatalogID(ctx, catalogID);
}

base::Status DeleteWikiRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                 const std::string& id) {
  return getOrCreateProcessor(workspace, db)->DeleteWikiRelations(ctx, id);
}

void ProcessWikiParentChildRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                     const std::vector<AgentWikiItem>& items) {
  auto log = common::logging::FromContext(ctx);
  log.Debugf("Processing wiki parent-child relations for {} items in workspace: {}", items.size(), workspace);
  std::map<std::string, std::string> parentOf;
  auto st = db->Query("SELECT id, COALESCE(parent_id, '') as parent_id FROM agent_wiki_catalog WHERE workspace_path = ?",
                      {workspace}, [&](const sq::Stmt& s) {
                        if (s.IsNull(0)) {
                          log.Errorf("Failed to scan catalog row: {}", "null id");
                          return base::Ok();
                        }
                        parentOf[s.Text(0)] = ColumnText(s, 1);
                        return base::Ok();
                      });
  if (!st) log.Errorf("Failed to query catalogs (table may not exist): {}", st.error());
  if (!st || parentOf.empty()) {
    log.Debugf("No catalog rows for workspace {}, no parent-child relations written", workspace);
    return;
  }
  auto proc = getOrCreateProcessor(workspace, db);
  std::map<std::string, std::string> pageOfCatalog;
  for (const auto& it : items) pageOfCatalog[it.catalog_id] = it.id;
  auto parentCatalogOf = [&](const std::string& catalogID) {
    auto p = parentOf.find(catalogID);
    return p == parentOf.end() ? std::string() : p->second;
  };
  int written = 0;
  auto write = [&](const std::string& parent, const std::string& child) {
    if (auto w = proc->CreateWikiParentChildRelation(ctx, parent, child); !w) {
      log.Errorf("Failed to create parent-child relation between {} and {}: {}", parent, child, w.error());
      return;
    }
    log.Debugf("Created parent-child relation: {} -> {}", parent, child);
    ++written;
  };
  for (const auto& it : items) {
    const std::string parentCatalog = parentCatalogOf(it.catalog_id);
    if (!parentCatalog.empty()) {
      if (auto p = pageOfCatalog.find(parentCatalog); p != pageOfCatalog.end()) {
        write(p->second, it.id);
      } else {
        log.Debugf("Parent wiki not found for catalog {} (parent catalog: {})", it.catalog_id, parentCatalog);
      }
    }
    if (it.catalog_id.empty()) continue;  // an empty id would match every top entry
    for (const auto& other : items) {
      if (other.id == it.id) continue;
      if (parentCatalogOf(other.catalog_id) == it.catalog_id) write(it.id, other.id);
    }
  }
  log.Debugf("Successfully created {} wiki parent-child relations", written);
}

void ProcessWikiCommitRelations(const base::Context& ctx, const DB& db, const std::string& workspace,
                                const std::string& hash, const std::string& message,
                                const std::vector<AgentWikiItem>& items) {
  auto log = common::logging::FromContext(ctx);
  if (hash.empty()) {
    log.Debug("No commit hash provided, skipping wiki-commit relations");
    return;
  }
  log.Debugf("Processing wiki-commit relations for {} items with commit {} in workspace: {}", items.size(), hash,
             workspace);
  auto proc = getOrCreateProcessor(workspace, db);
  for (const auto& it : items) {
    if (auto st = proc->CreateWikiCommitRelation(ctx, it.id, hash, message); !st) {
      log.Errorf("Failed to create wiki-commit relation for {}: {}", it.id, st.error());
      continue;
    }
    log.Debugf("Created wiki-commit relation: {} -> {}", it.id, hash);
  }
}

}  // namespace kemor::knowledge
