// The full-text index client over real index folders: create and reopen, batches, term searches,
// counts, closing, and what the folder holds as Xapian's own tool reads it.
#include "storage/blevesearch/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "base/process.h"
#include "core/log/log.h"
#include "core/telemetry/log_capture.h"
#include "storage/blevesearch/camel_case_ext.h"
#include "support/test_util.h"

namespace kemor::storage::blevesearch {
namespace {

namespace fs = std::filesystem;

IndexMapping CodeMapping() {
  IndexMapping m;
  m.DefaultAnalyzer = kStandardAnalyzer;
  m.Analyzers = {{"code_name", kUnicodeTokenizer, {kCamelCaseExtFilter, kToLowerFilter}}};
  m.MappedFields = {{"name", "code_name", true, true},
              {"kind", kKeywordAnalyzer, true, true},
              {"scope", kKeywordAnalyzer, true, true},
              {"secret", kKeywordAnalyzer, false, true}};
  return m;
}

Document Doc(const std::string& name, const std::string& kind, const std::string& scope) {
  return {{"name", name}, {"kind", kind}, {"scope", scope}};
}

std::set<std::string> Ids(const std::optional<SearchResult>& r) {
  std::set<std::string> out;
  if (r) {
    for (const auto& h : r->Hits) out.insert(h.ID);
  }
  return out;
}

class FullTextClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCamelCaseExt();
    testlog::LogCapture::Get().Clear();
    core::log::SetWrappedLogger(common::logging::Default());
  }
  std::unique_ptr<RurirSearchClient> Client(const std::string& path, IndexMapping m = CodeMapping()) {
    auto c = std::make_unique<RurirSearchClient>();
    c->IndexPath = path;
    c->Analyzer = "code_name";
    c->ConfigIndexMapping(std::move(m));
    return c;
  }
  std::unique_ptr<RurirSearchClient> Created(const std::string& path, IndexMapping m = CodeMapping()) {
    auto c = Client(path, std::move(m));
    auto ok = c->CreateIndex();
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().String());
    return c;
  }
  static SearchRequest Term(const std::string& field, const std::string& term) {
    SearchRequest r;
    r.query = Query::NewTerm(field, term);
    r.Size = 100;
    return r;
  }

  kemor::testing::TempDir dir{"kft"};
};

TEST_F(FullTextClientTest, CreateAddCloseReopenAndSearch) {
  const std::string path = dir.File("chat/idx");
  {
    auto c = Created(path);
    ASSERT_TRUE(c->AddBatchDoc({{"d1", Doc("JSONParserError", "function", "public")},
                                {"d2", Doc("parseJSON", "function", "private")},
                                {"d3", Doc("HttpClient", "class", "public")}}));
    EXPECT_EQ(c->DocCount(), 3u);
    c->Close();
  }
  EXPECT_TRUE(testlog::LogCapture::Get().Matching("INFO open index: ").empty());
  auto c = Client(path);
  ASSERT_TRUE(c->CreateIndex());
  EXPECT_TRUE(c->IsValid());
  EXPECT_TRUE(testlog::LogCapture::Get().Has("INFO open index: " + path + " ......"));
  EXPECT_EQ(testlog::LogCapture::Get().Matching("INFO create index: " + path + " success. cost ").size(), 2u);
  EXPECT_EQ(c->DocCount(), 3u);

  const struct {
    std::vector<RurirSearchFiled> conditions;
    std::set<std::string> ids;
  } cases[] = {
      {{{"kind", "function"}, {"scope", "public"}}, {"d1"}},
      {{{"kind", "function"}}, {"d1", "d2"}},
      {{{"scope", "public"}}, {"d1", "d3"}},
      {{{"name", "json"}}, {"d1", "d2"}},  // a part of both names, lower-cased
      {{{"name", "jsonparsererror"}}, {"d1"}},
      {{{"name", "JSON"}}, {}},  // terms are not analysed: the index holds only lower case
      {{{"kind", "Function"}}, {}},
      {{{"kind", "function"}, {"scope", "protected"}}, {}},
  };
  for (const auto& tc : cases) {
    auto r = c->Search(c->BuildSearchFiled(tc.conditions));
    ASSERT_TRUE(r);
    EXPECT_EQ(Ids(r), tc.ids) << tc.conditions.front().FiledName << "=" << tc.conditions.front().FiledValue;
    EXPECT_EQ(r->Total, tc.ids.size());
  }
}

