#include "encrypt/encrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <xxhash.h>

#include <array>
#include <memory>
#include <mutex>

namespace kemor::encrypt {
namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kOwnAlphabet = "15RUBLhiTWZQ3scAm8nMGDez7YlfO2atNoPySjp_b9IEvV4q-HKFx0Cgduk6XrJw";
constexpr char kOwnPadding = '.';

class Encoding {
 public:
  Encoding(std::string_view alphabet, char pad) : pad_(pad) {
    for (size_t i = 0; i < 64; ++i) encode_[i] = alphabet[i];
    decode_map_.fill(0xff);
    for (size_t i = 0; i < 64; ++i) decode_map_[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }

  std::string Encode(std::string_view src) const {
    std::string out;
    out.resize((src.size() + 2) / 3 * 4);
    size_t di = 0, si = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(src.data());
    size_t n = src.size() / 3 * 3;
    while (si < n) {
      uint32_t v = uint32_t(s[si]) << 16 | uint32_t(s[si + 1]) << 8 | s[si + 2];
      out[di] = encode_[v >> 18 & 0x3f];
      out[di + 1] = encode_[v >> 12 & 0x3f];
      out[di + 2] = encode_[v >> 6 & 0x3f];
      out[di + 3] = encode_[v & 0x3f];
      si += 3;
      di += 4;
    }
    size_t rem = src.size() - si;
    if (rem == 0) return out;
    uint32_t v = uint32_t(s[si]) << 16;
    if (rem == 2) v |= uint32_t(s[si + 1]) << 8;
    out[di] = encode_[v >> 18 & 0x3f];
    out[di + 1] = encode_[v >> 12 & 0x3f];
    if (rem == 2) {
      out[di + 2] = encode_[v >> 6 & 0x3f];
      out[di + 3] = pad_;
    } else {
      out[di + 2] = pad_;
      out[di + 3] = pad_;
    }
    return out;
  }

  // Decoding that accepts line breaks anywhere and padding only at the end (not strict about
  // the unused low bits of the last quantum).
  base::Result<std::string> Decode(std::string_view src) const {
    std::string out;
    out.resize(src.size() / 4 * 3 + 3);
    size_t n = 0, si = 0;
    while (si < src.size()) {
      // runs of four alphabet characters: the common case, decoded without the checks below
      {
        const auto* in = reinterpret_cast<const uint8_t*>(src.data());
        auto* o = reinterpret_cast<uint8_t*>(out.data());
        const uint8_t* map = decode_map_.data();
        while (si + 4 <= src.size()) {
          const uint8_t a = map[in[si]], b = map[in[si + 1]], c = map[in[si + 2]], d = map[in[si + 3]];
          if ((a | b | c | d) >= 64) break;
          o[n] = static_cast<uint8_t>(a << 2 | b >> 4);
          o[n + 1] = static_cast<uint8_t>(b << 4 | c >> 2);
          o[n + 2] = static_cast<uint8_t>(c << 6 | d);
          n += 3;
          si += 4;
        }
        if (si >= src.size()) break;
      }
      uint8_t dst[3];
      int64_t bad = -1;
      int ninc = DecodeQuantum(dst, src, si, bad);
      for (int i = 0; i < ninc; ++i) out[n++] = static_cast<char>(dst[i]);
      if (bad >= 0) {
        return base::Fail(base::Error::WithPayload(CorruptInputError{bad}, "illegal data at input byte " + std::to_string(bad)));
      }
    }
    out.resize(n);
    return out;
  }

 private:
  static bool IsBreak(char c) { return c == '\n' || c == '\r'; }

  // One quantum from src at si; returns the bytes written and sets bad to an offset on failure.
  int DecodeQuantum(uint8_t* dst, std::string_view src, size_t& si, int64_t& bad) const {
    uint8_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    for (int j = 0; j < 4; ++j) {
      if (src.size() == si) {
        if (j == 0) return 0;
        bad = static_cast<int64_t>(si) - j;  // padding is required
        return 0;
      }
      char in = src[si];
      ++si;
      uint8_t out = decode_map_[static_cast<uint8_t>(in)];
      if (out != 0xff) {
        dbuf[j] = out;
        continue;
      }
      if (IsBreak(in)) {
        --j;
        continue;
      }
      if (in != pad_) {
        bad = static_cast<int64_t>(si) - 1;
        return 0;
      }
      switch (j) {
        case 0:
        case 1:
          bad = static_cast<int64_t>(si) - 1;
          return 0;
        case 2:
          while (si < src.size() && IsBreak(src[si])) ++si;
          if (si == src.size()) {
            bad = static_cast<int64_t>(src.size());
            return 0;
          }
          if (src[si] != pad_) {
            bad = static_cast<int64_t>(si) - 1;
            return 0;
          }
          ++si;
          break;
        default:
          break;
      }
      while (si < src.size() && IsBreak(src[si])) ++si;
      if (si < src.size()) bad = static_cast<int64_t>(si);  // trailing garbage
      dlen = j;
      break;
    }
    uint32_t val = uint32_t(dbuf[0]) << 18 | uint32_t(dbuf[1]) << 12 | uint32_t(dbuf[2]) << 6 | dbuf[3];
    uint8_t b[3] = {uint8_t(val >> 16), uint8_t(val >> 8), uint8_t(val)};
    for (int i = 0; i < dlen - 1; ++i) dst[i] = b[i];
    return dlen - 1;
  }

  std::array<char, 64> encode_{};
  std::array<uint8_t, 256> decode_map_{};
  char pad_;
};

const Encoding& StdEncoding() {
  static const Encoding e(kStdAlphabet, '=');
  return e;
}

std::mutex g_own_mu;
std::shared_ptr<const Encoding>& OwnSlot() {
  static std::shared_ptr<const Encoding> e = std::make_shared<Encoding>(kOwnAlphabet, kOwnPadding);
  return e;
}
std::shared_ptr<const Encoding> OwnEncoding() {
  std::lock_guard lock(g_own_mu);
  return OwnSlot();
}

// The first third and the last third of the text trade places; applying it twice is the identity.
void SwapThirds(std::string& s) {
  size_t l = s.size(), t = l / 3;
  for (size_t i = 0; i < t; ++i) std::swap(s[i], s[l - t + i]);
}

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0xf];
  }
  return out;
}

