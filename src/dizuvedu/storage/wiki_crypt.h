#pragma once
// Long wiki texts at rest: "WikiEncrypted:" and the Base64 of AES-128-CBC under the storage layer's field
// key (the key's bytes are also the IV; there is no integrity check). Empty texts stay empty; readers take
// plain text too. The record steps change the record in place.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "definition/wiki_records.h"

namespace kemor::dizuvedu::storage {

inline constexpr std::string_view kWikiEncryptedPrefix = "WikiEncrypted:";

base::Result<std::string> doWikiEncrypt(std::string_view text);
// A text without the prefix comes back unchanged; "wiki decrypt error" when the payload does not decode.
base::Result<std::string> doWikiDecrypt(std::string_view text);

base::Status EncryptWikiItem(definition::AgentWikiItem* item);
base::Status DecryptWikiItem(definition::AgentWikiItem* item);
void DecryptWikiItems(std::vector<definition::AgentWikiItem>& items);
base::Status EncryptWikiCatalog(definition::AgentWikiCatalog* catalog);
base::Status decryptWikiCatalog(definition::AgentWikiCatalog* catalog);
base::Status encryptWikiRepo(definition::AgentWikiRepo* repo);
base::Status decryptWikiRepo(definition::AgentWikiRepo* repo);
base::Status EncryptWikiEvent(definition::AgentWikiEvent* event);
base::Status DecryptWikiEvent(definition::AgentWikiEvent* event);

}  // namespace kemor::dizuvedu::storage
