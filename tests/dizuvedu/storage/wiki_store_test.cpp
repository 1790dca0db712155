// The wiki store over a real main database: encoded texts at rest, repository writes and their
// notifications, catalogue and document reads, knowledge hooks and the queries by id lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "dizuvedu/storage/wiki_crypt.h"
#include "storage/database/field_crypt.h"
#include "support/test_util.h"
#include "wiki_store_fixture.h"

namespace kemor::dizuvedu::storage {
namespace {

using testing::WikiStoreTest;
using definition::AgentWikiItem;
using definition::AgentWikiRepo;

class RecordingListener : public StateChangeListener {
 public:
  void OnCatalogDirty(const base::Context&, const std::string& key) override {
    std::lock_guard l(mu);
    dirty.push_back(key);
  }
  void OnRepoUpdated(const base::Context&, const AgentWikiRepo& repo) override {
    std::lock_guard l(mu);
    updated.push_back(repo);
    if (crash) throw std::runtime_error("listener broke");
  }
  std::mutex mu;
  std::vector<std::string> dirty;
  std::vector<AgentWikiRepo> updated;
  bool crash = false;
};

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The payload decrypted by the openssl command line, as an outside reader of the database would.
std::string OpensslDecrypt(const kemor::testing::TempDir& dir, const std::string& base64) {
  const std::string in = dir.Write("cipher.b64", base64 + "\n");
  const std::string out = dir.File("plain.txt");
  const std::string key = Hex(kemor::storage::database::DbEncryptKey());
  const std::string cmd = fmt::format("openssl enc -d -aes-128-cbc -a -K {} -iv {} -in '{}' -out '{}' 2>/dev/null", key,
                                      key, in, out);
  if (std::system(cmd.c_str()) != 0) return "<openssl failed>";
  std::ifstream f(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(WikiStoreTest, DocumentContentIsStoredEncodedAndReadBackPlain) {
  AgentWikiItem item;
  item.id = "i1";
  item.catalog_id = "c1";
  item.title = "T";
  item.content = "hello";
  item.workspace_path = "/p#wiki#main#wiki#en";
  ASSERT_TRUE(store_->CreateWikiItem(item));
  const std::string stored = Scalar("SELECT content FROM agent_wiki_item WHERE id = 'i1'");
  ASSERT_EQ(stored.rfind("WikiEncrypted:", 0), 0u) << stored;
  EXPECT_EQ(item.content, stored);  // the caller's record holds the stored form
  EXPECT_EQ(OpensslDecrypt(home_, stored.substr(14)), "hello");
  auto read = store_->GetWikiItemByID("i1");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->content, "hello");

  // a row written in plain text by another writer reads back unchanged; a damaged payload keeps its text
  ASSERT_TRUE(db().Exec("UPDATE agent_wiki_item SET content = 'plain words' WHERE id = 'i1'"));
  EXPECT_EQ((*store_->GetWikiItemByID("i1"))->content, "plain words");
  ASSERT_TRUE(db().Exec("UPDATE agent_wiki_item SET content = 'WikiEncrypted:%%%' WHERE id = 'i1'"));
  EXPECT_EQ((*store_->GetWikiItemByID("i1"))->content, "WikiEncrypted:%%%");
}

TEST(WikiCrypt, TextSteps) {
  struct Case {
    const char* name;
    std::string in;
    bool decodeFails;
    std::string decoded;
  };
  auto enc = doWikiEncrypt("abc");
  ASSERT_TRUE(enc);
  const std::vector<Case> cases = {
      {"empty", "", false, ""},
      {"plain text unchanged", "just words", false, "just words"},
      {"shorter than the prefix", "Wiki", false, "Wiki"},
      {"encoded", *enc, false, "abc"},
      {"bare payload without prefix", enc->substr(14), false, enc->substr(14)},
      {"prefix only", "WikiEncrypted:", true, ""},
      {"bad base64", "WikiEncrypted:@@@@", true, ""},
      {"not whole blocks", "WikiEncrypted:QUJD", true, ""},
  };
  for (const auto& c : cases) {
    auto d = doWikiDecrypt(c.in);
    EXPECT_EQ(!d.has_value(), c.decodeFails) << c.name;
    if (d) {
      EXPECT_EQ(*d, c.decoded) << c.name;
    } else {
      EXPECT_EQ(d.error().String(), "wiki decrypt error") << c.name;
    }
  }
  EXPECT_EQ(*doWikiEncrypt(""), "");
  // records: encoding twice stores the same text; an empty repository stays empty
  AgentWikiItem item;
  item.content = "x";
  ASSERT_TRUE(EncryptWikiItem(&item));
  const std::string once = item.content;
  ASSERT_TRUE(EncryptWikiItem(&item));
  EXPECT_EQ(item.content, once);
  AgentWikiRepo repo;
  ASSERT_TRUE(encryptWikiRepo(&repo));
  EXPECT_EQ(repo.current_document_structure, "");
  EXPECT_EQ(EncryptWikiItem(nullptr).error().String(), "wiki item is nil");
  EXPECT_EQ(decryptWikiCatalog(nullptr).error().String(), "wiki catalog is nil");
}

TEST_F(WikiStoreTest, CreateIfNotExistsFromManyTasksLeavesOneRow) {
  std::atomic<int> created{0}, failed{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      auto r = store_->CreateWikiRepoIfNotExists(Repo(fmt::format("r{}", i), "/p#wiki#main#wiki#en"));
      if (!r) {
        ++failed;
      } else if (r->created) {
        ++created;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_wiki_repo"), 1);
  auto again = store_->CreateWikiRepoIfNotExists(Repo("other", "/p#wiki#main#wiki#en"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_NE(again->repo.id, "other");
}

TEST_F(WikiStoreTest, CreateFillsTimesAndPresentStatusAndEncodesLongTexts) {
  auto r = Repo("r1", "/p#wiki#main#wiki#en");
  r.current_document_structure = "structure";
  ASSERT_TRUE(store_->CreateWikiRepo(r));
  EXPECT_EQ(Scalar("SELECT wiki_present_status FROM agent_wiki_repo"), "WAITING");
  EXPECT_EQ(Scalar("SELECT current_document_structure FROM agent_wiki_repo").rfind("WikiEncrypted:", 0), 0u);
  EXPECT_EQ(Scalar("SELECT catalogue_think_content FROM agent_wiki_repo"), "");
  EXPECT_NE(Scalar("SELECT gmt_create FROM agent_wiki_repo").find(' '), std::string::npos);
  auto read = store_->GetWikiRepoByID("r1");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->current_document_structure, "structure");
  EXPECT_FALSE((*read)->gmt_create.IsZero());
  EXPECT_EQ((*read)->gmt_create, r.gmt_create);
  // a second row for the same key is refused
  auto clash = Repo("r2", "/p#wiki#main#wiki#en");
  auto refused = store_->CreateWikiRepo(clash);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isUniqueConstraintError(refused.error()));
  auto none = store_->GetWikiRepoByWorkspacePath("/nothing#wiki#x#wiki#y");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(WikiStoreTest, PausedRowIgnoresWholeUpdatesButTakesStatusAndExtendInfo) {
  auto listener = std::make_shared<RecordingListener>();
  SetStateChangeListener(listener);
  auto r = Repo("r1", "/p#wiki#main#wiki#en", "paused");
  ASSERT_TRUE(store_->CreateWikiRepo(r));
  auto changed = r;
  changed.name = "renamed";
  changed.progress_status = "processing";
  ASSERT_TRUE(store_->UpdateWikiRepo(changed));
  EXPECT_EQ(Scalar("SELECT name || '/' || progress_status FROM agent_wiki_repo"), "repo-r1/paused");
  EXPECT_TRUE(listener->updated.empty());

  ASSERT_TRUE(store_->UpdateWikiExtendInfo("r1", R"({"active":true})"));
  EXPECT_EQ(Scalar("SELECT extend_info FROM agent_wiki_repo"), R"({"active":true})");
  ASSERT_EQ(listener->updated.size(), 1u);
  EXPECT_EQ(listener->updated[0].extend_info, R"({"active":true})");

  changed.progress_status = "pending";
  ASSERT_TRUE(store_->UpdateWikiRepoByManual(changed));
  EXPECT_EQ(Scalar("SELECT progress_status FROM agent_wiki_repo"), "pending");
  ASSERT_EQ(listener->updated.size(), 2u);
  EXPECT_EQ(listener->updated[1].name, "repo-r1");  // the row as read back

  // now an unpaused row: the whole update writes and tells the listener, even when it crashes
  listener->crash = true;
  changed.name = "renamed";
  ASSERT_TRUE(store_->UpdateWikiRepo(changed));
  EXPECT_EQ(Scalar("SELECT name FROM agent_wiki_repo"), "renamed");
  EXPECT_EQ(listener->updated.size(), 3u);
  // no such id: no notification, no error
  auto ghost = Repo("ghost", "/g#wiki#m#wiki#en");
  ASSERT_TRUE(store_->UpdateWikiRepo(ghost));
  EXPECT_EQ(listener->updated.size(), 3u);
}

TEST_F(WikiStoreTest, LikeWorkspacePathTakesTheProjectPathLiterally) {
  for (auto [id, key] : std::vector<std::pair<std::string, std::string>>{{"a", "/a_b#wiki#main#wiki#en"},
                                                                         {"b", "/a_b#wiki#dev#wiki#zh"},
                                                                         {"c", "/axb#wiki#main#wiki#en"},
                                                                         {"d", "/a_b/c#wiki#main#wiki#en"},
                                                                         {"e", "/50%#wiki#main#wiki#en"},
                                                                         {"f", "/50x#wiki#main#wiki#en"}}) {
    auto r = Repo(id, key);
    ASSERT_TRUE(store_->CreateWikiRepo(r));
  }
  struct Case {
    std::string project;
    std::set<std::string> ids;
  };
  for (const auto& c : std::vector<Case>{{"/a_b", {"a", "b"}}, {"/axb", {"c"}}, {"/50%", {"e"}}, {"/a", {}}}) {
    auto rows = store_->GetWikiRepoLikeWorkspacePath(c.project);
    ASSERT_TRUE(rows);
    std::set<std::string> got;
    for (const auto& r : *rows) got.insert(r.id);
    EXPECT_EQ(got, c.ids) << c.project;
  }
}

TEST_F(WikiStoreTest, ReadsOfCatalogsAndDocuments) {
  auto repo = Repo("r1", "/p#wiki#main#wiki#en");
  ASSERT_TRUE(store_->CreateWikiRepo(repo));
  for (auto c : {Catalog("c1", "r1", "", 2, 0, "completed"), Catalog("c2", "r1", "", 1, 0, "waiting"),
                 Catalog("c3", "r1", "c1", 1, 1, "pending"), Catalog("c4", "r1", "c1", 0, 1, "paused")}) {
    c.raw_data = "raw-" + c.id;
    ASSERT_TRUE(store_->CreateCatalog(c));
  }
  EXPECT_EQ(Scalar("SELECT raw_data FROM agent_wiki_catalog WHERE id='c1'").rfind("WikiEncrypted:", 0), 0u);
  auto all = store_->GetCatalogsByRepoID("r1");
  ASSERT_TRUE(all);
  std::vector<std::string> order;
  for (const auto& c : *all) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<std::string>{"c2", "c1", "c4", "c3"}));
  EXPECT_EQ((*all)[0].raw_data, "raw-c2");

  auto details = store_->GetWikiStatusDetailsByRepoID("r1");
  ASSERT_TRUE(details);
  EXPECT_EQ(details->total_catalogs, 3);
  EXPECT_EQ(details->completed_catalogs, 1);
  EXPECT_EQ(details->pending_catalogs, 2);

  // two documents of one entry: the newer wins; only completed documents join the catalogue
  AgentWikiItem older, newer, processing;
  older.id = "i-old";
  older.catalog_id = "c1";
  older.progress_status = "completed";
  older.gmt_create = definition::Time::FromUnix(1000, 0);
  newer = older;
  newer.id = "i-new";
  newer.gmt_create = definition::Time::FromUnix(2000, 0);
  processing.id = "i-proc";
  processing.catalog_id = "c3";
  processing.progress_status = "processing";
  for (auto* it : {&older, &newer, &processing}) ASSERT_TRUE(store_->CreateWikiItem(*it));
  auto byCatalog = store_->GetWikiItemByCatalogID("c1");
  ASSERT_TRUE(byCatalog && *byCatalog);
  EXPECT_EQ((*byCatalog)->id, "i-new");
  auto joined = store_->GetWikiWithCatalogByRepoID("r1");
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->size(), 2u);
  for (const auto& j : *joined) EXPECT_EQ(j.catalog_id, "c1");

  auto missing = store_->GetWikiItemByWorkspacePathAndTitle("/p#wiki#main#wiki#en", "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().String(), "wiki item not found");
  auto noItem = store_->GetWikiItemByID("nope");
  ASSERT_TRUE(noItem);
  EXPECT_FALSE(*noItem);

  EXPECT_EQ(*store_->GetMaxLayerLevel("r1"), 1);
  EXPECT_EQ(*store_->GetMaxLayerLevel("none"), 0);
  EXPECT_EQ(*store_->GetCatalogStatsByLayer("r1"), (std::map<int64_t, int64_t>{{0, 2}, {1, 2}}));
  EXPECT_TRUE(store_->GetCatalogStatsByLayer("none")->empty());
  auto pending = store_->GetPendingCatalogsByRepoID("r1");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].id, "c3");
}

TEST_F(WikiStoreTest, IdListsLongerThanOneStatementHolds) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1200; ++i) {
    auto c = Catalog(fmt::format("c{:04d}", i), "r1", i % 2 ? "p1" : "p2", 1200 - i, 1);
    ASSERT_TRUE(store_->CreateCatalog(c));
    ids.push_back(c.id);
  }
  ids.push_back("c0000");  // a duplicate is matched once, as by an IN list
  auto byIds = store_->GetCatalogsByIDs(ids);
  ASSERT_TRUE(byIds) << byIds.error().String();
  ASSERT_EQ(byIds->size(), 1200u);
  EXPECT_EQ(byIds->front().id, "c1199");  // ordered by "order" across chunks
  EXPECT_EQ(byIds->back().id, "c0000");