TEST_F(FullTextClientTest, SimpleSearchGivesTenBestWithoutStoredFields) {
  auto c = Created(dir.File("many"));
  std::map<std::string, Document> docs;
  for (int i = 0; i < 14; ++i) docs["f" + std::to_string(i)] = Doc("fn" + std::to_string(i), "function", "public");
  docs["c"] = Doc("Cls", "class", "public");
  ASSERT_TRUE(c->AddBatchDoc(docs));
  const SearchRequest req = c->BuildSearchFiled({{"kind", "function"}, {"scope", "public"}});
  EXPECT_EQ(req.Size, 10);
  EXPECT_EQ(req.From, 0);
  EXPECT_EQ(req.Sort, std::vector<std::string>{"-_score"});
  EXPECT_FALSE(req.Explain);
  auto r = c->Search(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Hits.size(), 10u);
  EXPECT_EQ(r->Total, 14u);
  for (const auto& h : r->Hits) {
    EXPECT_EQ(h.ID.rfind("f", 0), 0u) << h.ID;
    EXPECT_TRUE(h.Fields.empty());
  }
  // The next page holds the rest.
  SearchRequest next = req;
  next.From = 10;
  auto rest = c->Search(next);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->Hits.size(), 4u);
}

TEST_F(FullTextClientTest, StoredFieldsComeBackAsStored) {
  auto c = Created(dir.File("stored"));
  ASSERT_TRUE(c->AddDoc("d", {{"name", "getValue"}, {"kind", "method"}, {"secret", "hidden"}, {"line", 42.0},
                              {"note", "Dynamic Text"}}));
  SearchRequest all = Term("kind", "method");
  all.Fields = {"*"};
  auto one = c->FindOne(all);
  ASSERT_TRUE(one);
  const Document want = {{"name", "getValue"}, {"kind", "method"}, {"line", 42.0}, {"note", "Dynamic Text"}};
  EXPECT_EQ(*one, want);  // "secret" is indexed but not stored
  SearchRequest some = all;
  some.Fields = {"line", "absent"};
  EXPECT_EQ(c->FindList(some), (std::vector<Document>{Document{{"line", 42.0}}}));
  // Unlisted fields go through the default analyzer; numbers are one term.
  EXPECT_EQ(Ids(c->Search(Term("note", "dynamic"))), std::set<std::string>{"d"});
  EXPECT_EQ(Ids(c->Search(Term("line", "42"))), std::set<std::string>{"d"});
  EXPECT_EQ(Ids(c->Search(Term("secret", "hidden"))), std::set<std::string>{"d"});
  EXPECT_FALSE(c->FindOne(Term("kind", "nothing")));
  EXPECT_TRUE(c->FindList(Term("kind", "nothing")).empty());
}

TEST_F(FullTextClientTest, AddReplacesDeleteRemovesAndLongIdsWork) {
  auto c = Created(dir.File("replace"));
  const std::string longId = "/very/long/path/" + std::string(300, 'p') + ".go";
  ASSERT_TRUE(c->AddBatchDoc({{"a", Doc("alpha", "function", "public")},
                              {"b", Doc("beta", "function", "public")},
                              {longId, Doc("gamma", "function", "public")}}));
  ASSERT_TRUE(c->AddDoc("a", Doc("alphaNew", "class", "public")));
  ASSERT_TRUE(c->AddDoc(longId, Doc("gammaNew", "class", "public")));
  EXPECT_EQ(c->DocCount(), 3u);
  EXPECT_EQ(Ids(c->Search(Term("kind", "class"))), (std::set<std::string>{"a", longId}));
  EXPECT_EQ(Ids(c->Search(Term("name", "alpha"))), (std::set<std::string>{"a"}));  // a part of alphaNew
  EXPECT_EQ(Ids(c->Search(Term("name", "gamma"))), (std::set<std::string>{longId}));
  ASSERT_TRUE(c->Delete(longId));
  ASSERT_TRUE(c->Delete("never-there"));
  EXPECT_EQ(c->DocCount(), 2u);
  EXPECT_EQ(Ids(c->Search(Term("kind", "class"))), (std::set<std::string>{"a"}));
}

