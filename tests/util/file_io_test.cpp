#include "util/file_io.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "fake_flags.h"
#include "support/test_util.h"
#include "test_helpers.h"

namespace kemor::util {
namespace {

using testing::ReadAll;
using testing::FakeFlags;
using kemor::testing::TempDir;

// Encodes UTF-8 text into another charset (for building legacy-encoded fixtures).
std::string Encode(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t oLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1)) << to;
  out.resize(out.size() - oLeft);
  return out;
}

class Utf8ReadTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeFlags flags;
};

TEST_F(Utf8ReadTest, LegacyChineseEncodings) {
  const std::string text = "// 读取文件的内容\nint main() { return 0; } // 中文注释\n";
  struct Case {
    const char* charset;
    std::string text;
    std::string wantName;
  };
  for (const Case& c : {Case{"GBK", text, "GBK"},
                        // A four-byte GB18030 character that GBK cannot decode.
                        Case{"GB18030", "// 表情 \xF0\x9F\x98\x80 ok\nvar x = 1;\n", "GB18030"}}) {
    std::string path = dir.Write(std::string("f_") + c.charset, Encode(c.text, c.charset));
    auto r = GetUtf8FileContent(path);
    EXPECT_FALSE(r.err.has_value());
    EXPECT_EQ(r.data, c.text) << c.charset;
    EXPECT_EQ(r.encoding, c.wantName);
    EXPECT_TRUE(r.converted);
  }
  auto big5 = tryConvertEncoding(Encode("繁體中文", "BIG5"), "Big5");
  ASSERT_TRUE(big5.has_value());
  EXPECT_EQ(*big5, "繁體中文");
  EXPECT_FALSE(tryConvertEncoding("\xFF\xFF\xFF", "GBK").has_value());
}

TEST_F(Utf8ReadTest, ByteOrderMarksAndRate) {
  std::string bomFile = dir.Write("bom.txt", "\xEF\xBB\xBFhello");
  auto r = GetUtf8FileContent(bomFile);
  EXPECT_EQ(r.data, "hello");
  EXPECT_EQ(r.encoding, "");
  EXPECT_TRUE(r.converted);

  // A UTF-16 mark is dropped; the rest is not valid UTF-8 and not certain of any charset.
  std::string u16 = dir.Write("u16.txt", std::string("\xFF\xFE", 2) + std::string("\x00\xD8\x00\xDC", 4));
  auto r16 = GetUtf8FileContent(u16);
  EXPECT_EQ(r16.data.substr(0, 2), std::string("\x00\xD8", 2));

  // Flag at 0: raw bytes (mark removed), empty name, true.
  flags.stored = {{"client.file.operate.utf8.rate", "0"}};
  std::string gbk = Encode("中文注释内容", "GBK");
  std::string path = dir.Write("g.txt", "\xEF\xBB\xBF" + gbk);
  auto raw = GetUtf8FileContent(path);
  EXPECT_EQ(raw.data, gbk);
  EXPECT_EQ(raw.encoding, "");
  EXPECT_TRUE(raw.converted);
  // A missing file gives the read error whatever the flag says.
  for (const char* rate : {"0", "100"}) {
    flags.stored = {{"client.file.operate.utf8.rate", rate}};
    auto missing = GetUtf8FileContent(dir.Path().string() + "/missing");
    EXPECT_TRUE(missing.err.has_value()) << rate;
    EXPECT_EQ(missing.encoding, "");
    EXPECT_TRUE(missing.converted);
  }
}

TEST_F(Utf8ReadTest, UndecodableDataComesBackRaw) {
  std::string junk("\x01\x02\x80\x03\x04\x05\x06\x07\x08\x0E\x0F\x10", 12);
  auto r = GetUtf8FileContent(dir.Write("junk.bin", junk));
  EXPECT_EQ(r.data, junk);
  EXPECT_EQ(r.encoding, "windows-1252");
  EXPECT_FALSE(r.converted);
}

TEST(DetermineCharset, Rules) {
  struct Case {
    std::string data, name;
    bool certain;
  };
  for (const Case& c : {Case{"\xEF\xBB\xBFx", "utf-8", true}, Case{"\xFE\xFFx", "utf-16be", true},
                        Case{"<html><meta charset=\"GBK\"></html>\xD6\xD0", "gbk", false},
                        Case{"<meta http-equiv=x content=\"text/html; charset=big5\">", "big5", false},
                        Case{"caf\xC3\xA9 \xFF", "windows-1252", false}, Case{"plain ascii", "windows-1252", false},
                        Case{std::string(1023, 'a') + "\xE4\xB8", "utf-8", false}}) {
    auto g = DetermineCharset(c.data);
    EXPECT_EQ(g.name, c.name) << c.data;
    EXPECT_EQ(g.certain, c.certain) << c.data;
  }
}

