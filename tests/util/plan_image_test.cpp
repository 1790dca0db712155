#include "util/plan_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <filesystem>
#include <regex>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "support/test_util.h"
#include "util/process_values.h"

namespace kemor::util {
namespace {

namespace fs = std::filesystem;
using kemor::testing::TempDir;

// A picture with some structure, so that encoders can't make it arbitrarily small.
std::vector<uint8_t> Pattern(int w, int h, bool noisy = false) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      seed = seed * 1103515245u + 12345u;
      uint8_t n = noisy ? static_cast<uint8_t>(seed >> 24) : 0;
      p[0] = static_cast<uint8_t>(x * 7 + n);
      p[1] = static_cast<uint8_t>(y * 5 + n);
      p[2] = static_cast<uint8_t>((x ^ y) + n);
      p[3] = 255;
    }
  }
  return px;
}

void Append(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

std::string Png(int w, int h, bool noisy = false) {
  auto px = Pattern(w, h, noisy);
  std::string out;
  stbi_write_png_to_func(Append, &out, w, h, 4, px.data(), w * 4);
  return out;
}
std::string Jpeg(int w, int h) {
  auto px = Pattern(w, h, true);
  std::string out;
  stbi_write_jpg_to_func(Append, &out, w, h, 4, px.data(), 95);
  return out;
}
std::string Webp(int w, int h) {
  auto px = Pattern(w, h, true);
  uint8_t* enc = nullptr;
  size_t n = WebPEncodeRGBA(px.data(), w, h, w * 4, 90, &enc);
  std::string out(reinterpret_cast<char*>(enc), n);
  WebPFree(enc);
  return out;
}
std::string Tiff(const TempDir& t, int w, int h) {
  std::string path = t.File("img.tiff");
  TIFF* tf = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tf, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tf, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tf, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tf, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tf, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  auto px = Pattern(w, h, true);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = px[(static_cast<size_t>(y) * w + x) * 4 + c];
    }
    TIFFWriteScanline(tf, row.data(), y, 0);
  }
  TIFFClose(tf);
  return kemor::testing::ReadFile(path);
}

// A PNG that is only a header declaring w x h pixels.
std::string PngHeaderOnly(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h}) {
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 255);
  }
  s += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0') + std::string(16, '\0');
  return s;
}

image::Size SizeOf(const std::string& data) {
  auto s = image::ReadImageSize(data, DetectImageExtFromBytes(data));
  EXPECT_TRUE(s.has_value());
  return s.value_or(image::Size{});
}

TEST(ImageFormat, DetectsFromTheFirstTwentyBytes) {
  std::string pad(20, 'x');
  struct Case {
    std::string data;
    std::string ext;  // "" for an error
    std::string err;
  } cases[] = {
      {"\xFF\xD8" + pad, ".jpg", ""},
      {std::string("\x89PNG\r\n\x1a\n", 8) + pad, ".png", ""},
      {std::string("II*\0", 4) + pad, ".tiff", ""},
      {std::string("MM\0*", 4) + pad, ".tiff", ""},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + pad, ".webp", ""},
      {"RIFF" + std::string(16, '\0') + "WEBP", "", "unknown image type"},  // mark beyond byte 20
      {"GIF89a" + pad, ".gif", ""},
      {"hello" + pad, "", "unknown image type"},
      {std::string(19, '\xFF'), "", "file length is less than 20 bytes"},
      {"", "", "file length is less than 20 bytes"},
  };
  TempDir t;
  for (const auto& c : cases) {
    std::string p = t.Write("f.bin", c.data);
    auto e = DetectImageExt(p);
    if (c.ext.empty()) {
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(e.error().String(), c.err);
      EXPECT_EQ(DetectImageExtFromBytes(c.data), ".png");
    } else {
      ASSERT_TRUE(e.has_value()) << e.error().String();
      EXPECT_EQ(*e, c.ext);
      EXPECT_EQ(DetectImageExtFromBytes(c.data), c.ext);
    }
  }
  EXPECT_EQ(GetImageMIMEType(t.Write("a.jpg", "\xFF\xD8" + pad)).value(), "image/jpeg");
  EXPECT_EQ(GetImageMIMEType(t.Write("a.tif", std::string("II*\0", 4) + pad)).value(), "image/tiff");
  EXPECT_FALSE(DetectImageExt(t.File("missing")).has_value());
  EXPECT_EQ(ImageExtFromMIMEType("image/jpg"), ".jpg");
  EXPECT_EQ(ImageExtFromMIMEType("image/bmp"), ".png");
}

