#pragma once
// The knowledge tables beside the wiki: source files, code snippets, commits and the relations that join
// them to wiki pages; their records, identifiers, stateless builders and start-up creation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/record_time.h"
#include "util/record.h"

namespace kemor::storage::sqlite {
class Pool;
}

namespace kemor::knowledge {

using DB = std::shared_ptr<storage::sqlite::Pool>;
using definition::Time;

using EntityType = std::string;
inline constexpr std::string_view EntityTypeWikiItem = "WIKI_ITEM";
inline constexpr std::string_view EntityTypeSourceFile = "SOURCE_FILE";
inline constexpr std::string_view EntityTypeCodeSnippet = "CODE_SNIPPET";
inline constexpr std::string_view EntityTypeCommit = "COMMIT";

using RelationshipType = std::string;
inline constexpr std::string_view RelationshipReferencedBy = "REFERENCED_BY";
inline constexpr std::string_view RelationshipContains = "CONTAINS";
inline constexpr std::string_view RelationshipParentChild = "PARENT_CHILD";
inline constexpr std::string_view RelationshipGeneratedIn = "GENERATED_IN";

struct SourceFile {
  std::string ID;
  std::string Path;
  std::string Filename;
  Time GmtCreate;
  Time GmtModified;
  std::string GetID() const { return ID; }
  EntityType GetType() const { return std::string(EntityTypeSourceFile); }
  KEMOR_FIELDS(io.opt("id", s.ID); io.opt("path", s.Path); io.opt("filename", s.Filename);
               io("gmt_create", s.GmtCreate); io("gmt_modified", s.GmtModified);)
};
KEMOR_RECORD(SourceFile);

struct CodeSnippet {
  std::string ID;
  std::string Path;
  std::string LineRange;
  Time GmtCreate;
  Time GmtModified;
  std::string GetID() const { return ID; }
  EntityType GetType() const { return std::string(EntityTypeCodeSnippet); }
  KEMOR_FIELDS(io.opt("id", s.ID); io.opt("path", s.Path); io.opt("line_range", s.LineRange);
               io("gmt_create", s.GmtCreate); io("gmt_modified", s.GmtModified);)
};
KEMOR_RECORD(CodeSnippet);

struct Commit {
  std::string ID;
  std::string Message;
  Time GmtCreate;
  Time GmtModified;
  std::string GetID() const { return ID; }
  EntityType GetType() const { return std::string(EntityTypeCommit); }
  KEMOR_FIELDS(io.opt("id", s.ID); io.opt("message", s.Message); io("gmt_create", s.GmtCreate);
               io("gmt_modified", s.GmtModified);)
};
KEMOR_RECORD(Commit);

struct KnowledgeRelation {
  int64_t ID = 0;
  std::string SourceID;
  std::string TargetID;
  EntityType SourceType;
  EntityType TargetType;
  std::string RelationshipType;
  std::string Extra;
  Time GmtCreate;
  Time GmtModified;
  KEMOR_FIELDS(io.opt("id", s.ID); io.opt("source_id", s.SourceID); io.opt("target_id", s.TargetID);
               io.opt("source_type", s.SourceType); io.opt("target_type", s.TargetType);
               io.opt("relationship_type", s.RelationshipType); io.opt("extra", s.Extra);
               io("gmt_create", s.GmtCreate); io("gmt_modified", s.GmtModified);)
};
KEMOR_RECORD(KnowledgeRelation);

// MD5 of "<kind>:<content>", 32 lower-case hex digits.
std::string GenerateEntityID(std::string_view kind, std::string_view content);

class EntityBuilder {
 public:
  SourceFile BuildSourceFile(std::string_view workspace, std::string_view filePath) const;
  CodeSnippet BuildCodeSnippet(std::string_view workspace, std::string_view filePath, std::string_view lineRange) const;
  Commit BuildCommit(std::string_view hash, std::string_view message) const;
  KnowledgeRelation BuildRelation(std::string_view sourceID, std::string_view targetID, std::string_view sourceType,
                                  std::string_view targetType, std::string_view relationshipType,
                                  std::string_view extra) const;
};

class IDGenerator {
 public:
  std::string GenerateSourceFileID(std::string_view workspace, std::string_view filePath) const;
  std::string GenerateCodeSnippetID(std::string_view workspace, std::string_view filePath,
                                    std::string_view lineRange) const;
  std::string GenerateID(std::string_view kind, std::string_view content) const {
    return GenerateEntityID(kind, content);
  }
};

class DatabaseExtension {
 public:
  base::Result<bool> CheckTablesExist(const base::Context& ctx, const DB& db) const;
  base::Status CreateKnowledgeTables(const base::Context& ctx, const DB& db) const;
  static const std::vector<std::string>& getCreateTableStatements();
};

// Creates the four tables and their indexes unless the relation table exists.
base::Status InitializeKnowledgeExtension(const base::Context& ctx, const DB& db);

}  // namespace kemor::knowledge
