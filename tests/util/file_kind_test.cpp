#include "util/file_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_util.h"

namespace kemor::util {
namespace {

using kemor::testing::TempDir;

TEST(FileKind, MagicSignatures) {
  struct Case {
    std::string data;
    bool binary;
  };
  for (const Case& c : {Case{"%PDF-1.7 ...", true}, Case{"%!PS-Adobe", true}, Case{"BM looks like text", true},
                        Case{"MZ as well", true}, Case{"\x89PNG\r\n\x1A\n....", true}, Case{"\x89PNG", false},
                        Case{"GIF89a....", true}, Case{"GIF88a....", false}, Case{"RIFF1234WEBPxxxx", true},
                        Case{"RIFF1234WAVExxxx", true}, Case{"abcdftypisom", true}, Case{"\xFF\xE3", true},
                        Case{std::string("SQLite format 3\0", 16), true}, Case{"\x7F" "ELF", true},
                        Case{"x", false}, Case{"", false}, Case{"%", false}}) {
    EXPECT_EQ(hasBinaryMagicBytes(c.data), c.binary) << c.data;
  }
}

TEST(FileKind, BinaryContent) {
  std::string zh;
  while (zh.size() < 3000) zh += "中文内容测试";
  std::string withNul(2000, 'a');
  withNul[1500] = '\0';
  struct Case {
    std::string name, data;
    bool binary;
  };
  for (const Case& c : {Case{"empty", "", false}, Case{"ascii", "hello world\n\tok\r\n", false},
                        Case{"nul", std::string("ab\0cd", 5), true}, Case{"nul late", withNul, true},
                        Case{"utf8 chinese", zh, false},
                        Case{"utf8 cut at 1024", zh.substr(0, 1024), false},
                        Case{"latin1 high", "\xE9\xE8\xE0\xF9\xE9\xE8\xE0\xF9 ab", true},
                        Case{"controls", "\x01\x02\x03\x04" "ab", true},
                        Case{"few controls", "\x01" "abcdefghij", false}}) {
    EXPECT_EQ(IsBinaryFromBytes(c.data), c.binary) << c.name;
  }
}

TEST(FileKind, LongLinesAndFilter) {
  EXPECT_TRUE(IsLargeFromBytes(std::string(100000, 'a')));
  EXPECT_FALSE(IsLargeFromBytes(std::string(2048, 'a') + "\r\nx"));
  EXPECT_TRUE(IsLargeFromBytes("a\nb\n" + std::string(2049, 'c')));
  EXPECT_FALSE(IsLargeFromBytes("a\nb\nc\n" + std::string(5000, 'd')));  // fourth line not looked at

  std::string manyShort;
  for (int i = 0; i < 20; ++i) manyShort += "line\n";
  struct Case {
    std::string name, content;
    bool filter;
  };
  for (const Case& c : {Case{"19 bytes", std::string(19, 'a'), true},
                        Case{"one line feed", std::string(50, 'a') + "\n" + std::string(49, 'b'), true},
                        Case{"two line feeds", std::string(33, 'a') + "\n" + std::string(33, 'b') + "\n" + std::string(32, 'c'), false},
                        Case{"long line", manyShort + std::string(2049, 'x') + "\n" + manyShort, true},
                        Case{"too big", std::string(1067009, 'a'), true}}) {
    EXPECT_EQ(IsNeedFilterContent(c.content), c.filter) << c.name;
  }
}

TEST(FileKind, Names) {
  EXPECT_TRUE(isBinaryByExtension("notes.SVG"));
  EXPECT_TRUE(isBinaryByExtension("archive.tar.gz"));
  EXPECT_FALSE(isBinaryByExtension("Makefile"));
  EXPECT_FALSE(isBinaryByExtension("dir.d/file"));
  EXPECT_TRUE(IsKnownTextFile("a/B.Go"));
  EXPECT_FALSE(IsKnownTextFile("a/b.exe"));
  EXPECT_TRUE(isFrontendFile("x.JSON5"));
  EXPECT_FALSE(isFrontendFile("x.py"));
  EXPECT_TRUE(IsDocumentOrArchiveFile("Report.DOCX"));
  EXPECT_FALSE(IsDocumentOrArchiveFile("a.zip"));
  EXPECT_EQ(GetFileType("a/b.c/d"), "c/d");
  EXPECT_EQ(GetFileType("x.TXT"), "txt");
  EXPECT_EQ(GetFileType("noext"), "");
  EXPECT_EQ(GetFileNameWithoutExt("a/.bashrc"), "");
  EXPECT_EQ(GetFileNameWithoutExt("c:\\x\\lib.tar.gz"), "lib");
  EXPECT_EQ(getPathCacheKey("/a/./b"), "/a/b");
  EXPECT_NE(getPathCacheKey("/a/b"), getPathCacheKey("/a/c"));
}

TEST(FileKind, IndexTest) {
  TempDir dir;
  std::string firstLine(3000, 'x');
  std::string withNul(2000, 'a');
  withNul[1500] = '\0';
  struct Case {
    std::string name, content;
    IndexFileInfo want;
  };
  for (const Case& c : {Case{"ten.txt", "0123456789", {false, true, false}},
                        Case{"eleven.txt", "0123456789a", {false, false, false}},
                        Case{"big.txt", std::string(1048576, 'a'), {true, false, false}},
                        Case{"long.js", firstLine + "\nok\n", {true, false, false}},
                        Case{"long.py", firstLine + "\nok\n", {false, false, false}},
                        Case{"img.png", "not really a png", {false, false, true}},
                        Case{"late_nul.txt", withNul, {false, false, false}},
                        Case{"early_nul.txt", std::string("ab\0cdefghijkl", 13), {false, false, true}}}) {
    std::string path = dir.Write(c.name, c.content);
    EXPECT_EQ(IsIndexFile(path), c.want) << c.name;
    EXPECT_EQ(IsIndexFile(path), c.want) << c.name << " (cached)";
  }
  // A missing file is all three.
  EXPECT_EQ(IsIndexFile(dir.Path().string() + "/missing"), (IndexFileInfo{true, true, true}));
}

TEST(FileKind, CacheFollowsModificationTime) {
  TempDir dir;
  std::string path = dir.Write("f.txt", "plain text content here");
  EXPECT_FALSE(*IsBinaryFromPath(path));
  dir.Write("f.txt", std::string("bin\0ary content here", 21));
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  EXPECT_TRUE(*IsBinaryFromPath(path));
  EXPECT_TRUE(IsIndexFile(path).IsBinary);
  EXPECT_FALSE(IsBinaryFromPath(dir.Path().string() + "/missing").has_value());
  // a FIFO is not read (the open would wait for a writer)
  const std::string fifo = dir.Path().string() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(IsBinaryFromPath(fifo).has_value());
}

TEST(FileKind, EntryAnswersOnlyComputedFlags) {
  TempDir dir;
  // Binary content, but the large test stores its entry first.
  std::string path = dir.Write("data.txt", std::string("ab\0cdefghijklmnop", 18));
  EXPECT_FALSE(IsLargeFileByPath(path));
  // The entry's binary flag was never computed: it must not answer "not binary".
  EXPECT_TRUE(*IsBinaryFromPath(path));
  EXPECT_TRUE(IsIndexFile(path).IsBinary);

  std::string jsFile = dir.Write("w.js", std::string(3000, 'y'));
  EXPECT_FALSE(*IsBinaryFromPath(jsFile));
  // The binary test stored no large flag; the large test computes its own.
  EXPECT_TRUE(IsLargeFileByPath(jsFile));
  EXPECT_TRUE(IsLargeFileByPath(dir.Path().string() + "/gone"));  // missing counts as large
}


// The size boundaries of the classification, one byte either side.
TEST(FileKind, SizeBoundaries) {
  TempDir dir;
  struct Case {
    size_t size;
    IndexFileInfo want;
  };
  for (const Case& c : {Case{10, {false, true, false}}, Case{11, {false, false, false}},
                        Case{1048575, {false, false, false}}, Case{1048576, {true, false, false}},
                        Case{1048577, {true, false, false}}}) {
    std::string path = dir.Write("s" + std::to_string(c.size) + ".txt", std::string(c.size, 'a'));
    EXPECT_EQ(IsIndexFile(path), c.want) << c.size;
  }
}

// The cache is bounded and keyed by the whole path: files that differ only late in a long path keep
// separate answers.
TEST(FileKind, CacheIsBoundedAndKeyedByFullPath) {
  TempDir dir;
  std::string longDir = std::string(200, 'd');
  std::filesystem::create_directories(dir.Path() / longDir);
  std::string text = dir.Write(longDir + "/a.txt", "plain text content");
  std::string bin = dir.Write(longDir + "/b.txt", std::string("bin\0ary content here", 21));
  EXPECT_FALSE(IsIndexFile(text).IsBinary);
  EXPECT_TRUE(IsIndexFile(bin).IsBinary);
  EXPECT_FALSE(IsIndexFile(text).IsBinary);

  for (size_t i = 0; i < kFileIndexCacheLimit + 10; ++i) {
    struct stat st {};
    st.st_size = 2000;
    st.st_mtim.tv_sec = 1;
    st.st_mode = S_IFREG;
    (void)IsIndexFile("/nonexistent/cache-fill/" + std::to_string(i) + ".png", &st);
  }
  EXPECT_LE(FileIndexCacheSize(), kFileIndexCacheLimit);
}

}  // namespace
}  // namespace kemor::util
