#include "util/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_util.h"

namespace kemor::util {
namespace {

namespace fs = std::filesystem;

using kemor::testing::FileMode;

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
    EXPECT_EQ(FileMode(p), c.mode) << c.name;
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

TEST(PrivateFiles, FoldersAndFilesAreOwnerOnly) {
  kemor::testing::TempDir dir;
  // Missing parents are made owner-only; an existing, wider folder is tightened.
  const fs::path deep = dir.Path() / "a" / "b" / "c";
  ASSERT_TRUE(MakePrivateDirs(deep.string()));
  for (const auto& p : {dir.Path() / "a", dir.Path() / "a" / "b", deep}) EXPECT_EQ(FileMode(p), 0700u) << p;
  fs::create_directories(dir.Path() / "open");
  fs::permissions(dir.Path() / "open", fs::perms::all);
  ASSERT_TRUE(MakePrivateDirs((dir.Path() / "open").string()));
  EXPECT_EQ(FileMode(dir.Path() / "open"), 0700u);
  // A file where the folder should be is an error.
  dir.Write("plain", "x");
  EXPECT_FALSE(MakePrivateDirs((dir.Path() / "plain").string()));

  // Replacing and appending; an existing wider file becomes owner-only.
  const std::string f = (deep / "out.txt").string();
  ASSERT_TRUE(WritePrivateFile(f, "first\n", O_TRUNC));
  fs::permissions(f, fs::perms::all);
  ASSERT_TRUE(WritePrivateFile(f, "second\n", O_APPEND));
  EXPECT_EQ(::kemor::testing::ReadFile(f), "first\nsecond\n");
  EXPECT_EQ(FileMode(f), 0600u);
  ASSERT_TRUE(WritePrivateFile(f, "third", O_TRUNC));
  EXPECT_EQ(::kemor::testing::ReadFile(f), "third");

  // A symbolic link in the file's place is not followed.
  const std::string target = dir.Write("target", "keep");
  const std::string link = (dir.Path() / "link").string();
  fs::create_symlink(target, link);
  EXPECT_FALSE(WritePrivateFile(link, "over", O_TRUNC));
  EXPECT_EQ(::kemor::testing::ReadFile(target), "keep");
}

}  // namespace
}  // namespace kemor::util
