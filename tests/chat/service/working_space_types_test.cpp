#include "chat/service/working_space_types.h"

#include <gtest/gtest.h>

namespace kemor::chat::service {
namespace {

TEST(WorkingSpaceTypes, StatusGroups) {
  struct Case {
    std::string_view status;
    bool finished, failed, canApply;
  };
  const Case cases[] = {
      {"ACCEPTED", true, false, false},         {"PARTIALLY_ACCEPTED", true, false, false},
      {"REJECTED", true, false, false},         {"GENERATING", false, false, true},
      {"PENDING", false, false, true},          {"APPLYING_CANCELLED", false, true, true},
      {"APPLYING_FAILED", false, true, true},   {"GENERATING_CANCELLED", false, true, false},
      {"GENERATING_FAILED", false, true, false}, {"APPLIED", false, false, false},
      {"DELETING_FAILED", false, false, false}, {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(IsFinishStatus(c.status), c.finished);
    EXPECT_EQ(IsFailedStatus(c.status), c.failed);
    EXPECT_EQ(CanApplyStatus(c.status), c.canApply);
  }
}

TEST(WorkingSpaceTypes, OperationRules) {
  struct Case {
    std::string_view op;
    int save;
    bool record, snapshot, file;
  };
  const Case cases[] = {
      {"ACCEPT_ALL", 2, true, true, false},       {"REJECT_ALL", 1, true, true, false},
      {"APPLY_ALL", 2, false, false, false},      {"CANCEL", 1, false, true, true},
      {"SWITCH", 2, true, true, false},           {"UPDATE_CHAT_RECORD", 0, false, true, false},
      {"ACCEPT", 2, true, true, true},            {"REJECT", 1, true, false, true},
      {"APPLY", 2, false, true, true},            {"LOAD", 0, false, false, false},
      {"COMPLETE_APPLY", 2, false, false, true},  {"SYNC", 2, false, true, true},
      {"ACTIVATE", 0, true, true, false},         {"COMPLETE_APPLIED", 0, false, false, true},
      {"START_APPLIED", 0, false, false, true},   {"accept", -1, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(OperateSaveType(c.op), c.save);
    EXPECT_EQ(NeedRecordOpType(c.op), c.record);
    EXPECT_EQ(IsSnapshotOpType(c.op), c.snapshot);
    EXPECT_EQ(IsWorkingSpaceFileOpType(c.op), c.file);
  }
  EXPECT_TRUE(IsUserCancelReason("cancel_by_accept"));
  EXPECT_FALSE(IsUserCancelReason("timeout"));
  EXPECT_TRUE(IsFailedStatusIdeSeries("Kemor IDE"));
  EXPECT_FALSE(IsFailedStatusIdeSeries("VSCode"));
  EXPECT_EQ(TagEmptyFile.size(), 22u);
  EXPECT_EQ(TagContentUseWorkingSpaceLocal.size(), 43u);
}

}  // namespace
}  // namespace kemor::chat::service
