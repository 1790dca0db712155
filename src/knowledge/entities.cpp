#include "knowledge/entities.h"

#include "common/logging/logging.h"
#include "encrypt/encrypt.h"
#include "storage/sqlite/sqlite.h"
#include "util/paths.h"
#include "util/record_io.h"

namespace kemor::knowledge {

KEMOR_RECORD_JSON(SourceFile)
KEMOR_RECORD_JSON(CodeSnippet)
KEMOR_RECORD_JSON(Commit)
KEMOR_RECORD_JSON(KnowledgeRelation)

std::string GenerateEntityID(std::string_view kind, std::string_view content) {
  std::string text;
  text.reserve(kind.size() + 1 + content.size());
  text.append(kind).append(":").append(content);
  return encrypt::Md5EncodeBytes(text);
}

std::string IDGenerator::GenerateSourceFileID(std::string_view workspace, std::string_view filePath) const {
  return GenerateEntityID("source_file", fmt::format("{}:{}", workspace, filePath));
}

std::string IDGenerator::GenerateCodeSnippetID(std::string_view workspace, std::string_view filePath,
                                               std::string_view lineRange) const {
  return GenerateEntityID("code_snippet", fmt::format("{}:{}:{}", workspace, filePath, lineRange));
}

SourceFile EntityBuilder::BuildSourceFile(std::string_view workspace, std::string_view filePath) const {
  SourceFile f;
  f.ID = IDGenerator().GenerateSourceFileID(workspace, filePath);
  f.Path = std::string(filePath);
  f.Filename = util::pathx::Base(filePath);
  f.GmtCreate = f.GmtModified = Time::Now();
  return f;
}

CodeSnippet EntityBuilder::BuildCodeSnippet(std::string_view workspace, std::string_view filePath,
                                            std::string_view lineRange) const {
  CodeSnippet c;
  c.ID = IDGenerator().GenerateCodeSnippetID(workspace, filePath, lineRange);
  c.Path = std::string(filePath);
  c.LineRange = std::string(lineRange);
  c.GmtCreate = c.GmtModified = Time::Now();
  return c;
}

Commit EntityBuilder::BuildCommit(std::string_view hash, std::string_view message) const {
  Commit c;
  c.ID = std::string(hash);
  c.Message = std::string(message);
  c.GmtCreate = c.GmtModified = Time::Now();
  return c;
}

KnowledgeRelation EntityBuilder::BuildRelation(std::string_view sourceID, std::string_view targetID,
                                               std::string_view sourceType, std::string_view targetType,
                                               std::string_view relationshipType, std::string_view extra) const {
  KnowledgeRelation r;
  r.SourceID = std::string(sourceID);
  r.TargetID = std::string(targetID);
  r.SourceType = std::string(sourceType);
  r.TargetType = std::string(targetType);
  r.RelationshipType = std::string(relationshipType);
  r.Extra = std::string(extra);
  r.GmtCreate = r.GmtModified = Time::Now();
  return r;
}

const std::vector<std::string>& DatabaseExtension::getCreateTableStatements() {
  static const std::vector<std::string> statements = {
      "CREATE TABLE IF NOT EXISTS agent_code_snippet (id TEXT PRIMARY KEY, path TEXT, line_range VARCHAR(50), "
      "gmt_create DATETIME, gmt_modified DATETIME)",
      "CREATE TABLE IF NOT EXISTS agent_source_file (id TEXT PRIMARY KEY, path TEXT, filename TEXT, "
      "gmt_create DATETIME, gmt_modified DATETIME)",
      "CREATE TABLE IF NOT EXISTS agent_commit (id TEXT PRIMARY KEY, message TEXT, gmt_create DATETIME, "
      "gmt_modified DATETIME)",
      "CREATE TABLE IF NOT EXISTS agent_knowledge_relation (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "source_id VARCHAR(50) NOT NULL, target_id VARCHAR(50) NOT NULL, source_type VARCHAR(50) NOT NULL, "
      "target_type VARCHAR(50) NOT NULL, relationship_type VARCHAR(50) NOT NULL, extra TEXT, "
      "gmt_create DATETIME, gmt_modified DATETIME)",
      "CREATE INDEX IF NOT EXISTS idx_agent_knowledge_source ON agent_knowledge_relation (source_id, source_type)",
      "CREATE INDEX IF NOT EXISTS idx_agent_knowledge_target ON agent_knowledge_relation (target_id, target_type)",
      "CREATE INDEX IF NOT EXISTS idx_agent_knowledge_relation_type ON agent_knowledge_relation (relationship_type)",
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_knowledge_unique_relation ON agent_knowledge_relation "
      "(source_id, target_id, source_type, target_type, relationship_type)",
  };
  return statements;
}

base::Result<bool> DatabaseExtension::CheckTablesExist(const base::Context&, const DB& db) const {
  if (!db) return base::Fail("failed to check table existence: database is nil");
  auto n = db->QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='agent_knowledge_relation'");
  if (!n) return base::Fail(n.error().Wrap("failed to check table existence"));
  return *n > 0;
}

base::Status DatabaseExtension::CreateKnowledgeTables(const base::Context&, const DB& db) const {
  if (!db) return base::Fail("failed to create knowledge table: database is nil");
  for (const auto& sql : getCreateTableStatements()) {
    if (auto r = db->Exec(sql); !r) return base::Fail(r.error().Wrap("failed to create knowledge table"));
  }
  return base::Ok();
}

base::Status InitializeKnowledgeExtension(const base::Context& ctx, const DB& db) {
  DatabaseExtension ext;
  auto exists = ext.CheckTablesExist(ctx, db);
  if (!exists) return base::Fail(exists.error());
  auto log = common::logging::FromContext(ctx);
  if (*exists) {
    log.Debug("Knowledge tables already exist");
    return base::Ok();
  }
  if (auto st = ext.CreateKnowledgeTables(ctx, db); !st) {
    return base::Fail(st.error().Wrap("failed to create knowledge tables"));
  }
  log.Debug("Knowledge tables created successfully");
  return base::Ok();
}

}  // namespace kemor::knowledge
