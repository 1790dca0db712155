// Knowledge relations: parsing of cited files, entity identifiers, table creation and relation writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "knowledge/entities.h"
#include "knowledge/processor.h"
#include "storage/sqlite/sqlite.h"
#include "support/test_util.h"

namespace kemor::knowledge {
namespace {

constexpr const char* kKey = "/proj#wiki#main#wiki#en";

class KnowledgeDb : public ::testing::Test {
 protected:
  void SetUp() override {
    storage::sqlite::PoolOptions o;
    o.on_connect = [](storage::sqlite::Conn& c) {
      (void)c.Exec("PRAGMA busy_timeout = 30000");
      (void)c.Exec("PRAGMA journal_mode = WAL");
      return base::Ok();
    };
    auto p = storage::sqlite::Pool::Open(dir_.File("k.db"), o);
    ASSERT_TRUE(p) << p.error().String();
    db_ = *p;
    ASSERT_TRUE(db_->ExecScript(
        "CREATE TABLE agent_wiki_item (id TEXT PRIMARY KEY, catalog_id TEXT);"
        "CREATE TABLE agent_wiki_catalog (id TEXT PRIMARY KEY, parent_id TEXT, workspace_path TEXT);"));
    ASSERT_TRUE(InitializeKnowledgeExtension(base::Background(), db_));
  }
  int64_t Count(const std::string& sql) { return db_->QueryInt(sql).value_or(-1); }
  kemor::testing::TempDir dir_{"kknow"};
  DB db_;
};

TEST(KnowledgeParse, FileReferences) {
  KnowledgeProcessor p(nullptr, kKey);
  struct Case {
    const char* text;
    std::optional<FileReference> want;
  };
  const std::vector<Case> cases = {
      {"[a](file://src/a.go#L10-L20)", FileReference{"src/a.go", 10, 20}},
      {"[a](file://src/a.go#L10-20)", FileReference{"src/a.go", 10, 20}},
      {"[a](file://src/a.go#L7)", FileReference{"src/a.go", 7, std::nullopt}},
      {"[a](file:///abs/a.go)", FileReference{"/abs/a.go", std::nullopt, std::nullopt}},
      {"file:///abs/b.go#L3-L4", FileReference{"/abs/b.go", 3, 4}},
      // a heading fragment: the link does not match, the bare URL does
      {"[a](file:///abs/c.go#intro)", FileReference{"/abs/c.go", std::nullopt, std::nullopt}},
      // plain paths are joined to the project path of the wiki key, not to the key
      {"src/d.go#L1-L2", FileReference{"/proj/src/d.go", 1, 2}},
      {"./x/../e.go", FileReference{"/proj/e.go", std::nullopt, std::nullopt}},
      {"/abs/f.go#L99999999999999999999", FileReference{"/abs/f.go", std::nullopt, std::nullopt}},
      {"###", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = p.parseFileReference(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->FilePath, c.want->FilePath) << c.text;
      EXPECT_EQ(got->LineStart, c.want->LineStart) << c.text;
      EXPECT_EQ(got->LineEnd, c.want->LineEnd) << c.text;
    }
  }
}

TEST(KnowledgeParse, CiteBlocksSourceLinesAndTags) {
  KnowledgeProcessor p(nullptr, kKey);
  const std::string page =
      "intro\n<cite>\n- [a](file://src/a.go#L1-L2)\nnot an item\n  - [b](file://src/b.go)\n</cite>\n"
      "<cite>\n- [z](file://src/z.go)\n</cite>\n"
      "- [s](file://src/s.go#L5)\n"
      "<source>\n- x.go\n- /abs/y.go#L3\n</source>\n<source></source>\n";
  auto parsed = p.parseWikiContent("T", page);
  ASSERT_EQ(parsed.ReferencedFiles.size(), 2u);
  EXPECT_EQ(parsed.ReferencedFiles[0].FilePath, "src/a.go");
  EXPECT_EQ(parsed.ReferencedFiles[1].FilePath, "src/b.go");
  // source lines count inside the cite block too; a link without a fragment is no source line
  ASSERT_EQ(parsed.SourceSections.size(), 3u);
  EXPECT_EQ(parsed.SourceSections[0].SectionTitle, "Sources Section");
  EXPECT_EQ(parsed.SourceSections[0].Sources, (std::vector<FileReference>{{"src/a.go", 1, 2}}));
  EXPECT_EQ(parsed.SourceSections[1].Sources, (std::vector<FileReference>{{"src/s.go", 5, std::nullopt}}));
  EXPECT_EQ(parsed.SourceSections[2].SectionTitle, "Source Tag Section");
  EXPECT_EQ(parsed.SourceSections[2].Sources,
            (std::vector<FileReference>{{"/proj/x.go", std::nullopt, std::nullopt}, {"/abs/y.go", 3, std::nullopt}}));
  EXPECT_TRUE(p.parseWikiContent("T", "nothing cited").ReferencedFiles.empty());
}

TEST(KnowledgeIds, EntityIdentifiers) {
  EntityBuilder b;
  auto f1 = b.BuildSourceFile("w1", "src/a.go");
  EXPECT_EQ(f1.ID, GenerateEntityID("source_file", "w1:src/a.go"));
  EXPECT_EQ(f1.ID.size(), 32u);
  EXPECT_EQ(f1.Filename, "a.go");
  EXPECT_EQ(b.BuildSourceFile("w1", "src/a.go").ID, f1.ID);
  EXPECT_NE(b.BuildSourceFile("w2", "src/a.go").ID, f1.ID);
  EXPECT_EQ(b.BuildSourceFile("w1", "src/dir/").Filename, "dir");
  EXPECT_NE(b.BuildCodeSnippet("w1", "a.go", "5").ID, b.BuildCodeSnippet("w1", "a.go", "5-9").ID);
  EXPECT_EQ(GenerateEntityID("a", "b"), "d8160c9b3dc20d4e931aeb4f45262155");  // md5("a:b")
}

TEST_F(KnowledgeDb, TablesAreCreatedOnceAndRelationsAreUnique) {
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='agent_knowledge_relation' "
                  "AND name LIKE 'idx_agent_knowledge_%'"),
            4);
  ASSERT_TRUE(db_->Exec("DROP TABLE agent_source_file"));
  ASSERT_TRUE(InitializeKnowledgeExtension(base::Background(), db_));  // relation table there: nothing made
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name='agent_source_file'"), 0);
  auto dup = db_->Exec(
      "INSERT INTO agent_knowledge_relation (source_id, target_id, source_type, target_type, relationship_type) "
      "VALUES ('a','b','WIKI_ITEM','SOURCE_FILE','REFERENCED_BY')");
  ASSERT_TRUE(dup);
  EXPECT_FALSE(db_->Exec(
      "INSERT INTO agent_knowledge_relation (source_id, target_id, source_type, target_type, relationship_type) "
      "VALUES ('a','b','WIKI_ITEM','SOURCE_FILE','REFERENCED_BY')"));
}

