#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "base/wait_group.h"
#include "chat/provider/working_space_file_provider.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "definition/records.h"
#include "encrypt/encrypt.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
#include "support/test_util.h"
#include "util/file_io.h"

namespace kemor::chat::service {
namespace {

namespace fs = std::filesystem;
using definition::WorkingSpaceFile;

TEST(WorkingSpaceFileStore, KeysStayInsideTheFolder) {
  provider::LocalFileWorkingSpaceFileProvider store("/c");
  struct Case {
    std::string id, fileId, key;
  };
  const std::vector<Case> cases{
      {"i1", "/p/src/a.go", "/c/workingSpace/i1__a.go"},
      {"i1", "C:\\p\\b.txt", "/c/workingSpace/i1__b.txt"},
      {"i1", "c", "/c/workingSpace/i1__c"},
      {"i1", "/p/dir/", "/c/workingSpace/i1__"},
      {"op-1_A", "/p/x", "/c/workingSpace/op-1_A__x"},
      {"../../etc/passwd", "/p/x", "/c/workingSpace/" + definition::GetFileId("../../etc/passwd") + "__x"},
      {"a/b", "/p/x", "/c/workingSpace/" + definition::GetFileId("a/b") + "__x"},
      {"", "/p/x", "/c/workingSpace/" + definition::GetFileId("") + "__x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.GenerateKey(c.id, c.fileId), c.key) << c.id << " " << c.fileId;
  }
}

TEST(WorkingSpaceFileStore, EmptyFilesAndMissingFilesDiffer) {
  kemor::testing::TempDir dir("wsstore");
  provider::LocalFileWorkingSpaceFileProvider store(dir.Path().string());
  const std::string key = store.GenerateKey("i1", "/p/a.go");
  auto missing = store.Get("i1", key);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "");
  ASSERT_TRUE(store.Update("i1", key, "TAVISH_TAG::EMPTY_FILE"));
  EXPECT_EQ(kemor::testing::ReadFile(key), "");
  EXPECT_EQ(*store.Get("i1", key), "TAVISH_TAG::EMPTY_FILE");
  ASSERT_TRUE(store.Update("i1", key, "a\r\nb"));
  EXPECT_EQ(*store.Get("i1", key), "a\r\nb");
  ASSERT_TRUE(store.Delete("i1", key));
  EXPECT_FALSE(fs::exists(key));
  EXPECT_FALSE(store.Delete("i1", key));
}

class WorkingSpaceContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::database::InitDatabaseWithPath((tmp_.Path() / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    store_ = std::make_shared<provider::LocalFileWorkingSpaceFileProvider>((tmp_.Path() / "cache").string());
    svc_ = std::make_shared<ChatWorkingSpaceServiceManager>(storage::database::ChatSnapshotTemplate(),
                                                           storage::database::ChatWorkingSpaceFileTemplate(),
                                                           storage::database::ChatWorkingSpaceFileReferenceTemplate(),
                                                           store_);
    ResetWorkingSpaceState();
  }
  void TearDown() override {
    ResetWorkingSpaceState();
    storage::database::Close();
  }

  // A record stored with its content (none when content is null).
  WorkingSpaceFile Put(const std::string& id, const std::string& localId, const std::string& version,
                       std::string_view status, const char* content, std::string extra = "{}") {
    WorkingSpaceFile f;
    f.id = id;
    f.sessionId = "s1";
    f.snapshotId = "snap";
    f.fileId = disk_;
    f.contentType = "FULL";
    f.type = "LOCAL_FILE";
    f.key = store_->GenerateKey(id, disk_);
    f.status = std::string(status);
    f.mode = "MODIFIED";
    f.version = version;
    f.localId = localId;
    f.extra = std::move(extra);
    f.gmtCreate = ++at_;
    EXPECT_TRUE(storage::database::ChatWorkingSpaceFileTemplate()->InsertWorkingSpaceFile(f));
    if (content) EXPECT_TRUE(store_->Update(id, f.key, content));
    return f;
  }
  WorkingSpaceFile Reread(const std::string& id) {
    return *storage::database::ChatWorkingSpaceFileTemplate()->GetWorkingSpaceFile(id);
  }

  kemor::testing::TempDir tmp_{"wscontent"};
  std::string disk_ = (tmp_.Path() / "w" / "a.go").string();
  std::shared_ptr<provider::LocalFileWorkingSpaceFileProvider> store_;
  std::shared_ptr<ChatWorkingSpaceServiceManager> svc_;
  base::Context ctx_;
  int64_t at_ = 1000;
};

TEST_F(WorkingSpaceContentTest, SavingTakesTheDiskTextWhereItMust) {
  ASSERT_TRUE(::kemor::util::NewFile(disk_, "on disk\n"));
  auto local = Put("L1", "", "1", "ACCEPTED", nullptr);
  auto saved = svc_->saveSingleWorkingSpaceFileContent(ctx_, local, "given");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "on disk\n");
  EXPECT_EQ(*store_->Get(local.id, local.key), "on disk\n");

