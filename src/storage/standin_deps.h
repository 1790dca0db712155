#pragma once
// Temporary: replaced by the real packages (util, encrypt, core/stable, config) when they land.
// Each function has only the behaviour the storage layer relies on.
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::storage::standin {

// The engine's home folder: KEMOR_HOME, else ~/.kemor.
std::string GetZarnHomePath();
// The cache folder: <home>/cache.
std::string GetZarnCachePath();

// AES (key length picks AES-128/192/256), PKCS#7 padding, CBC with the key as vector, standard
// Base64. Decryption fails on bad Base64, a partial block or bad padding.
base::Result<std::string> AesEncryptWithBase64(const std::string& plain, const std::string& key);
base::Result<std::string> AesDecryptWithBase64(const std::string& cipher, const std::string& key);

// Runs fn in a pooled task; anything it throws is caught and logged with the scene.
void GoSafe(const base::Context& ctx, std::function<void()> fn, const std::string& scene);
// Logs a caught crash with its scene.
void RecoverThenReport(const base::Context& ctx, const std::string& scene, const std::string& cause);
inline const std::string SceneDatabase = "database";

// The user setting `dbEncryptKey` (KEMOR_DB_ENCRYPT_KEY until the settings store provides it).
std::string DbEncryptKeySetting();

}  // namespace kemor::storage::standin