TEST_F(FullTextClientTest, BatchDeleteSkipsEmptyIdsAndLogsWhatItWasGiven) {
  auto c = Created(dir.File("del"));
  ASSERT_TRUE(c->AddBatchDoc({{"a", Doc("a", "k", "s")}, {"b", Doc("b", "k", "s")}, {"c", Doc("c", "k", "s")}}));
  auto& log = testlog::LogCapture::Get();
  log.Clear();
  ASSERT_TRUE(c->BatchDelete({}));
  EXPECT_TRUE(log.Matching("DEBUG Batch delete docs:").empty());
  ASSERT_TRUE(c->BatchDelete({"a", "", "b"}));
  EXPECT_EQ(log.Matching("DEBUG Batch delete docs:3, cost:").size(), 1u);
  EXPECT_EQ(c->DocCount(), 1u);
  EXPECT_EQ(Ids(c->Search(Term("kind", "k"))), std::set<std::string>{"c"});
}

TEST_F(FullTextClientTest, RefusedDocumentIsLoggedAndTheRestApplied) {
  auto c = Created(dir.File("refused"));
  auto& log = testlog::LogCapture::Get();
  log.Clear();
  ASSERT_TRUE(c->AddBatchDoc({{"", Doc("x", "k", "s")}, {"bad", {{"a:b", std::string("v")}}}, {"ok", Doc("y", "k", "s")}}));
  EXPECT_TRUE(log.Has("ERROR Error adding doc: err:document ID cannot be empty"));
  EXPECT_TRUE(log.Has("ERROR Error adding doc:bad err:invalid field name 'a:b'"));
  EXPECT_EQ(log.Matching("DEBUG Batch index docs:3, cost:").size(), 1u);
  EXPECT_EQ(c->DocCount(), 1u);
}

TEST_F(FullTextClientTest, FailedCreateClosedAndTwiceClosedClients) {
  auto& log = testlog::LogCapture::Get();
  // A plain file where the index should be: it exists, and it is no index.
  const std::string file = dir.Write("plain", "not an index");
  auto onFile = Client(file);
  auto r = onFile->CreateIndex();
  ASSERT_FALSE(r);
  EXPECT_TRUE(log.Has("INFO open index: " + file + " ......"));
  EXPECT_FALSE(log.Matching("ERROR create index: " + file + " failed, error: ").empty());
  EXPECT_FALSE(onFile->IsValid());
  EXPECT_EQ(onFile->DocCount(), 0u);
  EXPECT_FALSE(onFile->Search(Term("kind", "k")));
  EXPECT_FALSE(onFile->AddDoc("a", Doc("a", "k", "s")));

  // A mapping naming a filter nobody registered fails and leaves no folder behind.
  IndexMapping bad = CodeMapping();
  bad.Analyzers[0].TokenFilters.push_back("no_such_filter");
  auto badClient = Client(dir.File("bad"), bad);
  auto br = badClient->CreateIndex();
  ASSERT_FALSE(br);
  EXPECT_NE(br.error().String().find("no token filter with name 'no_such_filter' registered"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.File("bad")));
  EXPECT_EQ(badClient->DocCount(), 0u);

  auto c = Created(dir.File("closing"));
  ASSERT_TRUE(c->AddDoc("a", Doc("a", "k", "s")));
  c->Close();
  EXPECT_FALSE(c->IsValid());
  EXPECT_EQ(c->DocCount(), 0u);
  c->Close();
  EXPECT_EQ(c->DocCount(), 0u);
  // An existing empty folder holds no index: creating there is a create, not an open.
  fs::create_directories(dir.File("empty"));
  log.Clear();
  auto e = Created(dir.File("empty"));
  EXPECT_TRUE(log.Matching("INFO open index: ").empty());
  EXPECT_TRUE(e->IsValid());
}

TEST_F(FullTextClientTest, ReopenedIndexAnalysesWithItsStoredMapping) {
  const std::string path = dir.File("kept");
  Created(path)->Close();
  // The second owner's mapping indexes "name" whole; the index's own mapping splits it.
  IndexMapping other;
  other.MappedFields = {{"name", kKeywordAnalyzer, true, true}};
  auto c = Client(path, other);
  ASSERT_TRUE(c->CreateIndex());
  ASSERT_TRUE(c->AddDoc("x", Doc("XMLHttpRequest", "class", "public")));
  EXPECT_EQ(Ids(c->Search(Term("name", "xml"))), std::set<std::string>{"x"});
  EXPECT_EQ(Ids(c->Search(Term("name", "XMLHttpRequest"))), std::set<std::string>{});
}

TEST_F(FullTextClientTest, FailedSearchIsLoggedAndGivesNothing) {
  auto c = Created(dir.File("search"));
  ASSERT_TRUE(c->AddDoc("a", Doc("a", "k", "s")));
  auto& log = testlog::LogCapture::Get();
  SearchRequest bySize = Term("kind", "k");
  bySize.Sort = {"size"};
  SearchRequest noField = Term("", "k");
  for (const auto& req : {bySize, noField}) {
    log.Clear();
    EXPECT_FALSE(c->Search(req));
    EXPECT_FALSE(c->FindOne(req));
    EXPECT_TRUE(c->FindList(req).empty());
    EXPECT_EQ(log.Matching("ERROR Error searching:").size(), 3u);
  }
}

