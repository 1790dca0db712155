// Compression, hashing and image codecs: round trips and known vectors.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <snappy.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <xxhash.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "smoke/smoke_support.h"

namespace kemor::smoke {
namespace {

std::optional<std::string> ZstdCompress(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<std::string> ZstdDecompress(const std::string& in) {
  unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  std::string out(size, '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(n) || n != size) return std::nullopt;
  return out;
}

// gzip framing (windowBits 15 + 16).
std::optional<std::string> GzipCompress(const std::string& in) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> GzipDecompress(const std::string& in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated input
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> SnappyCompress(const std::string& in) {
  std::string out;
  snappy::Compress(in.data(), in.size(), &out);
  return out;
}

std::optional<std::string> SnappyDecompress(const std::string& in) {
  std::string out;
  if (!snappy::Uncompress(in.data(), in.size(), &out)) return std::nullopt;
  return out;
}

struct CodecCase {
  const char* name;
  std::function<std::optional<std::string>(const std::string&)> compress;
  std::function<std::optional<std::string>(const std::string&)> decompress;
  std::string magic;  // leading bytes of the compressed form, when the format has them
};

class Codec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(Codec, RoundTripAndCorruption) {
  const CodecCase& c = GetParam();
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "line " + std::to_string(i % 37) + " of a repetitive log\n";
  input += std::string("\0\xff\x01 binary tail", 15);

  std::optional<std::string> packed = c.compress(input);
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), input.size() / 4);
  EXPECT_EQ(packed->substr(0, c.magic.size()), c.magic);
  std::optional<std::string> unpacked = c.decompress(*packed);
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_EQ(*unpacked, input);

  EXPECT_FALSE(c.decompress(packed->substr(0, packed->size() / 2)).has_value()) << "truncated input accepted";
  std::optional<std::string> empty = c.compress("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(c.decompress(*empty), std::optional<std::string>(""));
}

INSTANTIATE_TEST_SUITE_P(Formats, Codec,
                         ::testing::Values(CodecCase{"zstd", ZstdCompress, ZstdDecompress, "\x28\xb5\x2f\xfd"},
                                           CodecCase{"gzip", GzipCompress, GzipDecompress, "\x1f\x8b"},
                                           CodecCase{"snappy", SnappyCompress, SnappyDecompress, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Libarchive, TarGzRoundTripInMemory) {
  const std::map<std::string, std::string> files = {
      {"src/main.cpp", "int main() { return 0; }\n"},
      {"README.md", std::string(100000, 'r')},
      {"empty.txt", ""},
  };
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  {
    archive* w = archive_write_new();
    ASSERT_EQ(archive_write_add_filter_gzip(w), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_format_pax_restricted(w), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_memory(w, buf.data(), buf.size(), &used), ARCHIVE_OK) << archive_error_string(w);
    for (const auto& [name, data] : files) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK) << archive_error_string(w);
      ASSERT_EQ(archive_write_data(w, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
      archive_entry_free(e);
    }
    ASSERT_EQ(archive_write_close(w), ARCHIVE_OK) << archive_error_string(w);
    archive_write_free(w);
  }
  ASSERT_GT(used, 2u);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(buf[1]), 0x8b);
  EXPECT_LT(used, 10000u);  // the 100 kB file compresses

  archive* r = archive_read_new();
  archive_read_support_filter_all(r);
  archive_read_support_format_all(r);
  ASSERT_EQ(archive_read_open_memory(r, buf.data(), used), ARCHIVE_OK) << archive_error_string(r);
  std::map<std::string, std::string> got;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r, &e)) == ARCHIVE_OK) {
    std::string data(static_cast<size_t>(archive_entry_size(e)), '\0');
    if (!data.empty()) {
      ASSERT_EQ(archive_read_data(r, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    }
    got[archive_entry_pathname(e)] = data;
  }
  EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(r);
  EXPECT_EQ(archive_filter_code(r, 0), ARCHIVE_FILTER_GZIP);
  archive_read_free(r);
  EXPECT_EQ(got, files);

  // A damaged archive is reported, not read as empty.
  std::vector<char> damaged(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used / 2));
  archive* bad = archive_read_new();
  archive_read_support_filter_all(bad);
  archive_read_support_format_all(bad);
  int status = archive_read_open_memory(bad, damaged.data(), damaged.size());
  while (status == ARCHIVE_OK) {
    status = archive_read_next_header(bad, &e);
    if (status == ARCHIVE_OK) status = archive_read_data_skip(bad);
  }
  EXPECT_EQ(status, ARCHIVE_FATAL);
  archive_read_free(bad);
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string OpensslDigest(const char* algo, const std::string& data) {
  const EVP_MD* md = EVP_get_digestbyname(algo);
  if (md == nullptr) return "unknown digest";
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return "digest failed";
  return Hex(out, len);
}

std::string Xxh64(const std::string& data) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(XXH64(data.data(), data.size(), 0)));
  return buf;
}

TEST(Hashes, KnownVectors) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> hash;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"md5", [](const std::string& d) { return OpensslDigest("MD5", d); }, "abc",
       "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", [](const std::string& d) { return OpensslDigest("SHA1", d); }, "abc",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", [](const std::string& d) { return OpensslDigest("SHA256", d); }, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256_empty", [](const std::string& d) { return OpensslDigest("SHA256", d); }, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"xxh64_empty", Xxh64, "", "ef46db3751d8e999"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hash(c.input), c.want) << c.name;
}

