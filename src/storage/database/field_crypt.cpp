#include "storage/database/field_crypt.h"

#include <mutex>

#include <cstdlib>

#include "encrypt/encrypt.h"

namespace kemor::storage::database {

namespace {
std::mutex g_key_mu;
std::string g_key;  // set explicitly; empty means the setting
}  // namespace

std::string DbEncryptKey() {
  {
    std::lock_guard lk(g_key_mu);
    if (!g_key.empty()) return g_key;
  }
  return DbEncryptKeySetting();
}

std::string DbEncryptKeySetting() {
  if (const char* k = std::getenv("KEMOR_DB_ENCRYPT_KEY"); k && *k) return k;
  return "Hn4vKd8Tm2Lr6Xs9";
}

void SetDbEncryptKey(std::string key) {
  std::lock_guard lk(g_key_mu);
  g_key = std::move(key);
}

base::Result<std::string> doEncrypt(const std::string& plain) {
  if (plain.empty()) return std::string();
  auto c = encrypt::AesEncryptWithBase64(plain, DbEncryptKey());
  if (!c || c->empty()) return base::Fail("encrypt error");
  return c;
}

base::Result<std::string> doDecrypt(const std::string& cipher) {
  if (cipher.empty()) return std::string();
  auto p = encrypt::AesDecryptWithBase64(cipher, DbEncryptKey());
  if (!p || p->empty()) return base::Fail("decrypt error");
  return p;
}

namespace {

template <class F>
base::Status Convert(std::initializer_list<std::string*> fields, F fn) {
  for (std::string* f : fields) {
    auto r = fn(*f);
    if (!r) return std::unexpected(r.error());
    *f = std::move(*r);
  }
  return base::Ok();
}

}  // namespace

base::Status encryptRecord(ChatRecord* r) {
  if (!r) return base::Fail("chatRecord is nil");
  return Convert({&r->chatContext, &r->question, &r->answer, &r->reasoningContent}, doEncrypt);
}

base::Status decryptRecord(ChatRecord* r) {
  if (!r) return base::Fail("chatRecord is nil");
  return Convert({&r->chatContext, &r->question, &r->answer, &r->reasoningContent}, doDecrypt);
}

base::Status encryptTaskTree(TaskTree* t) {
  if (!t) return base::Fail("taskTree is nil");
  return Convert({&t->taskTreeJson}, doEncrypt);
}

base::Status decryptTaskTree(TaskTree* t) {
  if (!t) return base::Fail("taskTree is nil");
  return Convert({&t->taskTreeJson}, doDecrypt);
}

}  // namespace kemor::storage::database
