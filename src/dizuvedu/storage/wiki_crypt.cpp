#include "dizuvedu/storage/wiki_crypt.h"

#include <exception>

#include "common/logging/logging.h"
#include "encrypt/encrypt.h"
#include "storage/database/field_crypt.h"

namespace kemor::dizuvedu::storage {

namespace {

bool HasWikiPrefix(std::string_view s) { return s.substr(0, kWikiEncryptedPrefix.size()) == kWikiEncryptedPrefix; }

// Encodes one field unless it is empty or already encoded; the skip is logged by the callers that say so.
base::Status EncryptField(std::string& field, std::string_view skipLine) {
  if (field.empty()) return base::Ok();
  if (HasWikiPrefix(field)) {
    if (!skipLine.empty()) common::logging::Debug(skipLine);
    return base::Ok();
  }
  auto enc = doWikiEncrypt(field);
  if (!enc) return base::Fail(enc.error());
  field = std::move(*enc);
  return base::Ok();
}

void DecryptField(std::string& field) {
  if (auto dec = doWikiDecrypt(field)) field = std::move(*dec);
}

}  // namespace

base::Result<std::string> doWikiEncrypt(std::string_view text) {
  if (text.empty()) return std::string();
  auto enc = encrypt::AesEncryptWithBase64(text, kemor::storage::database::DbEncryptKey());
  if (!enc || enc->empty()) return base::Fail("wiki encrypt error");
  std::string out(kWikiEncryptedPrefix);
  out += *enc;
  return out;
}

base::Result<std::string> doWikiDecrypt(std::string_view text) {
  if (text.empty()) return std::string();
  if (!HasWikiPrefix(text)) return std::string(text);
  try {
    auto dec = encrypt::AesDecryptWithBase64(text.substr(kWikiEncryptedPrefix.size()),
                                             kemor::storage::database::DbEncryptKey());
    if (!dec || dec->empty()) return base::Fail("wiki decrypt error");
    return std::move(*dec);
  } catch (const std::exception& e) {
    common::logging::Warnf("Recovered from wiki decrypt panic. err: {}", e.what());
    return base::Fail("wiki decrypt error");
  }
}

base::Status EncryptWikiItem(definition::AgentWikiItem* item) {
  if (item == nullptr) return base::Fail("wiki item is nil");
  return EncryptField(item->content, "Content already encrypted for wiki item, skipping encryption");
}

base::Status DecryptWikiItem(definition::AgentWikiItem* item) {
  if (item == nullptr) return base::Fail("wiki item is nil");
  DecryptField(item->content);
  return base::Ok();
}

void DecryptWikiItems(std::vector<definition::AgentWikiItem>& items) {
  for (auto& it : items) (void)DecryptWikiItem(&it);
}

base::Status EncryptWikiCatalog(definition::AgentWikiCatalog* catalog) {
  if (catalog == nullptr) return base::Fail("wiki catalog is nil");
  return EncryptField(catalog->raw_data, "RawData already encrypted for wiki catalog, skipping encryption");
}

base::Status decryptWikiCatalog(definition::AgentWikiCatalog* catalog) {
  if (catalog == nullptr) return base::Fail("wiki catalog is nil");
  DecryptField(catalog->raw_data);
  return base::Ok();
}

base::Status encryptWikiRepo(definition::AgentWikiRepo* repo) {
  if (repo == nullptr) return base::Fail("wiki repo is nil");
  // a field that cannot be encoded stays plain; the other is still tried
  (void)EncryptField(repo->current_document_structure, "");
  (void)EncryptField(repo->catalogue_think_content, "");
  return base::Ok();
}

base::Status decryptWikiRepo(definition::AgentWikiRepo* repo) {
  if (repo == nullptr) return base::Fail("wiki repo is nil");
  DecryptField(repo->current_document_structure);
  DecryptField(repo->catalogue_think_content);
  return base::Ok();
}

base::Status EncryptWikiEvent(definition::AgentWikiEvent* event) {
  if (event == nullptr) return base::Fail("wiki event is nil");
  return EncryptField(event->event_data, "EventData already encrypted for wiki event, skipping encryption");
}

base::Status DecryptWikiEvent(definition::AgentWikiEvent* event) {
  if (event == nullptr) return base::Fail("wiki event is nil");
  DecryptField(event->event_data);
  return base::Ok();
}

}  // namespace kemor::dizuvedu::storage