  std::vector<std::string> parents(600, "p0");
  parents.push_back("p1");
  parents.push_back("p2");
  EXPECT_EQ(*store_->CountChildrenByParents("r1", parents), 1200);
  auto byParents = store_->GetCatalogsByLayerAndParents("r1", 1, parents);
  ASSERT_TRUE(byParents);
  ASSERT_EQ(byParents->size(), 1200u);
  EXPECT_EQ(byParents->front().parent_id, "p1");
  EXPECT_EQ(byParents->back().parent_id, "p2");

  EXPECT_TRUE(store_->GetCatalogsByIDs({})->empty());
  EXPECT_EQ(*store_->CountChildrenByParents("r1", {}), 0);
}

TEST_F(WikiStoreTest, StoreWithoutHandleFailsWithTheStorageError) {
  TavishWikiStorageService none(nullptr);
  struct Case {
    const char* label;
    std::optional<base::Error> err;
  };
  AgentWikiRepo r;
  AgentWikiItem it;
  const std::vector<Case> cases = {
      {"query", none.GetWikiRepoByID("x").error()},
      {"create", none.CreateWikiItem(it).error()},
      {"update", none.UpdateWikiRepo(r).error()},
      {"delete", none.DeleteWikiRepo("x").error()},
  };
  for (const auto& c : cases) {
    auto [u, ok] = core::errors::IsUnifiedError(c.err);
    ASSERT_TRUE(ok) << c.label;
    EXPECT_EQ(u->Code, 91504);
    EXPECT_EQ(u->Details, (std::vector<std::string>{fmt::format("operation: {}", c.label),
                                                    "cause: dizuvedu storage: db not initialized"}));
  }
  // empty lists answer before the guard
  EXPECT_TRUE(none.GetCatalogsByLayerAndParents("r", 0, {}));
  EXPECT_FALSE(NewStorageWikiService(nullptr));
  EXPECT_EQ(NewStorageWikiService(nullptr).error().String(), "db connection is nil");
}