TEST_F(FullTextClientTest, BooleanClauses) {
  auto c = Created(dir.File("bool"));
  ASSERT_TRUE(c->AddBatchDoc({{"a", Doc("a", "function", "public")},
                              {"b", Doc("b", "function", "private")},
                              {"c", Doc("c", "class", "public")}}));
  auto q = [&](std::vector<Query> must, std::vector<Query> should, std::vector<Query> mustNot) {
    SearchRequest r;
    r.query = Query::NewBoolean(std::move(must), std::move(should), std::move(mustNot));
    return Ids(c->Search(r));
  };
  const Query fn = Query::NewTerm("kind", "function"), pub = Query::NewTerm("scope", "public"),
              priv = Query::NewTerm("scope", "private");
  EXPECT_EQ(q({fn}, {}, {}), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(q({fn}, {pub}, {}), (std::set<std::string>{"a", "b"}));  // should only ranks
  EXPECT_EQ(q({}, {pub, priv}, {}), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(q({fn}, {}, {priv}), (std::set<std::string>{"a"}));
  EXPECT_EQ(q({}, {}, {fn}), (std::set<std::string>{"c"}));
  SearchRequest all;
  EXPECT_EQ(Ids(c->Search(all)), (std::set<std::string>{"a", "b", "c"}));
  // The should clause puts its match first.
  SearchRequest ranked;
  ranked.query = Query::NewBoolean({fn}, {pub}, {});
  auto r = c->Search(ranked);
  ASSERT_TRUE(r && r->Hits.size() == 2);
  EXPECT_EQ(r->Hits[0].ID, "a");
  EXPECT_GT(r->Hits[0].Score, r->Hits[1].Score);
}

TEST_F(FullTextClientTest, AnalyzersOfTheMapping) {
  auto c = Client(dir.File("unused"));
  auto a = c->GetAnalyzer("code_name");
  ASSERT_TRUE(a);
  std::vector<std::string> terms;
  for (const auto& t : a->Analyze("call getValue(x86);")) terms.push_back(t.Term);
  EXPECT_EQ(terms, (std::vector<std::string>{"call", "getvalue", "get", "value", "x86", "x", "86"}));
  EXPECT_TRUE(c->GetAnalyzer(kKeywordAnalyzer));
  EXPECT_FALSE(c->GetAnalyzer("no_such_analyzer"));
}

TEST_F(FullTextClientTest, ConcurrentAddsDeletesAndSearchesOnOneIndex) {
  auto c = Created(dir.File("busy"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (!c->AddDoc(id, Doc("nameOf" + id, "kind" + std::to_string(t), "s"))) ++failures;
        if (i % 5 == 0 && !c->BatchDelete({id})) ++failures;
        if (!c->Search(Term("scope", "s"))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(c->DocCount(), 4u * 20u);
}

// What the folder holds, read by Xapian's own inspection tool.
TEST_F(FullTextClientTest, IndexFolderListsTheIdentifierAndItsPartsUnderTheFieldPrefix) {
  auto tool = base::LookPath("xapian-delve");
  if (!tool) tool = base::LookPath("delve");
  if (!tool) GTEST_SKIP() << "xapian-tools is not installed (scripts/setup installs it)";
  const std::string path = dir.File("delve");
  auto c = Created(path);
  ASSERT_TRUE(c->AddBatchDoc({{"d1", Doc("JSONParserError", "function", "public")}}));
  c->Close();
  base::ProcessOptions o;
  o.argv = {*tool, "-a", path};
  auto r = base::RunProcess(base::Background(), o);
  ASSERT_TRUE(r && r->Success()) << (r ? r->err : r.error().String());
  std::set<std::string> terms;
  std::string word;
  for (char ch : r->out) {
    if (ch == ' ' || ch == '\n') {
      if (!word.empty()) terms.insert(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  for (const char* want : {"Xname:jsonparsererror", "Xname:json", "Xname:parser", "Xname:error", "Xkind:function",
                           "Xscope:public", "Qd1"}) {
    EXPECT_TRUE(terms.count(want)) << want << " in\n" << r->out;
  }
}

}  // namespace
}  // namespace kemor::storage::blevesearch
