// SQLite as installed: full-text search, R*Tree, JSON functions, and the vector extension.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "smoke/smoke_support.h"

namespace kemor::smoke {
namespace {

class Db {
 public:
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  sqlite3* get() { return db_; }

  // Runs statements; returns the error text, empty when all succeeded.
  std::string Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string msg = err != nullptr ? err : "error";
    sqlite3_free(err);
    return msg;
  }

  // Rows joined as "a|b;c|d"; "ERROR: ..." when the query fails.
  std::string Query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return std::string("ERROR: ") + sqlite3_errmsg(db_);
    }
    std::string out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!out.empty()) out += ";";
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) out += "|";
        const unsigned char* text = sqlite3_column_text(stmt, i);
        out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
    }
    if (rc != SQLITE_DONE) out = std::string("ERROR: ") + sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

struct SqlCase {
  std::string name;
  std::string setup;
  std::string query;
  std::string want;
};

class SqliteFeature : public ::testing::TestWithParam<SqlCase> {};

TEST_P(SqliteFeature, QueryGivesExpectedRows) {
  const SqlCase& c = GetParam();
  Db db;
  ASSERT_EQ(db.Exec(c.setup), "");
  EXPECT_EQ(db.Query(c.query), c.want);
}

// A full-text table of the given kind holding three documents.
std::string Docs(const std::string& using_clause) {
  return "CREATE VIRTUAL TABLE docs USING " + using_clause + ";"
         "INSERT INTO docs(rowid, title, body) VALUES"
         " (1, 'fox', 'the quick brown fox jumps'),"
         " (2, 'dog', 'the lazy dog sleeps'),"
         " (3, 'both', 'a quick dog chases a brown fox fox fox');";
}

INSTANTIATE_TEST_SUITE_P(
    Features, SqliteFeature,
    ::testing::Values(
        SqlCase{"fts5_and", Docs("fts5(title, body)"),
                "SELECT rowid FROM docs WHERE docs MATCH 'quick AND fox' ORDER BY rowid", "1;3"},
        SqlCase{"fts5_phrase_or_not", Docs("fts5(title, body)"),
                "SELECT rowid FROM docs WHERE docs MATCH '\"lazy dog\" OR (brown NOT chases)' ORDER BY rowid",
                "1;2"},
        SqlCase{"fts5_column_filter", Docs("fts5(title, body)"),
                "SELECT rowid FROM docs WHERE docs MATCH 'title:dog' ORDER BY rowid", "2"},
        SqlCase{"fts5_prefix", Docs("fts5(title, body)"),
                "SELECT rowid FROM docs WHERE docs MATCH 'sle*' ORDER BY rowid", "2"},
        SqlCase{"fts5_bm25_rank", Docs("fts5(title, body)"),
                "SELECT rowid FROM docs WHERE docs MATCH 'fox' ORDER BY bm25(docs)", "3;1"},
        SqlCase{"fts5_highlight", Docs("fts5(title, body)"),
                "SELECT highlight(docs, 1, '[', ']') FROM docs WHERE docs MATCH 'lazy'", "the [lazy] dog sleeps"},
        SqlCase{"fts5_trigram_like", Docs("fts5(title, body, tokenize='trigram')"),
                "SELECT rowid FROM docs WHERE body LIKE '%uick bro%' ORDER BY rowid", "1"},
        SqlCase{"fts4", Docs("fts4(title, body)"),
                "SELECT rowid FROM docs WHERE docs MATCH 'brown fox' ORDER BY rowid", "1;3"},
        SqlCase{"fts3", Docs("fts3(title, body)"), "SELECT rowid FROM docs WHERE body MATCH 'sleeps'", "2"},
        SqlCase{"rtree",
                "CREATE VIRTUAL TABLE boxes USING rtree(id, min_x, max_x, min_y, max_y);"
                "INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 20, 30, 20, 30), (3, 5, 25, 5, 25);",
                "SELECT id FROM boxes WHERE max_x >= 8 AND min_x <= 12 AND max_y >= 8 AND min_y <= 12 ORDER BY id",
                "1;3"},
        SqlCase{"json_extract", "",
                "SELECT json_extract('{\"a\":{\"b\":[1,2,3]}}', '$.a.b[1]'), '{\"k\":\"v\"}' ->> '$.k'", "2|v"},
        SqlCase{"json_each_group", "", "SELECT json_group_array(value * 2) FROM json_each('[1,2,3]')", "[2,4,6]"},
        SqlCase{"json_valid", "", "SELECT json_valid('{\"a\":'), json_valid('{\"a\":1}')", "0|1"}),
    [](const auto& info) { return info.param.name; });

// sqlite-vec, loaded from its shared object and registered for every new connection.
TEST(SqliteVec, AutoExtensionGivesNearestNeighbours) {
  const auto so = ResDir() / "vec0.so";
  void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using InitFn = int (*)(sqlite3*, char**, const void*);
  auto init = reinterpret_cast<InitFn>(dlsym(handle, "sqlite3_vec_init"));
  ASSERT_NE(init, nullptr) << dlerror();
  auto entry = reinterpret_cast<void (*)(void)>(init);
  ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);

  {
    Db db;
    EXPECT_EQ(db.Query("SELECT vec_version()"), "v0.1.6");
    ASSERT_EQ(db.Exec("CREATE VIRTUAL TABLE items USING vec0(embedding float[4]);"
                      "INSERT INTO items(rowid, embedding) VALUES"
                      " (1, '[1, 0, 0, 0]'), (2, '[0, 1, 0, 0]'), (3, '[0.9, 0.1, 0, 0]'), (4, '[0, 0, 0, 1]');"),
              "");
    EXPECT_EQ(db.Query("SELECT rowid, printf('%.4f', distance) FROM items"
                       " WHERE embedding MATCH '[1, 0, 0, 0]' AND k = 2 ORDER BY distance"),
              "1|0.0000;3|0.1414");
    EXPECT_EQ(db.Query("SELECT rowid FROM items WHERE embedding MATCH '[0, 0, 0.2, 1]' AND k = 1"), "4");
    // A vector of the wrong width is refused.
    EXPECT_EQ(db.Exec("INSERT INTO items(rowid, embedding) VALUES (5, '[1, 2]')").empty(), false);
  }

  ASSERT_EQ(sqlite3_cancel_auto_extension(entry), 1);
  Db plain;
  EXPECT_NE(plain.Query("SELECT vec_version()").rfind("ERROR", 0), std::string::npos);
}

}  // namespace
}  // namespace kemor::smoke
