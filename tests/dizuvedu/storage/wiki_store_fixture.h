#pragma once
// A fresh main database with the wiki and knowledge tables and the global wiki store over it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "dizuvedu/storage/state_notify.h"
#include "dizuvedu/storage/storage_service.h"
#include "knowledge/entities.h"
#include "storage/database/database.h"
#include "storage/sqlite/sqlite.h"
#include "support/test_util.h"

namespace kemor::dizuvedu::storage::testing {

class WikiStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.Path() / "db");
    auto opened = kemor::storage::database::InitDatabaseWithPath((home_.Path() / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    auto s = NewStorageWikiService(kemor::storage::database::DataSource());
    ASSERT_TRUE(s) << s.error().String();
    store_ = *s;
    ASSERT_TRUE(knowledge::InitializeKnowledgeExtension(base::Background(), store_->GetDB()));
    SetGlobalStorageService(store_);
  }
  void TearDown() override {
    SetStateChangeListener(nullptr);
    SetGlobalStorageService(nullptr);
    kemor::storage::database::Close();
  }
  kemor::storage::sqlite::Pool& db() { return *store_->GetDB(); }
  // The first column of the first row as text; "<none>" without a row.
  std::string Scalar(const std::string& sql, const kemor::storage::sqlite::Args& args = {}) {
    std::string out = "<none>";
    auto st = db().Query(sql, args, [&](const kemor::storage::sqlite::Stmt& s) {
      if (out == "<none>") out = s.IsNull(0) ? "<null>" : s.Text(0);
      return base::Ok();
    });
    EXPECT_TRUE(st) << sql;
    return out;
  }
  int64_t Count(const std::string& sql, const kemor::storage::sqlite::Args& args = {}) {
    auto n = db().QueryInt(sql, args);
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }
  static definition::AgentWikiRepo Repo(std::string id, std::string key, std::string status = "pending") {
    definition::AgentWikiRepo r;
    r.id = std::move(id);
    r.workspace_path = std::move(key);
    r.name = "repo-" + r.id;
    r.progress_status = std::move(status);
    return r;
  }
  static definition::AgentWikiCatalog Catalog(std::string id, std::string repo, std::string parent, int64_t order,
                                              int64_t layer = 0, std::string status = "pending") {
    definition::AgentWikiCatalog c;
    c.id = std::move(id);
    c.repo_id = std::move(repo);
    c.name = "name-" + c.id;
    c.parent_id = std::move(parent);
    c.order = order;
    c.layer_level = layer;
    c.progress_status = std::move(status);
    return c;
  }

  kemor::testing::TempDir home_{"kwikistore"};
  std::shared_ptr<TavishWikiStorageService> store_;
};

}  // namespace kemor::dizuvedu::storage::testing
