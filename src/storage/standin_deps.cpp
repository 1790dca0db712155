#include "storage/standin_deps.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "base/task_pool.h"
#include "common/logging/logging.h"

namespace kemor::storage::standin {

std::string GetZarnHomePath() {
  if (const char* h = std::getenv("KEMOR_HOME"); h && *h) return h;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.kemor";
}

std::string GetZarnCachePath() { return GetZarnHomePath() + "/cache"; }

namespace {

const EVP_CIPHER* CipherFor(size_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

base::Result<std::string> Crypt(const std::string& in, const std::string& key, bool enc) {
  const EVP_CIPHER* c = CipherFor(key.size());
  if (!c) return base::Failf("crypto/aes: invalid key size {}", key.size());
  CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // The vector is the key's first 16 bytes.
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, k, k, enc ? 1 : 0) != 1) return base::Fail("cipher init failed");
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1) {
    return base::Fail("cipher update failed");
  }
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1) {
    return base::Fail(enc ? "cipher final failed" : "invalid padding or block size");
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string B64Encode(const std::string& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

base::Result<std::string> B64Decode(const std::string& in) {
  if (in.size() % 4 != 0) return base::Fail("illegal base64 data: length");
  auto val = [](char ch) -> int {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char ch = in[i + j];
      if (ch == '=' && i + 4 == in.size() && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad) return base::Failf("illegal base64 data at input byte {}", i + j);
      v[j] = val(ch);
      if (v[j] < 0) return base::Failf("illegal base64 data at input byte {}", i + j);
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += char(n >> 16);
    if (pad < 2) out += char((n >> 8) & 0xff);
    if (pad < 1) out += char(n & 0xff);
  }
  return out;
}

}  // namespace

base::Result<std::string> AesEncryptWithBase64(const std::string& plain, const std::string& key) {
  auto c = Crypt(plain, key, true);
  if (!c) return c;
  return B64Encode(*c);
}

base::Result<std::string> AesDecryptWithBase64(const std::string& cipher, const std::string& key) {
  auto raw = B64Decode(cipher);
  if (!raw) return raw;
  if (raw->empty() || raw->size() % 16 != 0) return base::Fail("crypto/cipher: input not full blocks");
  return Crypt(*raw, key, false);
}

void GoSafe(const base::Context& ctx, std::function<void()> fn, const std::string& scene) {
  base::Go([ctx, fn = std::move(fn), scene] {
    try {
      fn();
    } catch (const std::exception& e) {
      RecoverThenReport(ctx, scene, e.what());
    } catch (...) {
      RecoverThenReport(ctx, scene, "unknown exception");
    }
  });
}

void RecoverThenReport(const base::Context& /*ctx*/, const std::string& scene, const std::string& cause) {
  common::logging::Errorf("panic recovered, scene: {}, err: {}", scene, cause);
}

std::string DbEncryptKeySetting() {
  if (const char* k = std::getenv("KEMOR_DB_ENCRYPT_KEY"); k && *k) return k;
  return "Hn4vKd8Tm2Lr6Xs9";
}

}  // namespace kemor::storage::standin
