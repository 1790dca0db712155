// Writing a 20 KB wiki page that cites 300 file ranges, beside its floor (one prepared insert of the same
// encoded bytes and the same entity and relation rows on one connection), the same write with the
// knowledge step switched off (its share), and the at-rest encoding of 20 KB beside raw OpenSSL EVP and
// Base64.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dizuvedu/storage/storage_service.h"
#include "dizuvedu/storage/wiki_crypt.h"
#include "knowledge/entities.h"
#include "knowledge/processor.h"
#include "storage/database/database.h"
#include "storage/database/field_crypt.h"
#include "storage/database/sql_time.h"
#include "storage/sqlite/sqlite.h"
#include "support/test_util.h"

namespace kemor::dizuvedu::storage {
namespace {

constexpr const char* kBenchKey = "/bench#wiki#main#wiki#en";

void EnsureBenchResDir() {
  if (const char* d = std::getenv("KEMOR_RES_DIR"); d && *d) return;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return;
  std::filesystem::path res = std::filesystem::path(std::string(buf, static_cast<size_t>(n))).parent_path().parent_path() / "bin" / "res";
  ::setenv("KEMOR_RES_DIR", res.c_str(), 1);
}

// About 20 KB of markdown whose cite block lists 300 file ranges.
const std::string& Page() {
  static const std::string page = [] {
    std::string p = "# Page\n\n<cite>\n";
    for (int i = 0; i < 300; ++i) p += fmt::format("- [f{0}](file://src/pkg{0}/file{0}.go#L{1}-L{2})\n", i, i + 1, i + 20);
    p += "</cite>\n\n";
    while (p.size() < 20 * 1024) p += "The service keeps one connection per peer and retries on timeouts. ";
    return p;
  }();
  return page;
}

struct BenchStore {
  BenchStore() {
    EnsureBenchResDir();
    std::filesystem::create_directories(dir.Path() / "db");
    auto opened = kemor::storage::database::InitDatabaseWithPath((dir.Path() / "db" / "local.db").string());
    if (!opened) std::abort();
    store = *NewStorageWikiService(kemor::storage::database::DataSource());
    if (!knowledge::InitializeKnowledgeExtension(base::Background(), store->GetDB())) std::abort();
  }
  ~BenchStore() { kemor::storage::database::Close(); }
  kemor::testing::TempDir dir{"kwikibench"};
  std::shared_ptr<TavishWikiStorageService> store;
};

void CreatePages(benchmark::State& state, bool knowledgeOn) {
  BenchStore b;
  if (!knowledgeOn) {
    knowledge::SetDefaultWikiRelationCallback(
        [](const base::Context&, const knowledge::DB&, const std::string&, const definition::AgentWikiItem&) {
          return base::Ok();
        });
  }
  int64_t n = 0;
  for (auto _ : state) {
    definition::AgentWikiItem item;
    item.id = fmt::format("page-{}", n++);
    item.catalog_id = "c";
    item.title = "Page";
    item.workspace_path = kBenchKey;
    item.content = Page();
    if (!b.store->CreateWikiItem(item)) state.SkipWithError("create failed");
  }
  knowledge::SetDefaultWikiRelationCallback(nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Page().size()));
}

void BM_CreateWikiItem20KB300Refs(benchmark::State& state) { CreatePages(state, true); }
BENCHMARK(BM_CreateWikiItem20KB300Refs)->Unit(benchmark::kMillisecond);

void BM_CreateWikiItem20KBNoKnowledge(benchmark::State& state) { CreatePages(state, false); }
BENCHMARK(BM_CreateWikiItem20KBNoKnowledge)->Unit(benchmark::kMillisecond);

// The floor: the encoded page and the same rows through statements prepared once, on one connection.
void BM_FloorPreparedInsertWithRelations(benchmark::State& state) {
  BenchStore b;
  auto lease = b.store->GetDB()->Acquire();
  if (!lease) std::abort();
  auto& conn = **lease;
  const std::string encoded = *doWikiEncrypt(Page());
  auto item = conn.Prepare(
      "INSERT INTO agent_wiki_item (id, catalog_id, content, title, description, extend, progress_status, repo_id, "
      "workspace_path, gmt_create, gmt_modified) VALUES (?, 'c', ?, 'Page', '', '', '', '', ?, ?, ?)");
  auto file = conn.Prepare("INSERT OR IGNORE INTO agent_source_file VALUES (?, ?, ?, ?, ?)");
  auto snippet = conn.Prepare("INSERT OR IGNORE INTO agent_code_snippet VALUES (?, ?, ?, ?, ?)");
  auto rel = conn.Prepare(
      "INSERT OR IGNORE INTO agent_knowledge_relation (source_id, target_id, source_type, target_type, "
      "relationship_type, extra, gmt_create, gmt_modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!item || !file || !snippet || !rel) std::abort();
  struct Ref {
    std::string path, range, fileId, snippetId;
  };
  std::vector<Ref> refs;
  for (int i = 0; i < 300; ++i) {
    Ref r{fmt::format("src/pkg{0}/file{0}.go", i), fmt::format("{}-{}", i + 1, i + 20), "", ""};
    r.fileId = knowledge::IDGenerator().GenerateSourceFileID(kBenchKey, r.path);
    r.snippetId = knowledge::IDGenerator().GenerateCodeSnippetID(kBenchKey, r.path, r.range);
    refs.push_back(std::move(r));
  }
  auto step = [](kemor::storage::sqlite::Stmt& s, const kemor::storage::sqlite::Args& a) {
    s.Reset();
    if (!s.Bind(a) || !s.Step()) std::abort();
  };
  int64_t n = 0;
  for (auto _ : state) {
    const std::string id = fmt::format("page-{}", n++);
    const std::string now = kemor::storage::database::FormatSqlTime(definition::Time::Now());
    step(*item, {id, encoded, std::string(kBenchKey), now, now});
    for (const auto& r : refs) {
      step(*file, {r.fileId, r.path, std::string("f.go"), now, now});
      step(*snippet, {r.snippetId, r.path, r.range, now, now});
      step(*rel, {id, r.fileId, std::string("WIKI_ITEM"), std::string("SOURCE_FILE"), std::string("REFERENCED_BY"),
                  std::string("x"), now, now});
      step(*rel, {id, r.snippetId, std::string("WIKI_ITEM"), std::string("CODE_SNIPPET"), std::string("CONTAINS"),
                  std::string("x"), now, now});
      step(*rel, {r.fileId, r.snippetId, std::string("SOURCE_FILE"), std::string("CODE_SNIPPET"),
                  std::string("CONTAINS"), std::string("x"), now, now});
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Page().size()));
}
BENCHMARK(BM_FloorPreparedInsertWithRelations)->Unit(benchmark::kMillisecond);

std::string Text20KB() { return std::string(Page()); }

void BM_WikiEncrypt20KB(benchmark::State& state) {
  const std::string text = Text20KB();
  for (auto _ : state) benchmark::DoNotOptimize(doWikiEncrypt(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WikiEncrypt20KB);

void BM_WikiDecrypt20KB(benchmark::State& state) {
  const std::string stored = *doWikiEncrypt(Text20KB());
  for (auto _ : state) benchmark::DoNotOptimize(doWikiDecrypt(stored));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size()));
}
BENCHMARK(BM_WikiDecrypt20KB);

// The floor of both: AES-128-CBC through EVP and Base64 through EVP_EncodeBlock / EVP_DecodeBlock.
void BM_FloorEvpEncrypt20KB(benchmark::State& state) {
  const std::string text = Text20KB();
  const std::string key = kemor::storage::database::DbEncryptKey();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  std::string cipher(text.size() + 16, '\0'), b64(((text.size() + 16) / 3 + 2) * 4 + 1, '\0');
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int a = 0, f = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &a,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + a, &f);
    EVP_CIPHER_CTX_free(ctx);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), reinterpret_cast<const unsigned char*>(cipher.data()), a + f);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FloorEvpEncrypt20KB);

void BM_FloorEvpDecrypt20KB(benchmark::State& state) {
  const std::string stored = doWikiEncrypt(Text20KB())->substr(kWikiEncryptedPrefix.size());
  const std::string key = kemor::storage::database::DbEncryptKey();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  std::string raw(stored.size(), '\0'), plain(stored.size(), '\0');
  for (auto _ : state) {
    int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()), reinterpret_cast<const unsigned char*>(stored.data()),
                              static_cast<int>(stored.size()));
    size_t pad = stored.size() >= 2 && stored[stored.size() - 1] == '=' ? (stored[stored.size() - 2] == '=' ? 2 : 1) : 0;
    len -= static_cast<int>(pad);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int a = 0, f = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &a, reinterpret_cast<const unsigned char*>(raw.data()), len);
    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + a, &f);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(a + f);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size()));
}
BENCHMARK(BM_FloorEvpDecrypt20KB);

}  // namespace
}  // namespace kemor::dizuvedu::storage