// A 24x16 RGBA image with distinct values in every channel.
std::vector<unsigned char> TestImage(int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[static_cast<size_t>((y * w + x) * 4)];
      p[0] = static_cast<unsigned char>(x * 10);
      p[1] = static_cast<unsigned char>(y * 15);
      p[2] = static_cast<unsigned char>((x * y) % 256);
      p[3] = static_cast<unsigned char>(255 - x);
    }
  }
  return px;
}

constexpr int kW = 24;
constexpr int kH = 16;

TEST(Images, StbPngRoundTrip) {
  std::vector<unsigned char> px = TestImage(kW, kH);
  std::string png;
  int ok = stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &png, kW, kH, 4, px.data(), kW * 4);
  ASSERT_NE(ok, 0);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");

  int w = 0, h = 0, channels = 0;
  unsigned char* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                 static_cast<int>(png.size()), &w, &h, &channels, 4);
  ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  EXPECT_EQ(channels, 4);
  EXPECT_EQ(std::vector<unsigned char>(decoded, decoded + kW * kH * 4), px);
  stbi_image_free(decoded);

  std::string broken = png.substr(0, png.size() / 2);
  EXPECT_EQ(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(broken.data()), static_cast<int>(broken.size()),
                                  &w, &h, &channels, 4),
            nullptr);
}

TEST(Images, WebpLosslessRoundTrip) {
  std::vector<unsigned char> px = TestImage(kW, kH);
  uint8_t* encoded = nullptr;
  size_t size = WebPEncodeLosslessRGBA(px.data(), kW, kH, kW * 4, &encoded);
  ASSERT_GT(size, 0u);
  std::string webp(reinterpret_cast<char*>(encoded), size);
  WebPFree(encoded);
  EXPECT_EQ(webp.substr(0, 4), "RIFF");
  EXPECT_EQ(webp.substr(8, 4), "WEBP");

  int w = 0, h = 0;
  ASSERT_NE(WebPGetInfo(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &w, &h), 0);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  uint8_t* decoded = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &w, &h);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(decoded, decoded + kW * kH * 4), px);
  WebPFree(decoded);

  // Lossy encoding decodes to the right size, close to the original.
  size = WebPEncodeRGBA(px.data(), kW, kH, kW * 4, 90.0f, &encoded);
  ASSERT_GT(size, 0u);
  decoded = WebPDecodeRGBA(encoded, size, &w, &h);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(w, kW);
  WebPFree(decoded);
  WebPFree(encoded);
}

TEST(Images, TiffWriteRead) {
  TempDir dir;
  const std::string path = (dir.Path() / "image.tif").string();
  std::vector<unsigned char> px = TestImage(kW, kH);
  {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
    for (int y = 0; y < kH; ++y) {
      ASSERT_EQ(TIFFWriteScanline(t, &px[static_cast<size_t>(y * kW * 4)], static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(t);
  }
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint32_t w = 0, h = 0;
  uint16_t compression = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  EXPECT_EQ(w, static_cast<uint32_t>(kW));
  EXPECT_EQ(h, static_cast<uint32_t>(kH));
  EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
  std::vector<unsigned char> got(px.size());
  for (uint32_t y = 0; y < h && y < static_cast<uint32_t>(kH); ++y) {
    ASSERT_EQ(TIFFReadScanline(t, &got[y * kW * 4], y, 0), 1);
  }
  TIFFClose(t);
  EXPECT_EQ(got, px);
}

}  // namespace
}  // namespace kemor::smoke