TEST(ImageCompress, ResolutionAndSizeRules) {
  // 13 x 13 is compressed; 12 pixels in either direction is refused.
  EXPECT_EQ(SizeOf(CompressImageBytes(Png(13, 13), 1 << 20, 10).value()).Width, 10);
  for (auto [w, h] : {std::pair{12, 40}, std::pair{40, 12}}) {
    auto r = CompressImageBytes(Png(w, h), 1 << 20, 10);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().String(), "illegal image resolution");
  }
  // Within both limits: returned unchanged.
  std::string small = Png(40, 30);
  EXPECT_EQ(CompressImageBytes(small, 1 << 20, 2000).value(), small);
  // A GIF is returned unchanged whatever its size.
  std::string gif = "GIF89a" + std::string(100, '\x01');
  EXPECT_EQ(CompressImageBytes(gif, 10, 1).value(), gif);
  // 4000 x 1000 with a limit of 2000 is halved.
  auto big = CompressImageBytes(Png(4000, 1000), 3 * 1024 * 1024, 2000);
  ASSERT_TRUE(big.has_value()) << big.error().String();
  EXPECT_EQ(SizeOf(*big).Width, 2000);
  EXPECT_EQ(SizeOf(*big).Height, 500);
  EXPECT_EQ(DetectImageExtFromBytes(*big), ".png");
}

TEST(ImageCompress, EachFormatKeepsItsFormat) {
  TempDir t;
  struct Case {
    const char* name;
    std::string data;
    std::string ext;
  } cases[] = {
      {"jpeg", Jpeg(300, 200), ".jpg"},
      {"png", Png(300, 200, true), ".png"},
      {"webp", Webp(300, 200), ".webp"},
      {"tiff", Tiff(t, 300, 200), ".tiff"},
  };
  for (const auto& c : cases) {
    auto r = CompressImageBytes(c.data, 1 << 24, 150);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().String();
    EXPECT_EQ(DetectImageExtFromBytes(*r), c.ext) << c.name;
    auto s = SizeOf(*r);
    EXPECT_EQ(s.Width, 150) << c.name;
    EXPECT_EQ(s.Height, 100) << c.name;
  }
}

TEST(ImageCompress, ShrinksBySizeAndGivesUp) {
  std::string noisy = Png(400, 400, true);
  int target = static_cast<int>(noisy.size() / 3);
  auto r = CompressImageBytes(noisy, target, 7200);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_LE(static_cast<int>(r->size()), target);
  EXPECT_LT(SizeOf(*r).Width, 400);
  // Nothing fits in 10 bytes: scales 0.1, 0.07 and 0.049 are tried.
  auto never = CompressImageBytes(noisy, 10, 7200);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().String(), "failed to compress image, under 3 rounds of compression, size still larger than target");
}

TEST(ImageCompress, RefusesHugeImagesBeforeDecoding) {
  // Only the header exists: decoding would fail, so the refusal must come from the header.
  auto r = CompressImageBytes(PngHeaderOnly(10000, 6000), 1 << 20, 2000);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().String().find("exceeds the limit"), std::string::npos) << r.error().String();
  auto ok = CompressImageBytes(PngHeaderOnly(5000, 5000), 1 << 20, 2000);  // 25 MP: goes on to decode
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().String().find("exceeds the limit"), std::string::npos);
}

TEST(ImageCompress, ScalesAndResizeEdges) {
  EXPECT_FLOAT_EQ(image::SizeScale(3 * 1024 * 1024, static_cast<int64_t>(9.6 * 1024 * 1024)), 0.3f);
  EXPECT_FLOAT_EQ(image::SizeScale(1, 1000), 0.1f);
  EXPECT_FLOAT_EQ(image::SizeScale(5, 10), 0.5f);
  // Resizing never yields a zero width or height.
  auto px = Pattern(400, 3);
  auto out = image::ResizeLanczos(px, 400, 3, 0, 0);
  EXPECT_EQ(out.size(), 4u);
  // A flat colour stays flat.
  std::vector<uint8_t> flat(64 * 64 * 4, 200);
  for (uint8_t v : image::ResizeLanczos(flat, 64, 64, 17, 9)) EXPECT_EQ(v, 200);
}

TEST(ImageCompress, Base64Form) {
  std::string png = Png(300, 100, true);
  auto r = CompressImageBase64String("data:image/png;base64," + image::Base64Encode(png), 0, 150);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  auto raw = image::Base64Decode(*r);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(SizeOf(*raw).Width, 150);
  auto bad = CompressImageBase64String("data:image/png;base64,@@@@", 0, 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().String().rfind("failed to decode base64 data: ", 0), 0u);
  auto notImage = CompressImageBase64String(image::Base64Encode("short"), 0, 0);
  EXPECT_EQ(notImage.error().String(), "failed to compress image: file length is less than 20 bytes");
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\xff\x00\x80", 3)}) {
    EXPECT_EQ(image::Base64Decode(image::Base64Encode(s)).value(), s);
  }
  EXPECT_EQ(image::Base64Encode("fo"), "Zm8=");
  EXPECT_FALSE(image::Base64Decode("Zm8").has_value());
}

