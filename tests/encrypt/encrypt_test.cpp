#include "encrypt/encrypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

namespace kemor::encrypt {
namespace {

constexpr std::string_view kKey16 = "1234567890abcdef";

TEST(Digest, KnownVectors) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Md5Encode({}), "d41d8cd98f00b204e9800998ecf8427e"},
      {Md5Encode({"a", "b"}), "b96e7bda9c9feee3259b177bd456b0a5"},  // md5("a&b")
      {Md5Encode({"hello"}), "5d41402abc4b2a76b9719d911017c592"},
      {Md5EncodeBytes(""), "d41d8cd98f00b204e9800998ecf8427e"},
      {XxHashHexString(""), "ef46db3751d8e999"},
      {XxHashHexString("a"), "d24ec4f1a98c6e5b"},
      {XxHashHexString("abc"), "44bc2cf5ad770999"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Base64, StandardRoundTripAndErrors) {
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(*Base64Decode("Zm9v\r\nYmFy"), "foobar");
  // whole quanta, then a break, a padded quantum or a short tail
  EXPECT_EQ(*Base64Decode("Zm9vYmFy\nYmF6"), "foobarbaz");
  EXPECT_EQ(*Base64Decode("Zm9vYmFyYg=="), "foobarb");
  EXPECT_EQ(*Base64Decode("Zm9vYm\nFy"), "foobar");
  struct Bad {
    const char* text;
    int64_t offset;
  };
  const Bad bad[] = {{"Zm9", 0}, {"Z", 0}, {"Zm=v", 2}, {"Zg=", 3}, {"Zg==x", 4}, {"Zm!v", 2}, {"=Zm9", 0}, {"Zm9vYm!v", 6}, {"Zm9vYmFyZg", 8}};
  for (const auto& b : bad) {
    auto r = Base64Decode(b.text);
    ASSERT_FALSE(r) << b.text;
    const auto* e = r.error().As<CorruptInputError>();
    ASSERT_NE(e, nullptr) << b.text;
    EXPECT_EQ(e->offset, b.offset) << b.text;
    EXPECT_EQ(r.error().String(), "illegal data at input byte " + std::to_string(b.offset));
  }
}

TEST(Aes, KnownCipherTexts) {
  // Reference values from `openssl enc -aes-128-cbc` with the key as key and IV.
  struct Case {
    std::string plain, cipher;
  };
  const Case cases[] = {
      {"", "mGzaxdBCEJOgZHNafsFmVQ=="},
      {"hello kemor", "4tXFWQcW1XdfVmYMR8QRFA=="},
      {"0123456789abcdef", "2MDGRr7LgLO+4xY4tLjJolwKUPQ/yUFKdSob2r4No6k="},  // aligned: a whole pad block
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*AesEncryptWithBase64(c.plain, kKey16), c.cipher);
    EXPECT_EQ(*AesDecryptWithBase64(c.cipher, kKey16), c.plain);
  }
}

TEST(Aes, LongerKeysRoundTrip) {
  for (std::string key : {std::string(24, 'k'), std::string(32, 'z')}) {
    auto c = AesEncryptWithBase64("secret text", key);
    ASSERT_TRUE(c) << c.error().String();
    EXPECT_EQ(*AesDecryptWithBase64(*c, key), "secret text");
  }
}

