#include "chat/service/working_space_state.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "core/experiment/experimental_center.h"
#include "ide/common/invoke_tool.h"
#include "support/test_util.h"

namespace kemor::chat::service {
namespace {

using namespace std::chrono_literals;

class WorkingSpaceStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<base::FakeClock>();
    base::SetClock(clock_);
    ResetWorkingSpaceState();
  }
  void TearDown() override {
    ResetWorkingSpaceState();
    base::SetClock(nullptr);
  }
  std::shared_ptr<base::FakeClock> clock_;
};

TEST_F(WorkingSpaceStateTest, CheckableMutexTellsHowLongItIsHeld) {
  CheckableMutex mu;
  EXPECT_FALSE(mu.IsLocked());
  EXPECT_EQ(mu.LockTime(), -1);
  ASSERT_TRUE(mu.TryLock());
  clock_->Advance(5s);
  EXPECT_TRUE(mu.IsLocked());
  EXPECT_EQ(mu.LockTime(), 5000);
  EXPECT_FALSE(mu.TryLock());
  mu.Unlock();
  mu.Unlock();
  EXPECT_FALSE(mu.IsLocked());
  EXPECT_EQ(mu.LockTime(), -1);
  EXPECT_TRUE(mu.TryLock());
  mu.Unlock();
}

TEST_F(WorkingSpaceStateTest, CheckableMutexReleasedByAnotherThread) {
  CheckableMutex mu;
  mu.Lock();
  std::thread([&] { mu.Unlock(); }).join();
  EXPECT_TRUE(mu.TryLock());
  mu.Unlock();
}

TEST_F(WorkingSpaceStateTest, TokenReleaseLeavesAnotherHoldersLock) {
  CheckableMutex mu;
  ASSERT_TRUE(mu.TryLockAs("a"));
  EXPECT_FALSE(mu.UnlockAs("b"));
  EXPECT_TRUE(mu.IsLocked());
  EXPECT_EQ(mu.Holder(), "a");
  EXPECT_TRUE(mu.UnlockAs("a"));
  EXPECT_FALSE(mu.UnlockAs("a"));
  EXPECT_FALSE(mu.IsLocked());
}

