// Opening another connection to a file keeps the locks this process's connections hold on it, so
// another process still sees them.
#include <gtest/gtest.h>

#include "base/process.h"
#include "storage/sqlite/sqlite.h"
#include "support/test_util.h"

namespace kemor::storage::sqlite {
namespace {

// The sqlite3 tool's write from another process, without waiting for locks.
base::Result<base::ProcessResult> WriteFromAnotherProcess(const std::string& path) {
  base::ProcessOptions o;
  o.argv = {"sqlite3", path, "PRAGMA busy_timeout=0; INSERT INTO t VALUES (2);"};
  return base::RunProcess(base::Background(), o);
}

TEST(ConnLocks, AnotherOpenKeepsTheWriteLockOfATransaction) {
  kemor::testing::TempDir dir{"klock"};
  const std::string path = dir.File("locks.db");
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(path);
    auto writer = Conn::Open(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->ExecScript(std::string("PRAGMA journal_mode=") + mode + "; CREATE TABLE t (v INTEGER);"));
    ASSERT_TRUE((*writer)->ExecScript("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
    auto other = Conn::Open(path);  // a second connection in this process, e.g. a pool growing
    ASSERT_TRUE(other);
    auto r = WriteFromAnotherProcess(path);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_FALSE(r->Success()) << "the other process wrote while this one held the write lock";
    EXPECT_NE(r->err.find("locked"), std::string::npos) << r->err;
    ASSERT_TRUE((*writer)->ExecScript("COMMIT;"));
    other->reset();
    writer->reset();
    auto check = Conn::Open(path);
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)->QueryInt("SELECT count(*) FROM t").value_or(-1), 1);
  }
}

}  // namespace
}  // namespace kemor::storage::sqlite
