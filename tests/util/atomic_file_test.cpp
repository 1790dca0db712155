#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_util.h"

namespace kemor::util {
namespace {

namespace fs = std::filesystem;

unsigned Mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(WriteFileAtomic, WritesNewAndReplacesOldFilesWithTheirMode) {
  kemor::testing::TempDir dir;
  struct Case {
    std::string name;
    std::string before;  // empty: no file yet
    std::string data;
    unsigned mode;
  };
  const Case cases[] = {
      {"new", "", "fresh", 0600},
      {"old", "previous, longer content", "short", 0600},
      {"shared", "x", "{\"a\":1}", 0644},
      {"deep/er/folder/file", "", "in a folder made on the way", 0600},
      {"empty", "something", "", 0600},
  };
  for (const auto& c : cases) {
    fs::path p = dir.Path() / c.name;
    if (!c.before.empty()) {
      dir.Write(c.name, c.before);
      fs::permissions(p, fs::perms::all);  // wider than wanted: the new file must not keep it
    }
    ASSERT_TRUE(WriteFileAtomic(p.string(), c.data, c.mode)) << c.name;
    EXPECT_EQ(::kemor::testing::ReadFile(p), c.data) << c.name;
    EXPECT_EQ(Mode(p), c.mode) << c.name;
  }
  // nothing but the targets is left behind
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, std::size(cases));
}

TEST(WriteFileAtomic, FailsWithoutTouchingWhatIsThere) {
  kemor::testing::TempDir dir;
  // a folder where the file should go: the rename fails and the folder stays as it was
  fs::create_directories(dir.Path() / "taken" / "inside");
  auto st = WriteFileAtomic((dir.Path() / "taken").string(), "data");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().String().find("rename " + (dir.Path() / "taken").string()), std::string::npos) << st.error().String();
  EXPECT_TRUE(fs::is_directory(dir.Path() / "taken" / "inside"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left
  // a file where a folder should be: no temporary file can be made
  dir.Write("plain", "x");
  auto st2 = WriteFileAtomic((dir.Path() / "plain" / "file").string(), "data");
  ASSERT_FALSE(st2);
  EXPECT_NE(st2.error().String().find("create temporary file for"), std::string::npos) << st2.error().String();
  EXPECT_EQ(::kemor::testing::ReadFile(dir.Path() / "plain"), "x");
}

}  // namespace
}  // namespace kemor::util
