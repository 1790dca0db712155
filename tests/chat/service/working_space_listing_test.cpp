#include <gtest/gtest.h>

#include "chat/service/working_space_fixture.h"
#include "util/file_io.h"

namespace kemor::chat::service {
namespace {

class WorkingSpaceListingTest : public testing::WorkingSpaceFixture {
 protected:
  // S0 holds the initial version of a.go, S1 inherits it, S2 (current) holds version 1.
  void SetUp() override {
    WorkingSpaceFixture::SetUp();
    SetFileParallelMode(2);
    AddSnapshot("S0", "s", "", "INIT", 1000);
    AddSnapshot("S1", "s", "r1", "INIT", 2000);
    SetCurrentSnapshot("s", AddSnapshot("S2", "s", "r2", "INIT", 3000));
    path_ = tmp_.Write("a.go", "v0\r\n");
    first_ = *svc_->CreateWorkingSpaceFile(ctx_, "s", path_, "go", "MODIFIED", "GENERATING", "", "");
  }
  std::vector<std::string> Versions(const std::string& snapshotId, bool containInit, bool filterDuplicate) {
    std::vector<std::string> out;
    auto files = svc_->ListWorkingSpaceFilesBySnapshot(ctx_, snapshotId, containInit, filterDuplicate);
    EXPECT_TRUE(files);
    for (const auto& f : *files) out.push_back(f.version);
    return out;
  }
  std::string path_, first_;
};

TEST_F(WorkingSpaceListingTest, InitialVersionsShowOnlyWhereTheStatusAsks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Versions("S1", false, true), V{});
  EXPECT_EQ(Versions("S1", true, true), V{"0"});
  SetStatus("S1", "OUTDATED");
  EXPECT_EQ(Versions("S1", false, true), V{"0"});
  SetStatus("S1", "ACTIVE_INIT");
  EXPECT_EQ(Versions("S1", false, true), V{"0"});
  EXPECT_FALSE(svc_->ListWorkingSpaceFilesBySnapshot(ctx_, "nope", true, true));
}

TEST_F(WorkingSpaceListingTest, DuplicatesKeepTheNewestAndListOldestFirst) {
  Applied(first_, "v1");
  // Creation times are milliseconds: let the second version be strictly newer.
  while (base::UnixMillis(base::Now()) <= Item(first_).gmtCreate) {
  }
  std::string second = *svc_->CreateWorkingSpaceFile(ctx_, "s", path_, "go", "MODIFIED", "GENERATING", "", "");
  EXPECT_EQ(Versions("S2", false, true), std::vector<std::string>{"2"});
  EXPECT_EQ(Versions("S2", false, false), (std::vector<std::string>{"1", "2"}));
  auto files = svc_->ListWorkingSpaceFilesBySnapshot(ctx_, "S2", false, true);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().id, second);
}

TEST_F(WorkingSpaceListingTest, ViewsCarryContentsOfFinishedOwnVersionsOnly) {
  auto generating = svc_->ListWorkingSpaceFileVOsBySnapshot(ctx_, "S2", false, true, true);
  ASSERT_TRUE(generating);
  ASSERT_EQ(generating->size(), 1u);
  EXPECT_EQ((*generating)[0].afterContent, "");
  EXPECT_EQ((*generating)[0].snapshotId, "S2");

  Applied(first_, "v1\r\n");
  SetWorkingSpaceFileVersion("s", path_, 1);
  SetFileMessageAndCode(first_, "msg", "code");
  auto applied = svc_->ListWorkingSpaceFileVOsBySnapshot(ctx_, "S2", false, true, true);
  ASSERT_EQ(applied->size(), 1u);
  EXPECT_EQ((*applied)[0].afterContent, "v1\r\n");
  EXPECT_EQ((*applied)[0].beforeContent, "v0\r\n");
  EXPECT_EQ((*applied)[0].versionCount, "1");
  EXPECT_EQ((*applied)[0].message, "msg");
  EXPECT_EQ((*applied)[0].messageCode, "code");

  // S1 shows the initial version only by inheritance: views with content leave it out.
  EXPECT_EQ(svc_->ListWorkingSpaceFileVOsBySnapshot(ctx_, "S1", true, true, true)->size(), 0u);
  auto inherited = svc_->ListWorkingSpaceFileVOsBySnapshot(ctx_, "S1", true, true, false);
  ASSERT_EQ(inherited->size(), 1u);
  EXPECT_EQ((*inherited)[0].snapshotId, "S1");
}

TEST_F(WorkingSpaceListingTest, SnapshotOfAChatRecordIsTheFirstAtOrAfterIt) {
  for (int i = 1; i <= 4; ++i) AddRecord("h", "r" + std::to_string(i), 1000 * i);
  AddSnapshot("H0", "h", "", "INIT", 500);
  AddSnapshot("H1", "h", "r1", "INIT", 1500);
  AddSnapshot("H3", "h", "r3", "INIT", 3500);
  struct Case {
    std::string record;
    bool last;
    std::string snapshot, error;
  };
  const std::vector<Case> cases{
      {"r1", false, "H1", ""},
      {"r2", false, "H3", ""},
      {"r3", false, "H3", ""},
      {"r4", false, "", "can't not found the snapshot by chatRecordId: r4"},
      {"r2", true, "H1", ""},
      {"r1", true, "H0", ""},
      {"", false, "H0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record + (c.last ? " last" : ""));
    auto got = svc_->getSnapshotByChatRecord(ctx_, "h", c.record, c.last);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().String();
      EXPECT_EQ(got->snapshot.id, c.snapshot);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().String(), c.error);
    }
  }
  auto views = svc_->ListWorkingSpaceFileVOsByChatRecord(ctx_, "h", "r4", false);
  ASSERT_FALSE(views);
  EXPECT_EQ(views.error().String(), "can't not found the snapshot by chatRecordId: r4");
}

}  // namespace
}  // namespace kemor::chat::service
