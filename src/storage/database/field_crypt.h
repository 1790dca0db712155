#pragma once
// Encryption of the conversation fields of the chat database: AES-CBC under the `dbEncryptKey`
// setting, PKCS#7 padding, standard Base64. Empty values are stored empty.
#include <string>

#include "base/result.h"
#include "storage/database/records.h"

namespace kemor::storage::database {

// The key in use: the one set here, else the `dbEncryptKey` setting (default "Hn4vKd8Tm2Lr6Xs9").
std::string DbEncryptKey();
void SetDbEncryptKey(std::string key);  // empty: back to the setting
// The `dbEncryptKey` setting: KEMOR_DB_ENCRYPT_KEY when set, else the built-in default.
std::string DbEncryptKeySetting();

base::Result<std::string> doEncrypt(const std::string& plain);
// Fails with "decrypt error" on text that is not a valid cipher text under the key.
base::Result<std::string> doDecrypt(const std::string& cipher);

// The four encrypted fields of a record, in order; the first failure stops and is returned.
base::Status encryptRecord(ChatRecord* r);
base::Status decryptRecord(ChatRecord* r);
base::Status encryptTaskTree(TaskTree* t);
base::Status decryptTaskTree(TaskTree* t);

}  // namespace kemor::storage::database
