#pragma once
// A temporary home with an open chat database, and raw access to the file beside the pool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::storage::database::dbtest {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KEMOR_HOME", home_.c_str(), 1);
    db_path_ = (fs::path(home_) / "cache" / "db" / "local.db").string();
  }
  void TearDown() override {
    Close();
    unsetenv("KEMOR_HOME");
  }

  // Runs `sql` on a separate connection and returns the first column of every row as text.
  std::vector<std::string> Raw(const std::string& sql, const std::string& path = "") {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    sqlite3_open((path.empty() ? db_path_ : path).c_str(), &db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
      sqlite3_close(db);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  void RawExec(const std::string& sql, const std::string& path = "") {
    sqlite3* db = nullptr;
    sqlite3_open((path.empty() ? db_path_ : path).c_str(), &db);
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) ADD_FAILURE() << err << " in " << sql;
    sqlite3_free(err);
    sqlite3_close(db);
  }
  std::vector<std::string> Columns(const std::string& table) {
    return Raw("SELECT name FROM pragma_table_info('" + table + "')");
  }

  kemor::testing::TempDir tmp_{"kdb"};
  std::string home_ = tmp_.Path().string();
  std::string db_path_;
};

// Same, with the database opened for every test.
class OpenDb : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    auto s = InitDatabase();
    ASSERT_TRUE(s) << s.error().String();
  }
};

}  // namespace kemor::storage::database::dbtest