TEST_F(WikiStoreTest, ResetUserInfoClearsServerErrorCodes) {
  struct Row {
    std::string id, extend;
    std::string after;
  };
  const std::vector<Row> rows = {
      {"a",
       R"({"language":"en","active":true,"branch":"main","shareStatus":"s","server_error_code":"42901","zarn_version":"1","extra":1})",
       R"({"language":"en","active":true,"branch":"main","shareStatus":"s","server_error_code":"","zarn_version":"1"})"},
      {"b", "not json", "not json"},
      {"c", "", ""},
  };
  for (const auto& r : rows) {
    auto repo = Repo(r.id, "/p" + r.id + "#wiki#main#wiki#en");
    repo.extend_info = r.extend;
    ASSERT_TRUE(store_->CreateWikiRepo(repo));
  }
  auto listener = std::make_shared<RecordingListener>();
  SetStateChangeListener(listener);
  ResetUserInfo();
  for (const auto& r : rows) {
    EXPECT_EQ(Scalar("SELECT extend_info FROM agent_wiki_repo WHERE id = ?", {r.id}), r.after) << r.id;
  }
  EXPECT_EQ(listener->updated.size(), 1u);
}

TEST_F(WikiStoreTest, DeletingADocumentRemovesItsRelationsButKeepsEntities) {
  AgentWikiItem item;
  item.id = "page";
  item.catalog_id = "c1";
  item.title = "Page";
  item.workspace_path = "/p#wiki#main#wiki#en";
  item.content = "<cite>\n- [a](file://src/a.go#L10-L20)\n</cite>\n";
  ASSERT_TRUE(store_->CreateWikiItem(item));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation"), 3);
  // an update replaces the page's relations
  item.content = "<cite>\n- [b](file://src/b.go)\n</cite>\n";
  ASSERT_TRUE(store_->UpdateWikiItem(item));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation WHERE source_id = 'page'"), 1);
  EXPECT_EQ(Scalar("SELECT extra FROM agent_knowledge_relation WHERE source_id = 'page'"),
            "Wiki references source file: src/b.go");
  // the record now holds the stored form; writing it again keeps the relations read from the readable text
  ASSERT_EQ(item.content.rfind("WikiEncrypted:", 0), 0u);
  ASSERT_TRUE(store_->UpdateWikiItem(item));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation WHERE source_id = 'page'"), 1);
  EXPECT_EQ(Scalar("SELECT content FROM agent_wiki_item"), item.content);
  ASSERT_TRUE(store_->DeleteWikiItem("page"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation WHERE source_id = 'page' OR target_id = 'page'"), 0);
  // the file-to-snippet relation belongs to no page and stays
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_knowledge_relation"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM agent_source_file"), 2);
}

}  // namespace
}  // namespace kemor::dizuvedu::storage