class PlanImageFiles : public ::testing::Test {
 protected:
  void SetUp() override { process::WorkDir = t_.Path().string(); }
  void TearDown() override { process::WorkDir.clear(); }
  std::vector<std::string> Plans() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(GetPlanDir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir t_;
};

TEST_F(PlanImageFiles, PlanArgumentsAndNames) {
  EXPECT_EQ(GetPlanNameFromArguments(R"({"name":"p1","plan":"# Do"})"), "p1");
  EXPECT_EQ(GetPlanContentFromArguments(R"({"name":"p1","plan":"# Do"})"), "# Do");
  EXPECT_EQ(GetPlanNameFromArguments(R"({"name":3})"), "");
  EXPECT_EQ(GetPlanNameFromArguments("[1]"), "");
  EXPECT_EQ(GetPlanNameFromArguments("{bad"), "");
  EXPECT_EQ(GetPlanDir(), t_.File("cache/plans"));
  EXPECT_EQ(BuildPlanFilePath("sprint plan/a: final", "abcdef0123"), t_.File("cache/plans/sprint_plan_a__final@abcdef0123.md"));
  // A session id can't lead out of the folder.
  EXPECT_EQ(BuildPlanFilePath("x", "../../etc"), t_.File("cache/plans/x@.._.._etc.md"));
}

TEST_F(PlanImageFiles, OnePlanPerSessionAndClearing) {
  ASSERT_TRUE(MakePlanFile(BuildPlanFilePath("one", "s-1"), "s-1").has_value());
  ASSERT_TRUE(MakePlanFile(BuildPlanFilePath("other", "s-10"), "s-10").has_value());
  ASSERT_TRUE(MakePlanFile(BuildPlanFilePath("mine", "x_s-1"), "x_s-1").has_value());
  std::ofstream(BuildPlanFilePath("one", "s-1")) << "old content";
  ASSERT_TRUE(MakePlanFile(BuildPlanFilePath("two", "s-1"), "s-1").has_value());
  EXPECT_EQ(Plans(), (std::vector<std::string>{"mine@x_s-1.md", "other@s-10.md", "two@s-1.md"}));
  EXPECT_EQ(kemor::testing::ReadFile(BuildPlanFilePath("two", "s-1")), "");
  struct stat st {};
  ASSERT_EQ(::stat(BuildPlanFilePath("two", "s-1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(GetPlanDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An empty session id removes nothing.
  ASSERT_TRUE(MakePlanFile(BuildPlanFilePath("anon", ""), "").has_value());
  EXPECT_EQ(Plans().size(), 4u);

  ClearSessionPlanFiles("../s-1");  // refused
  ClearSessionPlanFiles("");
  EXPECT_EQ(Plans().size(), 4u);
  ClearSessionPlanFiles("s-1");
  EXPECT_EQ(Plans(), (std::vector<std::string>{"anon@.md", "mine@x_s-1.md", "other@s-10.md"}));
}

TEST_F(PlanImageFiles, SavesAndClearsImages) {
  std::string png = Png(20, 20);
  std::string p = SaveImageBytesToLocal(png, "s1", "photo.jpeg", "jpg");
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(std::regex_match(p, std::regex(t_.File("cache/images/s1/photo-[0-9a-f]{8}\\.jpg")))) << p;
  EXPECT_EQ(kemor::testing::ReadFile(p), png);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(std::regex_match(GenerateImagePath("/c", "", ".png", ".png"), std::regex("/c/images/default/img-[0-9a-f]{8}\\.png")));
  EXPECT_TRUE(std::regex_match(GenerateImagePath("/c", "s", "../../x.y.gif", ""), std::regex("/c/images/s/x\\.y-[0-9a-f]{8}")));

  std::string b = SaveBase64ImageToLocal("data:image/webp;base64," + image::Base64Encode(png), "s2", "image/webp");
  EXPECT_TRUE(std::regex_match(b, std::regex(t_.File("cache/images/s2/img-[0-9a-f]{8}\\.webp")))) << b;
  EXPECT_EQ(SaveBase64ImageToLocal("!!", "s2", "image/png"), "");
  EXPECT_EQ(SaveImageBytesToLocal(png, "", "a.png", ".png"), "");
  EXPECT_EQ(SaveImageBytesToLocal(png, "../s1", "a.png", ".png"), "");
  // A session whose id starts like another's keeps its own folder.
  std::string longer = SaveImageBytesToLocal(png, "s1-long", "a.png", ".png");
  ASSERT_FALSE(longer.empty());

  ClearSessionImages("..");
  EXPECT_TRUE(fs::exists(p));
  ClearSessionImages("s1");
  EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(fs::exists(longer));
  EXPECT_TRUE(fs::exists(b));
  ClearSessionImages("never-saved");  // a missing folder is ignored
}

}  // namespace
}  // namespace kemor::util