TEST_F(KnowledgeDb, PagesCitingTheSameFileAtOnceAllSucceed) {
  const std::string content = "<cite>\n- [a](file://src/a.go#L10-L20)\n- [a](file://src/a.go#L10-L20)\n</cite>\n";
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&, i] {
      auto p = getOrCreateProcessor(kKey, db_);
      // three pages, each written twice at once
      if (!p->ProcessWikiContentWithID(base::Background(), fmt::format("page{}", i % 3), "T", content)) ++failures;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_source_file"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_code_snippet"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation"), 3 * 2 + 1);
  auto files = GetWikiRelatedFilesByID(base::Background(), db_, kKey, "page0");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Path, "src/a.go");
  auto snippets = GetWikiRelatedCodeSnippetsByID(base::Background(), db_, kKey, "page0");
  ASSERT_TRUE(snippets);
  ASSERT_EQ(snippets->size(), 1u);
  EXPECT_EQ((*snippets)[0].LineRange, "10-20");
}

TEST_F(KnowledgeDb, HierarchyCommitsAndDeletion) {
  ASSERT_TRUE(db_->ExecScript(
      "INSERT INTO agent_wiki_catalog VALUES ('cA', '', '/proj#wiki#main#wiki#en');"
      "INSERT INTO agent_wiki_catalog VALUES ('cB', 'cA', '/proj#wiki#main#wiki#en');"
      "INSERT INTO agent_wiki_item VALUES ('pA', 'cA');"
      "INSERT INTO agent_wiki_item VALUES ('pB', 'cB');"));
  definition::AgentWikiItem a, b;
  a.id = "pA";
  a.catalog_id = "cA";
  b.id = "pB";
  b.catalog_id = "cB";
  ProcessWikiParentChildRelations(base::Background(), db_, kKey, {a, b});
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation WHERE relationship_type='PARENT_CHILD' "
                  "AND source_id='pA' AND target_id='pB'"),
            1);
  ProcessWikiCommitRelations(base::Background(), db_, kKey, "abc", "first", {a, b});
  ProcessWikiCommitRelations(base::Background(), db_, kKey, "abc", "second", {a});
  ProcessWikiCommitRelations(base::Background(), db_, kKey, "", "none", {a});
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation WHERE relationship_type='GENERATED_IN'"), 2);
  auto msg = db_->Query("SELECT message FROM agent_commit", {}, [](const storage::sqlite::Stmt& s) {
    EXPECT_EQ(s.Text(0), "first");
    return base::Ok();
  });
  EXPECT_TRUE(msg);
  // the child's catalogue goes: its relations, both ways, go with it
  OnWikiCatalogDeleted(base::Background(), db_, kKey, "cB");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation WHERE source_id='pB' OR target_id='pB'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation WHERE source_id='pA'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_commit"), 1);
}

TEST(KnowledgeRegistry, AProcessorFollowsTheHandleItIsGiven) {
  kemor::testing::TempDir d{"kknowreg"};
  auto one = storage::sqlite::Pool::Open(d.File("1.db"), {});
  auto two = storage::sqlite::Pool::Open(d.File("2.db"), {});
  ASSERT_TRUE(one && two);
  auto p1 = getOrCreateProcessor("/reg#wiki#m#wiki#en", *one);
  EXPECT_EQ(getOrCreateProcessor("/reg#wiki#m#wiki#en", *one), p1);
  auto p2 = getOrCreateProcessor("/reg#wiki#m#wiki#en", *two);
  EXPECT_EQ(p2->db(), *two);
}

}  // namespace
}  // namespace kemor::knowledge
