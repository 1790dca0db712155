// The encrypted profile file format: chunk layout, the reader's refusals and damaged files.
#include "profiler-kit/crypto/crypto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "profiling_fixtures.h"
#include "support/test_util.h"

namespace kemor::profiler_kit::crypto {
namespace {

using testing::RandomKey;
using testing::ReadProfileBytes;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

void Overwrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string WriteEncrypted(const kemor::testing::TempDir& dir, const std::string& key, const std::string& data) {
  const std::string path = dir.File("p/f.pprof.enc");
  auto w = CreateWriter(EncryptionConfig{true, key}, path);
  EXPECT_TRUE(w.has_value());
  EXPECT_TRUE((*w)->Write(data).has_value());
  EXPECT_TRUE((*w)->Close().has_value());
  return path;
}

TEST(CryptoFile, ChunkLayoutAndSizes) {
  kemor::testing::TempDir dir("kcr");
  const std::string key = RandomKey();
  struct Case {
    size_t plain;
    size_t fileSize;
    std::vector<uint32_t> chunkLengths;
  };
  const Case cases[] = {
      {10000, 10081, {4112, 4112, 1824}},
      {0, 21, {}},
      {4096, 21 + 4 + 4112, {4112}},
      {1, 21 + 4 + 17, {17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string data = Pattern(c.plain);
    const std::string path = WriteEncrypted(dir, key, data);
    const std::string file = kemor::testing::ReadFile(path);
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(file.substr(0, 9), std::string("ZARNENC1\x0c", 9));
    size_t off = 21;
    for (uint32_t want : c.chunkLengths) {
      const auto* b = reinterpret_cast<const unsigned char*>(file.data() + off);
      EXPECT_EQ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3], want);
      off += 4 + want;
    }
    EXPECT_EQ(off, file.size());
    auto back = ReadProfileBytes(path, key);
    ASSERT_TRUE(back.has_value()) << back.error().String();
    EXPECT_EQ(*back, data);
    EXPECT_EQ(kemor::testing::FileMode(path), 0600u);
    EXPECT_EQ(kemor::testing::FileMode(dir.Path() / "p"), 0700u);
  }
}

TEST(CryptoFile, DamagedAndForeignFiles) {
  kemor::testing::TempDir dir("kcr");
  const std::string key = RandomKey();
  const std::string good = kemor::testing::ReadFile(WriteEncrypted(dir, key, Pattern(10000)));
  auto bytesAt = [](std::string s, size_t at, const std::string& with) { return s.replace(at, with.size(), with); };
  std::string swapped = good.substr(0, 21) + good.substr(21 + 4116, 4116) + good.substr(21, 4116) + good.substr(21 + 8232);
  std::string flipped = good;
  flipped[21 + 4 + 100] ^= 0x01;
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> key;
    std::string error;  // prefix of the error; empty: reads
    size_t readsBytes = 0;
  };
  const Case cases[] = {
      {"flipped sealed byte", flipped, key, "failed to decrypt data: "},
      {"swapped chunks", swapped, key, "failed to decrypt data: "},
      {"other key", good, RandomKey(), "failed to decrypt data: "},
      {"nonce size 16", bytesAt(good, 8, "\x10"), key, "failed to create crypto reader: invalid nonce size: expected 12, got 16"},
      {"chunk length 0", bytesAt(good, 21, std::string("\0\0\0\0", 4)), key, "invalid chunk size: 0"},
      {"chunk length 1,048,577", bytesAt(good, 21, std::string("\x00\x10\x00\x01", 4)), key, "invalid chunk size: 1048577"},
      {"cut after a whole chunk", good.substr(0, 21 + 4116), key, "", 4096},
      {"cut inside a length", good.substr(0, 21 + 2), key, "unexpected EOF"},
      {"cut inside sealed data", good.substr(0, 21 + 4 + 100), key, "failed to read encrypted data: unexpected EOF"},
      {"no key", good, std::nullopt, "encrypted file requires 32-byte key"},
      {"short key", good, std::string(16, 'k'), "encrypted file requires 32-byte key"},
      {"plain short file", "abc", std::nullopt, "", 3},
      {"plain file", "not an encrypted profile", key, "", 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("case.bin");
    Overwrite(path, c.file);
    auto got = ReadProfileBytes(path, c.key);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().String();
      EXPECT_EQ(got->size(), c.readsBytes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().String().rfind(c.error, 0), 0u) << got.error().String();
    }
  }
}

TEST(CryptoFile, EncryptedCheckAndWriterRules) {
  kemor::testing::TempDir dir("kcr");
  const std::string key = RandomKey();
  const std::string enc = WriteEncrypted(dir, key, "x");
  Overwrite(dir.File("short"), "ZARN");
  Overwrite(dir.File("plain"), "ZARNENC2 and more");
  EXPECT_TRUE(*IsEncryptedFile(enc));
  EXPECT_FALSE(*IsEncryptedFile(dir.File("short")));
  EXPECT_FALSE(*IsEncryptedFile(dir.File("plain")));
  EXPECT_FALSE(IsEncryptedFile(dir.File("missing")).has_value());

  auto bad = CreateWriter(EncryptionConfig{true, "short"}, dir.File("bad.enc"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().String(), "failed to create crypto writer: key must be 32 bytes for AES-256");
  EXPECT_FALSE(std::filesystem::exists(dir.File("bad.enc")));

  auto w = CreateWriter(EncryptionConfig{true, key}, dir.File("w.enc"));
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->Close().has_value());
  EXPECT_TRUE((*w)->Close().has_value());  // a second close writes nothing
  auto after = (*w)->Write("late");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().String(), "crypto writer is closed");
  EXPECT_EQ(kemor::testing::ReadFile(dir.File("w.enc")).size(), 21u);

  auto plain = CreateWriter(std::nullopt, dir.File("plain.pprof"));
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE((*plain)->Write("raw bytes").has_value());
  ASSERT_TRUE((*plain)->Close().has_value());
  EXPECT_EQ(kemor::testing::ReadFile(dir.File("plain.pprof")), "raw bytes");
}

TEST(CryptoFile, NonceCarries) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {std::string(11, '\0') + "\x01", std::string(11, '\0') + "\x02"},
      {std::string(10, '\0') + "\x01\xff", std::string(10, '\0') + std::string("\x02\x00", 2)},
      {std::string(12, '\xff'), std::string(12, '\0')},
  };
  for (const auto& c : cases) {
    std::string n = c.in;
    IncrementNonce(n);
    EXPECT_EQ(n, c.out);
  }
}

}  // namespace
}  // namespace kemor::profiler_kit::crypto