  auto item = Put("I1", "L1", "1", "GENERATING", nullptr);
  EXPECT_EQ(svc_->saveWorkingSpaceFileContent(ctx_, local, "x", false).error().String(), "only support workingSpaceFile");
  ASSERT_TRUE(svc_->saveWorkingSpaceFileContent(ctx_, item, "editor text", false));
  EXPECT_EQ(*store_->Get(item.id, item.key), "editor text");
  ASSERT_TRUE(svc_->saveWorkingSpaceFileContent(ctx_, item, "", false));
  EXPECT_EQ(*store_->Get(item.id, item.key), "on disk\n");

  ASSERT_TRUE(::kemor::util::NewFile(disk_, ""));
  EXPECT_EQ(*svc_->saveSingleWorkingSpaceFileContent(ctx_, local, ""), "TAVISH_TAG::EMPTY_FILE");
  EXPECT_EQ(kemor::testing::ReadFile(local.key), "");

  fs::remove(disk_);
  auto gone = Put("L2", "", "2", "ACCEPTED", nullptr);
  EXPECT_EQ(*svc_->saveSingleWorkingSpaceFileContent(ctx_, gone, "given"), "");
  EXPECT_FALSE(fs::exists(gone.key));
}

TEST_F(WorkingSpaceContentTest, FullContentFollowsTheRecordsState) {
  auto local = Put("L1", "", "0", "ACCEPTED", "local text");
  auto initial = Put("I0", "L1", "0", "ACCEPTED", "TAVISH_TAG::CONTENT_USE_WORKING_SPACE_LOCAL",
                     R"({"TAVISH_TAG::CONTENT_USE_WORKING_SPACE_LOCAL":true})");
  EXPECT_EQ(*svc_->getFullContent(ctx_, initial), "local text");

  auto deleted = Put("I1", "L1", "1", "DELETED", "still stored");
  EXPECT_EQ(*svc_->getFullContent(ctx_, deleted), "");

  auto generating = Put("I2", "L1", "2", "GENERATING", "stored");
  SetWorkingSpaceFileIng("I2", "GENERATING");
  EXPECT_EQ(svc_->getFullContent(ctx_, generating).error().String(), "workingSpaceFile generating content not found");
  SetWorkingSpaceFileGeneratingContent("I2", {"streamed"});
  EXPECT_EQ(*svc_->getFullContent(ctx_, generating), "streamed");
  DelWorkingSpaceFileIng("I2");
  EXPECT_EQ(*svc_->getFullContent(ctx_, generating), "stored");

  auto applying = Put("I3", "L1", "3", "APPLYING", "stored");
  SetWorkingSpaceFileIng("I3", "APPLYING");
  EXPECT_EQ(svc_->getFullContent(ctx_, applying).error().String(), "workingSpaceFile applying content not found");
  definition::ApplyStreamContent a;
  a.AppliedContent = "applied";
  SetWorkingSpaceFileApplyingContent("I3", a);
  EXPECT_EQ(*svc_->getFullContent(ctx_, applying), "applied");

  auto empty = Put("I4", "L1", "4", "APPLIED", "TAVISH_TAG::EMPTY_FILE");
  EXPECT_EQ(*svc_->getFullContentWithEmptyFile(ctx_, empty), "TAVISH_TAG::EMPTY_FILE");
  EXPECT_EQ(*svc_->getFullContent(ctx_, empty), "");

  EXPECT_EQ(svc_->getFullContent(ctx_, WorkingSpaceFile{}).error().String(), "workingSpaceFile contentType not full");

  definition::WorkingSpaceFileGetContentParams byVersion;
  byVersion.sessionId = "s1";
  byVersion.fileId = disk_;
  byVersion.version = "4";
  EXPECT_EQ(*svc_->GetFullContent(ctx_, byVersion), "");
  byVersion.version = "9";
  EXPECT_EQ(svc_->GetFullContent(ctx_, byVersion).error().String(), "workingSpaceFile not found");
  (void)local;
}

TEST_F(WorkingSpaceContentTest, LastStableContentIsTheNewestEarlierFinishedVersion) {
  Put("L0", "", "0", "ACCEPTED", "local 0");
  Put("L1", "", "1", "ACCEPTED", "local 1");
  Put("I0", "L0", "0", "ACCEPTED", "v0");
  Put("I1", "L1", "1", "REJECTED", "v1 restored");
  Put("I2", "L1", "2", "APPLIED", "v2");
  Put("I3", "L1", "3", "GENERATING", "v3");
  struct Case {
    std::string version;
    bool stable;
    bool local;
    std::string content, target, record;
  };
  const std::vector<Case> cases{
      {"2", true, false, "v1 restored", "1", "I2"},
      {"2", false, false, "v1 restored", "1", "I2"},
      {"3", true, false, "v1 restored", "1", "I3"},
      {"3", false, false, "v2", "2", "I3"},
      {"9", true, false, "v1 restored", "1", ""},
      {"2", true, true, "local 1", "1", "I2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + (c.stable ? " stable" : " last") + (c.local ? " local" : ""));
    auto r = svc_->getLastStableContent(ctx_, "s1", disk_, c.version, c.stable, c.local);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(r->content, c.content);
    EXPECT_EQ(r->version, c.target);
    EXPECT_EQ(r->record.id, c.record);
  }
  auto none = svc_->getLastStableContent(ctx_, "s1", disk_, "0", true, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "workingSpaceFile contentType not full");
  EXPECT_FALSE(svc_->getLastStableContent(ctx_, "s1", disk_, "0", true, true));

  definition::WorkingSpaceFileGetContentParams byId;
  byId.ItemId = "I3";
  auto viaId = svc_->GetLastStableContent(ctx_, byId);
  ASSERT_TRUE(viaId);
  EXPECT_EQ(viaId->content, "v1 restored");
  EXPECT_EQ(viaId->version, "1");
}

TEST_F(WorkingSpaceContentTest, DiffCountsOfAnAppliedVersion) {
  Put("L0", "", "0", "ACCEPTED", "x");
  Put("I0", "L0", "0", "ACCEPTED", "a\r\nb\r\n");
  auto generating = Put("I1", "L0", "1", "GENERATING", "a\r\n");
  auto none = svc_->updateWorkingSpaceFileDiffInfo(ctx_, generating, "a\nb\nc\n");
  EXPECT_EQ(none.diffInfo.add, 0);
  EXPECT_FALSE(none.err);
  EXPECT_EQ(Reread("I1").extra, "{}");

  auto applied = Put("I2", "L0", "2", "APPLIED", nullptr, R"({"baseMd5":"m"})");
  auto d = svc_->updateWorkingSpaceFileDiffInfo(ctx_, applied, "a\nb\nc\n");
  ASSERT_FALSE(d.err) << d.err->String();
  EXPECT_EQ(d.diffInfo.add, 1);
  EXPECT_EQ(d.diffInfo.del, 0);
  EXPECT_EQ(d.diffInfo.sourceMd5, encrypt::Md5EncodeBytes("a\r\nb\r\n"));
  EXPECT_EQ(d.diffInfo.targetMd5, encrypt::Md5EncodeBytes("a\r\nb\r\nc\r\n"));
  // Against the previous version, I1.
  EXPECT_EQ(d.lastDiffInfo.add, 2);
  EXPECT_EQ(d.lastDiffInfo.sourceMd5, encrypt::Md5EncodeBytes("a\r\n"));
  auto extra = definition::Json::parse(Reread("I2").extra);
  EXPECT_EQ(extra["baseMd5"], "m");
  EXPECT_EQ(extra["diffInfo"]["add"], 1);
  EXPECT_EQ(extra["lastDiffInfo"]["add"], 2);

  // A text that already has a CR LF is measured as it is.
  auto mixed = svc_->updateWorkingSpaceFileDiffInfo(ctx_, applied, "a\r\nb\nc\n");
  EXPECT_EQ(mixed.diffInfo.targetMd5, encrypt::Md5EncodeBytes("a\r\nb\nc\n"));

  definition::WorkingSpaceFileGetContentParams p;
  p.ItemId = "I2";
  EXPECT_EQ(*svc_->GetBaseMd5(ctx_, p), "m");
  p.ItemId = "I1";
  EXPECT_EQ(svc_->GetBaseMd5(ctx_, p).error().String(), "baseMd5 not found");
  p.ItemId = "nope";
  EXPECT_EQ(svc_->GetBaseMd5(ctx_, p).error().String(), "workingSpaceFile not found");
}

TEST_F(WorkingSpaceContentTest, LoadingWritesOrRemovesTheFile) {
  Put("L0", "", "0", "ACCEPTED", "x");
  struct Case {
    const char* name;
    std::string status, mode;
    const char* stored;
    std::optional<std::string> disk;  // none: removed
  };
  const std::vector<Case> cases{
      {"content", "APPLIED", "MODIFIED", "new\r\ntext", "new\r\ntext"},
      {"empty file", "ACCEPTED", "MODIFIED", "TAVISH_TAG::EMPTY_FILE", ""},
      {"nothing stored", "ACCEPTED", "MODIFIED", nullptr, std::nullopt},
      {"accepted deletion", "ACCEPTED", "DELETE", "text", std::nullopt},
      {"deleted", "DELETED", "DELETE", "text", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(::kemor::util::NewFile(disk_, "before"));
    ++n;
    auto f = Put("I" + std::to_string(n), "L0", std::to_string(n), c.status, c.stored);
    f.mode = c.mode;
    base::WaitGroup wg;
    wg.Add(1);
    EXPECT_TRUE(svc_->loadWorkingSpaceFile(ctx_, f, &wg).ok());
    wg.Wait();
    if (c.disk) {
      EXPECT_EQ(kemor::testing::ReadFile(disk_), *c.disk);
    } else {
      EXPECT_FALSE(fs::exists(disk_));
    }
  }
  // A path that cannot be written.
  auto blocked = Put("I9", "L0", "9", "APPLIED", "text");
  blocked.fileId = (tmp_.Path() / "w" / "a.go" / "under-a-file").string();
  ASSERT_TRUE(::kemor::util::NewFile(disk_, "file"));
  EXPECT_EQ(svc_->loadWorkingSpaceFile(ctx_, blocked, nullptr).code, "unknown_error");
}

TEST_F(WorkingSpaceContentTest, FileContentForTheEditorIsUnchanged) {
  ASSERT_TRUE(::kemor::util::NewFile(disk_, std::string("\xEF\xBB\xBFhi\r\n")));
  EXPECT_EQ(*GetFileContent(disk_), "\xEF\xBB\xBFhi\r\n");
  EXPECT_FALSE(GetFileContent(disk_ + ".missing"));
}

}  // namespace
}  // namespace kemor::chat::service
