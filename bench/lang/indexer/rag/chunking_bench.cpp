// Chat chunking of a 1 MB source file and the code splitter over a 10,000-line Markdown document, each
// beside its floor: a plain scan that cuts the same bytes at line breaks every 1,500 bytes (alone, and
// with the SHA-256 chunk id of each piece, which every chunk must pay), and cmark-gfm parsing the same
// document alone. "held/input" is the bytes the result holds over the input.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <string>
#include <utility>
#include <vector>

#include "codesplitter/splitter/splitter.h"
#include "codesplitter/util/util.h"
#include "lang/indexer/rag/chunking.h"

namespace kemor::lang::indexer::rag {
namespace {

const std::string& SourceFile() {
  static const std::string text = [] {
    std::string s = "package bench\n\n";
    for (int i = 0; s.size() < (1u << 20); ++i) {
      const std::string n = std::to_string(i);
      s += "// Handle" + n + " answers request " + n + " with the value the store holds for it.\n";
      s += "func Handle" + n + "(ctx context.Context, store Store, key string) (string, error) {\n";
      s += "\tv, err := store.Get(ctx, key+\"" + n + "\")\n\tif err != nil {\n\t\treturn \"\", err\n\t}\n";
      s += "\treturn v, nil\n}\n\n";
    }
    return s;
  }();
  return text;
}

const std::string& MarkdownDocument() {
  static const std::string text = [] {
    std::string s;
    int lines = 0;
    for (int i = 0; lines < 10000; ++i) {
      const std::string n = std::to_string(i);
      s += "## Section " + n + "\n\nThe section " + n + " explains one part of the system in a few plain words.\n\n";
      s += "- first point of " + n + "\n- second point\n\n| key | value |\n|---|---|\n| a" + n + " | b |\n\n";
      lines += 12;
    }
    return s;
  }();
  return text;
}

size_t HeldBytes(const SplitResult& r) {
  size_t held = 0;
  for (const auto& c : r.Chunks) held += sizeof(c) + c.Content.size() + c.Id.size() + c.FilePath.size() + c.FileName.size();
  return held;
}

void BM_SplitChatChunks(benchmark::State& state) {
  const std::string& code = SourceFile();
  size_t held = 0;
  for (auto _ : state) {
    auto r = SplitChatChunks("/w", "pkg/bench/handlers.go", code, kChatChunkSize);
    held = HeldBytes(*r);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
  state.counters["held/input"] = static_cast<double>(held) / static_cast<double>(code.size());
}
BENCHMARK(BM_SplitChatChunks)->Unit(benchmark::kMillisecond);

// Floor: cut at the first line break after every 1,500 bytes, copying each piece out.
void BM_LineCutFloor(benchmark::State& state) {
  const std::string& code = SourceFile();
  for (auto _ : state) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < code.size()) {
      size_t cut = code.find('\n', std::min(code.size(), start + 1500));
      cut = cut == std::string::npos ? code.size() : cut + 1;
      pieces.emplace_back(code, start, cut - start);
      start = cut;
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
}
BENCHMARK(BM_LineCutFloor)->Unit(benchmark::kMillisecond);

// Floor with ids: the same cuts, each piece also given its chunk id.
void BM_LineCutHashFloor(benchmark::State& state) {
  const std::string& code = SourceFile();
  const std::string path = "pkg/bench/handlers.go";
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::string>> pieces;
    size_t start = 0;
    while (start < code.size()) {
      size_t cut = code.find('\n', std::min(code.size(), start + 1500));
      cut = cut == std::string::npos ? code.size() : cut + 1;
      std::string piece(code, start, cut - start);
      std::string id = ::kemor::codesplitter::util::GetChunkId(path, piece);
      pieces.emplace_back(std::move(id), std::move(piece));
      start = cut;
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
}
BENCHMARK(BM_LineCutHashFloor)->Unit(benchmark::kMillisecond);

void BM_SplitFileMarkdown(benchmark::State& state) {
  const std::string& md = MarkdownDocument();
  size_t chunks = 0;
  for (auto _ : state) {
    auto r = ::kemor::codesplitter::splitter::SplitFile("/w", "docs/manual.md", md, {});
    chunks = r->Chunks.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_SplitFileMarkdown)->Unit(benchmark::kMillisecond);

// Floor: cmark-gfm with the same extensions parsing the document alone.
void BM_CmarkParseFloor(benchmark::State& state) {
  const std::string& md = MarkdownDocument();
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* e : {"table", "strikethrough", "autolink", "tasklist"}) {
      cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
    }
    cmark_parser_feed(p, md.data(), md.size());
    cmark_node* doc = cmark_parser_finish(p);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
    cmark_parser_free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_CmarkParseFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::lang::indexer::rag