std::string OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

const EVP_CIPHER* CbcCipher(size_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Raw AES-CBC without library padding; the caller pads and unpads.
base::Result<std::string> AesCbc(std::string_view in, std::string_view key, bool encrypt) {
  const EVP_CIPHER* cipher = CbcCipher(key.size());
  if (cipher == nullptr) return base::Failf("crypto/aes: invalid key size {}", key.size());
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, k, encrypt ? 1 : 0) != 1) {
    return base::Fail(OpensslError("aes init failed"));
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    return base::Fail(OpensslError("aes failed"));
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

base::Result<std::string> AesEncryptWithBase64(std::string_view plain, std::string_view key) {
  if (CbcCipher(key.size()) == nullptr) return base::Failf("crypto/aes: invalid key size {}", key.size());
  const size_t n = 16 - plain.size() % 16;
  std::string padded(plain.size() + n, static_cast<char>(n));
  plain.copy(padded.data(), plain.size());
  auto c = AesCbc(padded, key, true);
  if (!c) return base::Fail(c.error());
  return Base64Encode(*c);
}

base::Result<std::string> AesDecryptWithBase64(std::string_view cipher_base64, std::string_view key) {
  auto raw = Base64Decode(cipher_base64);
  if (!raw) return base::Fail(raw.error());
  if (CbcCipher(key.size()) == nullptr) return base::Failf("crypto/aes: invalid key size {}", key.size());
  if (raw->empty() || raw->size() % 16 != 0) {
    return base::Failf("aes: cipher text length {} is not a positive multiple of the block size", raw->size());
  }
  auto p = AesCbc(*raw, key, false);
  if (!p) return base::Fail(p.error());
  std::string& plain = *p;
  auto n = static_cast<uint8_t>(plain.back());
  if (n == 0 || n > 16 || n > plain.size()) return base::Failf("aes: invalid padding");
  for (size_t i = plain.size() - n; i < plain.size(); ++i) {
    if (static_cast<uint8_t>(plain[i]) != n) return base::Failf("aes: invalid padding");
  }
  plain.resize(plain.size() - n);
  return std::move(plain);
}

namespace {

const EVP_CIPHER* GcmCipher(size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

constexpr size_t kGcmNonce = 12;
constexpr size_t kGcmTag = 16;

}  // namespace

base::Result<std::string> AesGcmSeal(std::string_view plain, std::string_view key, std::string_view nonce) {
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  if (cipher == nullptr) return base::Failf("crypto/aes: invalid key size {}", key.size());
  if (nonce.size() != kGcmNonce) return base::Failf("cipher: incorrect nonce length given to GCM");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(nonce);
  out.resize(kGcmNonce + plain.size() + kGcmTag);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kGcmNonce;
  int n = 0;
  int tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTag, dst + plain.size()) != 1) {
    ERR_clear_error();
    return base::Failf("cipher: GCM encryption failed");
  }
  return out;
}