namespace kemor::dizuvedu::storage {
namespace {

TEST(WikiStateNotify, ACrashingListenerIsLoggedWithTheRepository) {
  namespace lg = common::logging;
  struct Seen {
    std::mutex mu;
    std::vector<std::pair<lg::Entry, std::vector<lg::Field>>> lines;
  };
  auto seen = std::make_shared<Seen>();
  kemor::testing::TempDir logs{"kwikinotify"};
  lg::Config out;
  out.Output = "file";
  out.Filename = logs.File("notify.log");
  out.Level = -1;
  out.EntryHook = [seen](const lg::Entry& e, const std::vector<lg::Field>& f, std::string_view) {
    std::lock_guard l(seen->mu);
    seen->lines.emplace_back(e, f);
  };
  auto ctx = lg::WithLogger(base::Background(), lg::NewLogger({out}));
  auto listener = std::make_shared<RecordingListener>();
  listener->crash = true;
  SetStateChangeListener(listener);
  AgentWikiRepo repo;
  repo.id = "r9";
  repo.workspace_path = "/p#wiki#m#wiki#en";
  notifyRepoUpdated(ctx, &repo);
  notifyCatalogDirty(ctx, "");  // an empty key calls nothing
  notifyRepoUpdated(ctx, nullptr);
  SetStateChangeListener(nullptr);
  notifyRepoUpdated(ctx, &repo);  // no listener: nothing
  EXPECT_EQ(listener->updated.size(), 1u);
  EXPECT_TRUE(listener->dirty.empty());
  std::lock_guard l(seen->mu);
  ASSERT_EQ(seen->lines.size(), 1u);
  const auto& [entry, fields] = seen->lines[0];
  EXPECT_EQ(entry.message, "Panic in OnRepoUpdated listener");
  EXPECT_EQ(entry.logger_name, "storage.state_notify");
  std::map<std::string, std::string> kv;
  for (const auto& f : fields) kv[f.key] = f.json;
  EXPECT_EQ(kv["repo_id"], "\"r9\"");
  EXPECT_EQ(kv["workspace_path"], "\"/p#wiki#m#wiki#en\"");
  EXPECT_NE(kv["panic"].find("listener broke"), std::string::npos);
  EXPECT_EQ(kv.count("stack"), 1u);
}

TEST_F(WikiStoreTest, OptimizedCatalogueFromTheRepositoryRow) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no repository
    std::string want;                   // the text, or the error
    bool ok;
  };
  const std::string key = "/p#wiki#main#wiki#en";
  const std::vector<Case> cases = {
      {"no repository", std::nullopt, "repo not found for workspace: " + key, false},
      {"empty", "", "optimized catalog is empty for workspace: " + key, false},
      {"JSON string", R"("a\nb")", "a\nb", true},
      {"not a JSON string", "{}", "failed to unmarshal optimized catalog: optimized catalog is not a JSON string", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db().Exec("DELETE FROM agent_wiki_repo"));
    if (c.stored) {
      auto r = Repo("r1", key);
      r.optimized_catalog = *c.stored;
      ASSERT_TRUE(store_->CreateWikiRepo(r));
    }
    auto got = store_->GetExistingOptimizedCatalogues("/p", key);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    EXPECT_EQ(got ? *got : got.error().String(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kemor::dizuvedu::storage