TEST(DetectBOM, Table) {
  struct Case {
    std::string data;
    bool found;
    std::string name;
    size_t len;
  };
  for (const Case& c : {Case{std::string("\xFF\xFE\x00\x00x", 5), true, "UTF-32 LE", 4},
                        Case{std::string("\x00\x00\xFE\xFF", 4), true, "UTF-32 BE", 4},
                        Case{"\xEF\xBB\xBF", true, "UTF-8", 3}, Case{"\xFF\xFEx", true, "UTF-16 LE", 2},
                        Case{"\xFE\xFF", true, "UTF-16 BE", 2}, Case{"abc", false, "", 0}, Case{"", false, "", 0}}) {
    auto b = DetectBOM(c.data);
    EXPECT_EQ(b.found, c.found);
    EXPECT_EQ(b.name, c.name);
    EXPECT_EQ(b.length, c.len);
  }
}

TEST(LineNumbers, Format) {
  const std::string arrow = "\xE2\x86\x92";
  EXPECT_EQ(FormatContentWithLineNumbers("a\nb", 10, 11), "    10" + arrow + "a\n    11" + arrow + "b\n");
  EXPECT_EQ(FormatContentWithLineNumbers("x\ny\nz", 5, 7), "     5" + arrow + "x\n     6" + arrow + "y\n     7" + arrow + "z\n");
  EXPECT_EQ(FormatContentWithLineNumbers("x\ny\nz", 5, 8), "x\ny\nz");
  EXPECT_EQ(FormatContentWithLineNumbers("", 1, 1), "");
  EXPECT_EQ(FormatContentWithLineNumbers("big", 1234567, 1234567), "1234567" + arrow + "big\n");
  // A carriage return stays with its line; a final line feed gives an empty numbered line.
  EXPECT_EQ(FormatContentWithSimpleLineNumbers("a\r\nb\n"),
            "     1" + arrow + "a\r\n     2" + arrow + "b\n     3" + arrow + "\n");
  EXPECT_EQ(FormatContentWithSimpleLineNumbers(""), "");
}

TEST(LineRanges, GetCodeRange) {
  const std::string five = "l0\nl1\nl2\nl3\nl4";
  struct Case {
    int start, end;
    std::string want;
  };
  for (const Case& c : {Case{3, 10, "l3\nl4"}, Case{6, 10, ""}, Case{-2, 1, "l0\nl1"}, Case{2, 1, ""}, Case{0, 0, "l0"}}) {
    EXPECT_EQ(GetCodeRange(five, c.start, c.end), c.want) << c.start << ".." << c.end;
  }
  EXPECT_EQ(GetCodeRangeFromLines({}, 0, 3), "");
}

TEST(LineRanges, ReplaceLines) {
  EXPECT_EQ(ReplaceFileWithSpecificLines("a\nb\nc\nd", 1, 2, "X\nY\nZ"), "a\nX\nY\nZ\nd");
  EXPECT_EQ(ReplaceFileWithSpecificLines("a\nb", 2, 1, "c"), "a\nb\nc");  // insert after the end
  EXPECT_EQ(ReplaceFileWithSpecificLines("a\nb", 0, 0, ""), "\nb");
  // Out-of-range numbers do not fail hard.
  EXPECT_EQ(ReplaceFileWithSpecificLines("a\nb", 7, 9, "z"), "a\nb\nz");
  EXPECT_EQ(ReplaceFileWithSpecificLines("a\nb", -3, -5, "z"), "z\na\nb");
}

TEST(TailTruncate, KeepsNewestLines) {
  TempDir dir;
  struct Case {
    std::string content;
    int64_t target;
    std::string want;
  };
  const std::string long50(50, 'x');
  for (const Case& c : {
           Case{"one\ntwo\nthree\nfour", 9, "four"},
           Case{"one\ntwo\nthree\nfour", 10, "three\nfour"},
           Case{"aa\nbb\ncc\n", 6, "bb\ncc\n"},
           Case{"short\n" + long50, 10, long50},
           // The last line is too long and the file ends with a line feed: that line is kept.
           Case{"short\n" + long50 + "\n", 10, long50 + "\n"},
           Case{"tiny", 10, "tiny"},
       }) {
    std::string path = dir.Write("log.txt", c.content);
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(TailTruncateFileByLines(path, c.target).has_value());
    EXPECT_EQ(ReadAll(path), c.want) << c.content;
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  EXPECT_FALSE(TailTruncateFileByLines(dir.Path().string() + "/missing", 1).has_value());
  // No temporary file is left behind.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(Copy, FilesAndFolders) {
  TempDir dir;
  std::string src = dir.Write("src/a.txt", "alpha");
  dir.Write("src/sub/b.txt", "beta");
  ASSERT_TRUE(CopyFile(src, dir.Path().string() + "/copy.txt").has_value());
  EXPECT_EQ(ReadAll(dir.Path().string() + "/copy.txt"), "alpha");
  // Copying onto itself leaves the content in place.
  ASSERT_TRUE(CopyFile(src, src).has_value());
  EXPECT_EQ(ReadAll(src), "alpha");
  std::filesystem::create_symlink(src, dir.Path() / "alias.txt");
  ASSERT_TRUE(CopyFile((dir.Path() / "alias.txt").string(), src).has_value());
  EXPECT_EQ(ReadAll(src), "alpha");
  EXPECT_FALSE(CopyFile(dir.Path().string() + "/none", dir.Path().string() + "/x").has_value());

  ASSERT_TRUE(CopyDir(dir.Path().string() + "/src", dir.Path().string() + "/dst").has_value());
  EXPECT_EQ(ReadAll(dir.Path().string() + "/dst/a.txt"), "alpha");
  EXPECT_EQ(ReadAll(dir.Path().string() + "/dst/sub/b.txt"), "beta");
  auto notDir = CopyDir(src, dir.Path().string() + "/d2");
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().String(), "source is not a directory");
  auto missing = CopyDir(dir.Path().string() + "/nope", dir.Path().string() + "/d3");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().String().rfind("stat: ", 0), 0u);
}