base::Result<std::string> AesGcmOpen(std::string_view sealed, std::string_view key) {
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  if (cipher == nullptr) return base::Failf("crypto/aes: invalid key size {}", key.size());
  if (sealed.size() < kGcmNonce) return base::Failf("cipher text too short");
  if (sealed.size() < kGcmNonce + kGcmTag) return base::Failf("cipher: message authentication failed");
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* body = nonce + kGcmNonce;
  const size_t bodyLen = sealed.size() - kGcmNonce - kGcmTag;
  std::string tag(sealed.substr(kGcmNonce + bodyLen));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(bodyLen, '\0');
  int n = 0;
  int tail = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, body,
                        static_cast<int>(bodyLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) != 1) {
    ERR_clear_error();
    return base::Failf("cipher: message authentication failed");
  }
  return plain;
}

base::Result<std::string> RsaEncrypt(std::string_view plain, std::string_view pem) {
  // Find the first PEM block and require its type to be exactly "PUBLIC KEY".
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return base::Failf("failed to decode PEM block containing public key");
  }
  std::string type = name;
  OPENSSL_free(name);
  OPENSSL_free(header);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(data, [](unsigned char* p) { OPENSSL_free(p); });
  if (type != "PUBLIC KEY") return base::Failf("failed to decode PEM block containing public key");
  const unsigned char* p = data;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, len), &EVP_PKEY_free);
  if (!key) return base::Fail(OpensslError("x509: failed to parse public key"));
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return base::Failf("public key is not an RSA public key");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return base::Fail(OpensslError("rsa init failed"));
  }
  size_t key_size = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  if (plain.size() > key_size - 11) return base::Failf("crypto/rsa: message too long for RSA key size");
  size_t out_len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, in, plain.size()) != 1) return base::Fail(OpensslError("rsa encrypt failed"));
  std::string out(out_len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len, in, plain.size()) != 1) {
    return base::Fail(OpensslError("rsa encrypt failed"));
  }
  out.resize(out_len);
  return out;
}

std::string Md5EncodeBytes(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
  return Hex(md, n);
}

std::string Md5Encode(const std::vector<std::string>& texts) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '&';
    joined += texts[i];
  }
  return Md5EncodeBytes(joined);
}

std::string XxHashHexString(std::string_view text) {
  XXH64_hash_t h = XXH64(text.data(), text.size(), 0);
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(h >> (56 - 8 * i));
  return Hex(b, 8);
}

std::string Base64Encode(std::string_view bytes) { return StdEncoding().Encode(bytes); }
base::Result<std::string> Base64Decode(std::string_view text) { return StdEncoding().Decode(text); }

std::string CustomEncryptV1(std::string_view bytes) {
  std::string s = OwnEncoding()->Encode(bytes);
  SwapThirds(s);
  return s;
}

base::Result<std::string> CustomDecryptV1(std::string_view text) {
  std::string s(text);
  SwapThirds(s);
  return OwnEncoding()->Decode(s);
}

base::Result<std::vector<std::string>> CustomDecryptParts(std::string_view text, int parts) {
  auto plain = CustomDecryptV1(text);
  if (!plain) return base::Fail(plain.error());
  std::vector<std::string> out;
  std::string_view rest = *plain;
  while (parts > 0 && static_cast<int>(out.size()) < parts - 1) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    out.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  if (parts > 0) out.emplace_back(rest);
  if (static_cast<int>(out.size()) != parts) return base::Failf("plain text length do not match");
  return out;
}

base::Status SetCustomEncoding(std::string_view alphabet, char pad) {
  if (alphabet.size() != 64) return base::Failf("custom alphabet must have 64 characters, got {}", alphabet.size());
  std::array<bool, 256> seen{};
  for (char c : alphabet) {
    auto u = static_cast<uint8_t>(c);
    if (seen[u]) return base::Failf("custom alphabet repeats byte {}", static_cast<int>(c));
    if (c == '\n' || c == '\r') return base::Failf("custom alphabet must not hold line breaks");
    seen[u] = true;
  }
  if (seen[static_cast<uint8_t>(pad)] || pad == '\n' || pad == '\r') return base::Failf("custom padding must be outside the alphabet");
  auto e = std::make_shared<const Encoding>(alphabet, pad);
  std::lock_guard lock(g_own_mu);
  OwnSlot() = std::move(e);
  return base::Ok();
}

std::string_view DefaultCustomAlphabet() { return kOwnAlphabet; }
char DefaultCustomPadding() { return kOwnPadding; }

}  // namespace kemor::encrypt
