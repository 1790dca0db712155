// The camel-case token filter over the identifiers of this source tree, beside RE2 running the five
// substitutions alone; and AddBatchDoc of 10,000 small documents beside raw Xapian replace_document
// calls in one transaction.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <xapian.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "storage/blevesearch/camel_case_ext.h"
#include "storage/blevesearch/client.h"
#include "support/test_util.h"

namespace kemor::storage::blevesearch {
namespace {

namespace fs = std::filesystem;

// The jieba stop list is read from build/bin/res.
[[maybe_unused]] const bool kFullTextResFound = (kemor::testing::UseBuildResDir("jieba/stop_words.utf8"), true);

// <source>/src: $KEMOR_SOURCE_DIR, else the folder above the build folder this program runs from.
fs::path SourceTree() {
  if (const char* d = std::getenv("KEMOR_SOURCE_DIR"); d && *d) return fs::path(d) / "src";
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path() / "src";
}

// Every identifier of the C++ files under the tree, in file order, as a token stream.
const TokenStream& Identifiers() {
  static const TokenStream* ids = [] {
    auto* out = new TokenStream();
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(SourceTree())) {
      const auto ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_')) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
        Token t;
        t.Term = text.substr(i, j - i);
        t.Start = static_cast<int>(i);
        t.End = static_cast<int>(j);
        out->push_back(std::move(t));
        i = j;
      }
    }
    return out;
  }();
  return *ids;
}

void BM_CamelCaseExtFilter(benchmark::State& state) {
  RegisterCamelCaseExt();
  auto filter = *NewTokenFilter(kCamelCaseExtFilter);
  const TokenStream& ids = Identifiers();
  size_t out = 0;
  for (auto _ : state) {
    // Streams of about a source file's size, as an analyzer hands them over.
    for (size_t i = 0; i < ids.size(); i += 2000) {
      TokenStream part(ids.begin() + i, ids.begin() + std::min(ids.size(), i + 2000));
      out += filter->Filter(std::move(part)).size();
    }
  }
  benchmark::DoNotOptimize(out);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
  state.counters["identifiers"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_CamelCaseExtFilter)->Unit(benchmark::kMillisecond);

// Floor: only the five substitutions, by RE2, on the same identifiers (no split, no stream).
void BM_Re2FiveSubstitutionsFloor(benchmark::State& state) {
  static const RE2* patterns[] = {
      new RE2("([A-Z]+)([A-Z][a-z])"), new RE2("([a-z\\d])([A-Z])"), new RE2("(\\D)(\\d)"),
      new RE2("(\\d)(\\D)"),           new RE2("([^A-Za-z0-9\\s]+)([A-Za-z0-9])"),
  };
  const TokenStream& ids = Identifiers();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : ids) {
      std::string s = t.Term;
      for (const RE2* p : patterns) RE2::GlobalReplace(&s, *p, "\\1 \\2");
      bytes += s.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
}
BENCHMARK(BM_Re2FiveSubstitutionsFloor)->Unit(benchmark::kMillisecond);

constexpr int kBatchDocs = 10000;

Document SmallDoc(int i) {
  return {{"name", "getValueOf" + std::to_string(i)},
          {"kind", i % 3 ? std::string("function") : std::string("class")},
          {"scope", std::string("public")},
          {"file_path", "/src/pkg" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".go"}};
}

IndexMapping SmallMapping() {
  IndexMapping m;
  m.Analyzers = {{"code_name", kUnicodeTokenizer, {kCamelCaseExtFilter, kToLowerFilter}}};
  m.MappedFields = {{"name", "code_name", true, true},
                    {"kind", kKeywordAnalyzer, true, true},
                    {"scope", kKeywordAnalyzer, true, true},
                    {"file_path", kKeywordAnalyzer, true, true}};
  return m;
}

void BM_AddBatchDoc10k(benchmark::State& state) {
  RegisterCamelCaseExt();
  std::map<std::string, Document> docs;
  for (int i = 0; i < kBatchDocs; ++i) docs["d" + std::to_string(i)] = SmallDoc(i);
  for (auto _ : state) {
    state.PauseTiming();
    kemor::testing::TempDir dir{"kftb"};
    RurirSearchClient c;
    c.IndexPath = dir.File("idx");
    c.ConfigIndexMapping(SmallMapping());
    if (!c.CreateIndex()) state.SkipWithError("create failed");
    state.ResumeTiming();
    if (!c.AddBatchDoc(docs)) state.SkipWithError("batch failed");
    state.PauseTiming();
    c.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatchDocs);
}
BENCHMARK(BM_AddBatchDoc10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: the same documents as Xapian documents with each field's whole value as one prefixed term,
// the id as the unique term and a short data blob, replaced in one transaction.
void BM_XapianReplaceDocument10kFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    kemor::testing::TempDir dir{"kftx"};
    Xapian::WritableDatabase db(dir.File("idx"), Xapian::DB_CREATE);
    state.ResumeTiming();
    db.begin_transaction();
    for (int i = 0; i < kBatchDocs; ++i) {
      const Document d = SmallDoc(i);
      Xapian::Document doc;
      const std::string id = "Qd" + std::to_string(i);
      doc.add_boolean_term(id);
      std::string data;
      for (const auto& [k, v] : d) {
        doc.add_posting("X" + k + ":" + std::get<std::string>(v), 1);
        data += k + "=" + std::get<std::string>(v) + ";";
      }
      doc.set_data(data);
      db.replace_document(id, doc);
    }
    db.commit_transaction();
    state.PauseTiming();
    db.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatchDocs);
}
BENCHMARK(BM_XapianReplaceDocument10kFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemor::storage::blevesearch