TEST(Write, NewFileAppendAndProbe) {
  TempDir dir;
  std::string nested = dir.Path().string() + "/x/y/z.txt";
  ASSERT_TRUE(NewFile(nested, "first").has_value());
  ASSERT_TRUE(NewFile(nested, "2nd").has_value());
  EXPECT_EQ(ReadAll(nested), "2nd");
  ASSERT_TRUE(AppendToFileBuffered(nested, std::string(5000, 'a')).has_value());
  EXPECT_EQ(ReadAll(nested).size(), 5003u);

  EXPECT_TRUE(CanNewFile(nested));
  EXPECT_TRUE(CanNewFile(dir.Path().string() + "/a/b/c/new.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "a"));
  // A path below a file cannot be created.
  EXPECT_FALSE(CanNewFile(nested + "/under/file"));

  std::vector<std::string> created;
  ASSERT_TRUE(mkdirAllWithRecord(dir.Path().string() + "/m/n", 0777, created).has_value());
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0], dir.Path().string() + "/m");
  clearDirs(created);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "m"));
}

TEST(Read, BoundedAndLimited) {
  TempDir dir;
  std::string big = dir.Write("big", std::string(20000, 'q'));
  EXPECT_EQ(ReadFileContentByFilePath(big, 0)->size(), 16384u);
  EXPECT_EQ(ReadFileContentByFilePath(big, 10)->size(), 10u);
  EXPECT_EQ(*ReadFileContentByFilePath(dir.Write("empty", ""), 5), "");
  EXPECT_FALSE(ReadFileContentByFilePath(dir.Path().string() + "/none", 5).has_value());

  std::string zh = dir.Write("zh", "中文字more text");
  EXPECT_EQ(*ReadLimitedChars(zh, 3), "中文字");
  EXPECT_EQ(*ReadLimitedChars(zh, 0), "");
  EXPECT_EQ(*ReadLimitedChars(zh, 100), "中文字more text");
  EXPECT_EQ(*ReadLimitedChars(dir.Write("bad", "a\xFF" "b"), 3), "a\xEF\xBF\xBD" "b");

  EXPECT_EQ(GetFileContent(dir.Path().string()).error().String(), "is dir");
  EXPECT_EQ(*GetFileContent(zh), "中文字more text");
  // a FIFO is refused at once instead of waiting for a writer
  const std::string fifo = dir.Path().string() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(GetFileContent(fifo).error().String(), "not a regular file");
  EXPECT_TRUE(GetUtf8FileContent(fifo).err.has_value());
}

TEST(Exists, Tests) {
  TempDir dir;
  std::string f = dir.Write("f", "x");
  EXPECT_TRUE(FileExists(f));
  EXPECT_FALSE(FileExists(dir.Path().string()));
  EXPECT_TRUE(IsDir(dir.Path().string()));
  EXPECT_TRUE(DirExists(dir.Path().string()));
  EXPECT_FALSE(IsDir(f));
  EXPECT_EQ(*Exists(f), true);
  EXPECT_EQ(*Exists(dir.Path().string() + "/none"), false);
  EXPECT_FALSE(FileExists(dir.Path().string() + "/none"));
}

struct Rec {
  std::string name;
  int n = 0;
};
void from_json(const nlohmann::json& j, Rec& r) {
  j.at("name").get_to(r.name);
  j.at("n").get_to(r.n);
}

TEST(GzipAndJson, RoundTrip) {
  std::string data(10000, 'z');
  auto gz = CompressGzip(data);
  ASSERT_TRUE(gz.has_value());
  ASSERT_GE(gz->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8B);
  std::string back(data.size(), '\0');
  z_stream zs{};
  inflateInit2(&zs, 31);
  zs.next_in = reinterpret_cast<Bytef*>(gz->data());
  zs.avail_in = static_cast<uInt>(gz->size());
  zs.next_out = reinterpret_cast<Bytef*>(back.data());
  zs.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  inflateEnd(&zs);
  EXPECT_EQ(back, data);

  TempDir dir;
  auto rec = ReadJsonFile<Rec>(dir.Write("r.json", R"({"name":"a","n":3})"));
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->name, "a");
  EXPECT_EQ(rec->n, 3);
  EXPECT_FALSE(ReadJsonFile<Rec>(dir.Write("bad.json", "{")).has_value());
  EXPECT_FALSE(ReadJsonFile<Rec>(dir.Path().string() + "/none.json").has_value());
}

}  // namespace
}  // namespace kemor::util
