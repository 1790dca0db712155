#include "util/nearest_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.h"
#include "support/test_util.h"

namespace kemor::util {
namespace {

namespace fs = std::filesystem;
using kemor::testing::TempDir;

class NearestFile : public ::testing::Test {
 protected:
  void SetUp() override {
    base::SetClock(clock);
    ResetFileFindCache();
  }
  void TearDown() override {
    base::SetClock(nullptr);
    ResetFileFindCache();
  }
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  TempDir t;
};

TEST_F(NearestFile, FindsUpwardAndRemembersForTwoMinutes) {
  std::string target = t.Write("include/x.h", "");
  std::string src = t.Write("a/b/c/main.c", "");
  auto r = FindFileUntilRootOnce(t.Path().string(), src, {"x.h", "include/x.h"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, target);
  fs::remove(target);
  clock->Advance(std::chrono::seconds(119));
  EXPECT_EQ(FindFileUntilRootOnce(t.Path().string(), src, {"x.h", "include/x.h"}).value(), target);  // from the cache
  clock->Advance(std::chrono::seconds(2));
  EXPECT_FALSE(FindFileUntilRootOnce(t.Path().string(), src, {"x.h", "include/x.h"}).has_value());
  // The nearest folder wins; the order of the targets decides within a folder.
  std::string other = t.Write("a/b/c/other.c", "");
  std::string near = t.Write("a/b/x.h", "");
  t.Write("a/b/include/x.h", "");
  t.Write("a/include/x.h", "");
  EXPECT_EQ(FindFileUntilRootOnce(t.Path().string(), other, {"x.h", "include/x.h"}).value(), near);
  EXPECT_EQ(FindFileUntilRootOnce(t.Path().string(), other, {"include/x.h", "x.h"}).value(), t.File("a/b/include/x.h"));
}

TEST_F(NearestFile, RemembersMissesOnlyWhenTheRootWasReached) {
  std::string src = t.Write("a/b/main.c", "");
  auto miss = FindFileUntilRootOnce(t.Path().string(), src, {"y.h"});
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().String(), "not found");
  t.Write("y.h", "");
  EXPECT_FALSE(FindFileUntilRootOnce(t.Path().string(), src, {"y.h"}).has_value());  // remembered
  clock->Advance(std::chrono::minutes(3));
  EXPECT_EQ(FindFileUntilRootOnce(t.Path().string(), src, {"y.h"}).value(), t.File("y.h"));

  // Outside the workspace: only its own folder, and the miss is not remembered.
  TempDir other;
  std::string outside = other.Write("d/e.c", "");
  EXPECT_FALSE(FindFileUntilRootOnce(t.Path().string(), outside, {"z.h"}).has_value());
  other.Write("d/z.h", "");
  EXPECT_TRUE(FindFileUntilRootOnce(t.Path().string(), outside, {"z.h"}).has_value());
  other.Write("w.h", "");
  EXPECT_FALSE(FindFileUntilRootOnce(t.Path().string(), outside, {"w.h"}).has_value());

  // Eleven folders deep: only ten are searched, and the miss is not remembered.
  std::string deep = t.Write("1/2/3/4/5/6/7/8/9/10/11/f.c", "");
  t.Write("root.h", "");
  EXPECT_FALSE(FindFileUntilRootOnce(t.Path().string(), deep, {"root.h"}).has_value());
  t.Write("1/2/root.h", "");  // the tenth folder
  EXPECT_EQ(FindFileUntilRootOnce(t.Path().string(), deep, {"root.h"}).value(), t.File("1/2/root.h"));
}

TEST(PythonPath, ResolvesModules) {
  TempDir t;
  const std::string ws = t.Path().string();
  t.Write("a/utils.py", "");
  t.Write("a/b/models/__init__.py", "");
  t.Write("pkg/mod.py", "");
  t.Write("a/b/c.py", "");
  struct Case {
    std::string module;
    std::string file;
    std::string sub;
  } cases[] = {
      {"..utils", ws + "/a/utils.py", ""},
      {".models", ws + "/a/b/models", ""},
      {"pkg.mod", ws + "/pkg/mod.py", ""},
      {"pkg.mod.Name", ws + "/pkg/mod.py", "Name"},
      {".", ws + "/a/b", ""},
      {"nothing.here.at.all", "", "at.all"},
  };
  for (const auto& c : cases) {
    auto [file, sub] = ConvertPythonPath(c.module, ws, ws + "/a/b/c.py", ".py");
    EXPECT_EQ(file, c.file) << c.module;
    EXPECT_EQ(sub, c.sub) << c.module;
  }
  // Only the upper half of the levels is tried.
  auto [f, s] = findRealPythonFilePath(ws, ws + "/pkg/mod/Name", ".py");
  EXPECT_EQ(f, ws + "/pkg/mod.py");
  EXPECT_EQ(s, "Name");
  auto [f2, s2] = findRealPythonFilePath(ws, ws + "/x/mod/Name", ".py");
  EXPECT_EQ(f2, "");
  EXPECT_EQ(s2, "mod.Name");
}

std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    out.emplace_back(archive_entry_pathname(e), data);
  }
  archive_read_free(a);
  return out;
}

TEST(ZipFiles, PacksFoldersAndFiles) {
  TempDir t;
  t.Write("logs/sub/x.log", "xx");
  t.Write("logs/app.log", "app");
  std::string single = t.Write("a.txt", "A");
  std::string zip = t.File("out.zip");
  ASSERT_TRUE(ZipFiles(zip, {t.File("logs"), single}).has_value());
  using E = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ReadZip(zip), (E{{"logs/", ""}, {"logs/app.log", "app"}, {"logs/sub/", ""}, {"logs/sub/x.log", "xx"}, {"a.txt", "A"}}));

  // Links are stored as links, not followed.
  fs::create_symlink("/etc/passwd", t.File("logs/link"));
  ASSERT_TRUE(ZipFiles(zip, {t.File("logs")}).has_value());
  for (const auto& [name, data] : ReadZip(zip)) {
    if (name == "logs/link") {
      EXPECT_EQ(data, "");
    }
  }

  // A missing path ends the archive; what was written before stays readable.
  auto r = ZipFiles(zip, {single, t.File("missing")});
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(ReadZip(zip), (E{{"a.txt", "A"}}));
  EXPECT_FALSE(ZipFiles(t.File("no/such/dir/out.zip"), {single}).has_value());
}

}  // namespace
}  // namespace kemor::util