TEST(Aes, RejectsBadInput) {
  EXPECT_EQ(AesEncryptWithBase64("x", "short-key!").error().String(), "crypto/aes: invalid key size 10");
  EXPECT_FALSE(AesDecryptWithBase64("mGzaxdBCEJOgZHNafsFmVQ==", "short-key!"));

  std::string wrong_key = "fedcba0987654321";
  struct Case {
    const char* name;
    std::string cipher;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not base64", "***"},
      {"partial block", Base64Encode(std::string(10, 'x'))},
      {"wrong key gives bad padding", *AesEncryptWithBase64("hello kemor", kKey16)},
  };
  for (const auto& c : cases) {
    const std::string_view key = std::string_view(c.name) == "wrong key gives bad padding" ? std::string_view(wrong_key) : kKey16;
    auto r = AesDecryptWithBase64(c.cipher, key);
    EXPECT_FALSE(r) << c.name << " decrypted to " << (r ? *r : "");
  }
  // A last byte that claims more padding than the block holds, and padding bytes that disagree.
  auto raw = [&](std::string block) {
    // Encrypt the block without padding by encrypting block+padding and dropping the pad block.
    auto full = *Base64Decode(*AesEncryptWithBase64(block, kKey16));
    return Base64Encode(full.substr(0, 16));
  };
  std::string too_big(15, 'a');
  too_big.push_back(static_cast<char>(17));
  std::string mixed(13, 'a');
  mixed += "\x02\x03\x03";
  std::string zero(15, 'a');
  zero.push_back('\0');
  for (const auto& block : {too_big, mixed, zero}) EXPECT_FALSE(AesDecryptWithBase64(raw(block), kKey16));
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::string PublicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

TEST(Rsa, EncryptsForTheKeyAndRejectsOthers) {
  std::unique_ptr<EVP_PKEY, PkeyFree> rsa(EVP_RSA_gen(1024));
  ASSERT_TRUE(rsa);
  auto c = RsaEncrypt("top secret", PublicPem(rsa.get()));
  ASSERT_TRUE(c) << c.error().String();
  ASSERT_EQ(c->size(), 128u);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(rsa.get(), nullptr), &EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  unsigned char out[256];
  size_t n = sizeof out;
  ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(c->data()), c->size()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "top secret");

  EXPECT_FALSE(RsaEncrypt(std::string(118, 'x'), PublicPem(rsa.get())));  // longer than 128 - 11

  std::unique_ptr<EVP_PKEY, PkeyFree> ec(EVP_EC_gen("P-256"));
  EXPECT_EQ(RsaEncrypt("x", PublicPem(ec.get())).error().String(), "public key is not an RSA public key");
  for (std::string pem : {std::string("no pem here"),
                          std::string("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n")}) {
    EXPECT_EQ(RsaEncrypt("x", pem).error().String(), "failed to decode PEM block containing public key");
  }
}

TEST(CustomV1, SwapsThirdsAndRoundTrips) {
  EXPECT_EQ(CustomEncryptV1(""), "");
  const char pad = DefaultCustomPadding();
  std::string one = CustomEncryptV1("A");
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[0], pad);  // the last (padding) character moved to the front
  EXPECT_NE(one[3], pad);
  // 4..6 bytes: length 8, T = 2: characters 0-1 trade with 6-7, 2-5 stay.
  std::string s6 = CustomEncryptV1("abcdef");
  std::string back = s6;
  std::swap(back[0], back[6]);
  std::swap(back[1], back[7]);
  std::string plain_enc;
  {
    auto alpha = DefaultCustomAlphabet();
    const unsigned char b[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    for (int q = 0; q < 2; ++q) {
      uint32_t v = uint32_t(b[3 * q]) << 16 | uint32_t(b[3 * q + 1]) << 8 | b[3 * q + 2];
      for (int k = 3; k >= 0; --k) plain_enc += alpha[(v >> (6 * k)) & 0x3f];
    }
  }
  EXPECT_EQ(back, plain_enc);

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n = 0; n < 40; ++n) {
    std::string in = all.substr(n * 5 % 200, n);
    auto r = CustomDecryptV1(CustomEncryptV1(in));
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(*r, in);
  }
  EXPECT_TRUE(CustomDecryptV1("!!!!").error().As<CorruptInputError>() != nullptr);
}

TEST(CustomV1, DecryptParts) {
  auto enc = [](std::string s) { return CustomEncryptV1(s); };
  auto three = CustomDecryptParts(enc("a\nb\nc"), 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(CustomDecryptParts(enc("a\nb"), 3).error().String(), "plain text length do not match");
  EXPECT_EQ(*CustomDecryptParts(enc("a\nb\nc\nd"), 3), (std::vector<std::string>{"a", "b", "c\nd"}));
  EXPECT_FALSE(CustomDecryptParts("!!!!", 1));
}

TEST(CustomV1, ReplaceableAlphabet) {
  EXPECT_FALSE(SetCustomEncoding("abc", '='));
  std::string dup(DefaultCustomAlphabet());
  dup[1] = dup[0];
  EXPECT_FALSE(SetCustomEncoding(dup, '='));
  EXPECT_FALSE(SetCustomEncoding(DefaultCustomAlphabet(), DefaultCustomAlphabet()[5]));

  const std::string std_alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  ASSERT_TRUE(SetCustomEncoding(std_alpha, '='));
  // With the standard alphabet the own variant is base64 with thirds swapped: "Zm9vYg==" -> "==9vYgZm".
  EXPECT_EQ(CustomEncryptV1("foob"), "==9vYgZm");
  EXPECT_EQ(*CustomDecryptV1("==9vYgZm"), "foob");
  ASSERT_TRUE(SetCustomEncoding(DefaultCustomAlphabet(), DefaultCustomPadding()));
}

}  // namespace
}  // namespace kemor::encrypt