// A lock held up to its limit is refused; past it the new holder takes it over, and the former holder's
// release leaves the new holder's lock in place.
TEST_F(WorkingSpaceStateTest, LocksAreTakenOverOnlyPastTheirLimit) {
  struct Case {
    const char* name;
    std::function<OpError(const std::string& token)> acquire;
    std::function<void(const std::string& token)> release;
    std::function<bool()> locked;
    std::chrono::seconds limit;
  };
  const std::vector<Case> cases{
      {"file",
       [](const std::string& t) { return AcquireWorkingSpaceFileHold(t, "s1", "/w/a.go"); },
       [](const std::string& t) { ReleaseWorkingSpaceFileHold(t); },
       [] { return GetWorkingSpaceFileLock("/w/a.go")->IsLocked(); }, 600s},
      {"session",
       [](const std::string& t) { return AcquireSessionLock("s1", "r-" + t, t); },
       [](const std::string& t) { ReleaseSessionLock("s1", t); },
       [] { return GetSessionLock("s1")->IsLocked(); }, 120s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWorkingSpaceState();
    ASSERT_TRUE(c.acquire("A").ok());
    clock_->Advance(c.limit - 1s);
    OpError refused = c.acquire("B");
    EXPECT_EQ(refused.code, "lock_error");
    EXPECT_FALSE(refused.message.empty());
    clock_->Advance(2s);
    ASSERT_TRUE(c.acquire("B").ok());
    c.release("A");
    EXPECT_TRUE(c.locked());
    EXPECT_EQ(c.acquire("C").code, "lock_error");
    c.release("B");
    EXPECT_FALSE(c.locked());
    EXPECT_TRUE(c.acquire("C").ok());
    c.release("C");
  }
}

TEST_F(WorkingSpaceStateTest, FileLockMessagesNameThePathAndTime) {
  ASSERT_TRUE(AcquireWorkingSpaceFileHold("A", "s1", "/w/a.go").ok());
  clock_->Advance(599s);
  EXPECT_EQ(AcquireWorkingSpaceFileHold("B", "s1", "/w/a.go").message,
            "[CreateWorkingSpaceFile] File lock acquisition failed, filePath=/w/a.go, lockTime=599000ms");
  EXPECT_EQ(AcquireSessionLock("s1", "r1", "t").message, "");
  EXPECT_EQ(AcquireSessionLock("s1", "r2", "u").message, "CreateSnapshot for ChatRecordId[r2] failed: Session [s1] Lock");
  // Other paths are not held up.
  EXPECT_TRUE(AcquireWorkingSpaceFileHold("C", "s1", "/w/b.go").ok());
}

// The hold is released by what the item took, not by the mode at release time.
TEST_F(WorkingSpaceStateTest, ReleaseFollowsWhatTheItemTook) {
  ASSERT_TRUE(AcquireWorkingSpaceFileHold("A", "s1", "/w/a.go").ok());
  SetFileParallelMode(1);
  ReleaseWorkingSpaceFileHold("A");
  EXPECT_FALSE(GetWorkingSpaceFileLock("/w/a.go")->IsLocked());

  ASSERT_TRUE(AcquireWorkingSpaceFileHold("Q", "s1", "/w/a.go").ok());
  SetFileParallelMode(0);
  ReleaseWorkingSpaceFileHold("Q");
  SetFileParallelMode(1);
  // The queue was reset by the release: the next task runs at once.
  EXPECT_TRUE(AcquireWorkingSpaceFileHold("R", "s1", "/w/a.go").ok());
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  ReleaseWorkingSpaceFileHold("R");
  ReleaseWorkingSpaceFileHold("unknown");
}

TEST_F(WorkingSpaceStateTest, QueueLetsTasksRunInTurn) {
  TaskQueue q;
  ASSERT_TRUE(q.AddTask("A", "s"));
  auto b = std::async(std::launch::async, [&] { return q.AddTask("B", "s"); });
  ASSERT_TRUE(clock_->WaitForTimers(1));
  EXPECT_EQ(b.wait_for(0s), std::future_status::timeout);
  q.ReleaseTask("A");
  EXPECT_TRUE(b.get());
  q.ReleaseTask("B");
  EXPECT_TRUE(q.AddTask("C", "s"));
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  q.ReleaseTask("unknown");
  q.ReleaseTask("C");
  q.ReleaseTask("C");
}

TEST_F(WorkingSpaceStateTest, QueueGivesUpOnATaskThatIsNeverReleased) {
  TaskQueue q;
  ASSERT_TRUE(q.AddTask("A", "s"));
  auto b = std::async(std::launch::async, [&] { return q.AddTask("B", "s"); });
  ASSERT_TRUE(clock_->WaitForTimers(1));
  clock_->Advance(299s);
  EXPECT_EQ(b.wait_for(0s), std::future_status::timeout);
  clock_->Advance(1s);
  EXPECT_FALSE(b.get());
  // B's slot already holds a value, so C does not wait for B.
  EXPECT_TRUE(q.AddTask("C", "s"));
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  q.ReleaseTask("A");  // changes nothing: D still waits for C
  auto d = std::async(std::launch::async, [&] { return q.AddTask("D", "s"); });
  ASSERT_TRUE(clock_->WaitForTimers(1));
  EXPECT_EQ(d.wait_for(0s), std::future_status::timeout);
  q.ReleaseTask("C");
  EXPECT_TRUE(d.get());
  q.ReleaseTask("D");
}

TEST_F(WorkingSpaceStateTest, QueueHoldWaitsForTheItemBefore) {
  SetFileParallelMode(1);
  ASSERT_TRUE(AcquireWorkingSpaceFileHold("A", "s", "/w/a.go").ok());
  auto b = std::async(std::launch::async, [&] { return AcquireWorkingSpaceFileHold("B", "s", "/w/a.go"); });
  ASSERT_TRUE(clock_->WaitForTimers(1));
  ReleaseWorkingSpaceFileHold("A");
  EXPECT_TRUE(b.get().ok());
  // A timed-out waiter reports the lock error.
  auto c = std::async(std::launch::async, [&] { return AcquireWorkingSpaceFileHold("C", "s", "/w/a.go"); });
  ASSERT_TRUE(clock_->WaitForTimers(1));
  clock_->Advance(300s);
  EXPECT_EQ(c.get().code, "lock_error");
  // C gave its slot back; being the newest it reset the queue, so the next item starts at once.
  EXPECT_TRUE(AcquireWorkingSpaceFileHold("D", "s", "/w/a.go").ok());
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  ReleaseWorkingSpaceFileHold("D");
}

TEST_F(WorkingSpaceStateTest, MapsKeyedBySession) {
  SetCurrentSessionStatus("p1", "s1", 2);
  SetCurrentSessionStatus("p1", "s2", 1);
  SetCurrentSessionStatus("p2", "s3", 2);
  auto active = GetAllActiveSessions();
  std::sort(active.begin(), active.end());
  EXPECT_EQ(active, (std::vector<std::string>{"s1", "s3"}));
  EXPECT_FALSE(GetCurrentSessionStatus("p3", "s1").second);
  DelCurrentSessionStatus("p3", "s1");
  DelCurrentSessionStatus("p1", "s1");
  EXPECT_FALSE(GetCurrentSessionStatus("p1", "s1").second);

  SetWorkingSpaceFileVersion("s1", "/a", 3);
  EXPECT_EQ(GetWorkingSpaceFileVersion("s1", "/a"), std::make_pair(3, true));
  InitWorkingSpaceFileVersionMap("s1");
  EXPECT_EQ(GetWorkingSpaceFileVersion("s1", "/a"), std::make_pair(0, false));
  EXPECT_EQ(GetWorkingSpaceFileVersion("nobody", "/a"), std::make_pair(0, false));

  SetFileMessageAndCode("f1", "msg", "code");
  EXPECT_EQ(GetFileMessage("f1"), "msg");
  EXPECT_EQ(GetFileMessageCode("f1"), "code");
  CleanFileMessage("f1");
  EXPECT_EQ(GetFileMessage("f1"), "");
  EXPECT_EQ(GetFileMessageCode("f1"), "");
}

TEST_F(WorkingSpaceStateTest, ModesDrawnFromFlags) {
  struct Case {
    std::string rate;
    int mode;
  };
  for (const auto& c : {Case{"100", 1}, Case{"0", 0}}) {
    core::experiment::ExperimentalCenter flags;
    flags.UpdateAll({{"client.edit.file.parallel.queue.rate", c.rate}});
    for (int i = 0; i < 20; ++i) {
      SetFileParallelMode(1 - c.mode);
      ApplyWorkingSpaceFlags(flags);
      ASSERT_EQ(FileParallelMode(), c.mode) << "rate " << c.rate;
    }
  }
  core::experiment::ExperimentalCenter flags;
  flags.UpdateAll({{"client.tool.search.replace.mode.2.rate", "100"}});
  ApplyWorkingSpaceFlags(flags);
  EXPECT_EQ(SearchReplaceMode(), 2);
  flags.UpdateAll({{"client.tool.search.replace.mode.1.rate", "0"}});
  ApplyWorkingSpaceFlags(flags);
  EXPECT_EQ(SearchReplaceMode(), 2);  // no draw hit: the mode stays
}

TEST_F(WorkingSpaceStateTest, FileEditErrorEventCarriesFileStatistics) {
  kemor::testing::TempDir dir("wsstate");
  const std::string file = dir.Write("main.go", "a\nbb\nccc\n");
  auto data = FileEditErrorEventData("s", "r", file, "INIT", "agent", "lock_error", "create_file");
  EXPECT_EQ(data["result"], "false");
  EXPECT_EQ(data["file_type"], "go");
  EXPECT_EQ(data["file_lines"], "3");
  EXPECT_EQ(data["file_length"], "9");
  EXPECT_EQ(data["file_tokens"], "3");
  EXPECT_EQ(data["is_write"], "true");
  EXPECT_EQ(data["error_code"], "lock_error");

  auto missing = FileEditErrorEventData("s", "r", "a/b", "INIT", "agent", "e", "create_file");
  EXPECT_EQ(missing["file_type"], "");
  EXPECT_EQ(missing["file_tokens"], "1");
  EXPECT_EQ(missing["file_lines"], "0");
  EXPECT_EQ(missing.count("is_write"), 0u);
  auto dotEnd = FileEditErrorEventData("s", "r", "x.", "INIT", "agent", "e", "edit_file");
  EXPECT_EQ(dotEnd["file_type"], "");
}

TEST_F(WorkingSpaceStateTest, SaveFileAnswers) {
  using Resp = ide::common::ToolInvokeResponse;
  auto resp = [](bool success, definition::JsonMap result, std::string msg = "") {
    Resp r;
    r.success = success;
    r.result = std::move(result);
    r.errorMessage = std::move(msg);
    return base::Result<Resp>(r);
  };
  struct Case {
    const char* name;
    base::Result<Resp> answer;
    std::optional<bool> saved;  // none: an error
    std::string error;
  };
  const std::vector<Case> cases{
      {"saved", resp(true, {{"saved", true}}), true, ""},
      {"not saved", resp(true, {{"saved", false}}), false, ""},
      {"no flag", resp(true, {}), std::nullopt, "saveFile failed"},
      {"flag not boolean", resp(true, {{"saved", "yes"}}), std::nullopt, "saveFile failed"},
      {"editor failure", resp(false, {}, "denied"), std::nullopt, "denied"},
      {"empty failure", resp(false, {}), std::nullopt, "response is nil"},
      {"call failed", base::Fail("connection closed"), std::nullopt, "connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadSaveFileAnswer(c.answer);
    if (c.saved) {
      ASSERT_TRUE(r) << r.error().String();
      EXPECT_EQ(*r, *c.saved);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().String(), c.error);
    }
  }
}

}  // namespace
}  // namespace kemor::chat::service
