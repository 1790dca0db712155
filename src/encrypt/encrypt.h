#pragma once
// Small stateless transforms: AES text encryption with a base64 result, RSA encryption with a PEM
// public key, MD5 and XXH64 hex digests, standard base64 and the program's own base64 variant.
// Keys are always supplied by the caller.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::encrypt {

// The offset of the first bad byte of a base64 text; found again with Error::As<CorruptInputError>().
struct CorruptInputError {
  int64_t offset = 0;
};

// AES-CBC with PKCS#7 padding; the key (16, 24 or 32 bytes) is also the IV (its first 16 bytes).
base::Result<std::string> AesEncryptWithBase64(std::string_view plain, std::string_view key);
// Rejects texts that are empty, not whole blocks, or carry bad padding.
base::Result<std::string> AesDecryptWithBase64(std::string_view cipher_base64, std::string_view key);

// AES-GCM (16, 24 or 32-byte key, 12-byte nonce, 16-byte tag, no additional data). The sealed form is
// the nonce, the cipher text and the tag, in that order. Opening fails on data shorter than the nonce,
// on a wrong key and on any change to the sealed bytes.
base::Result<std::string> AesGcmSeal(std::string_view plain, std::string_view key, std::string_view nonce);
base::Result<std::string> AesGcmOpen(std::string_view sealed, std::string_view key);

// RSAES-PKCS1-v1_5 with the first "PUBLIC KEY" PEM block of pem; raw cipher bytes.
base::Result<std::string> RsaEncrypt(std::string_view plain, std::string_view pem);

// MD5 of the texts joined by "&", 32 lower-case hex digits.
std::string Md5Encode(const std::vector<std::string>& texts);
std::string Md5EncodeBytes(std::string_view bytes);
// XXH64 (seed 0), 16 lower-case hex digits, big-endian.
std::string XxHashHexString(std::string_view text);

// RFC 4648 base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);
base::Result<std::string> Base64Decode(std::string_view text);

// The own variant: base64 over the own alphabet and padding character, then the first and last
// thirds of the text trade places.
std::string CustomEncryptV1(std::string_view bytes);
base::Result<std::string> CustomDecryptV1(std::string_view text);
// Decodes and splits the plain text at line feeds into exactly `parts` texts (the last keeps the rest).
base::Result<std::vector<std::string>> CustomDecryptParts(std::string_view text, int parts);

// The own alphabet and padding character are deployment settings shared with every peer. The
// defaults are built in; SetCustomEncoding replaces them (64 distinct bytes, padding outside them).
// Call it at start-up, before any use.
base::Status SetCustomEncoding(std::string_view alphabet, char pad);
std::string_view DefaultCustomAlphabet();
char DefaultCustomPadding();

}  // namespace kemor::encrypt
