// The symbol cache at its full size of 1,000 keys: a hit, a store that evicts, beside a plain hash map
// lookup of the same key and value (the floor) and the key's MD5 alone.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "encrypt/encrypt.h"
#include "ide/symbol_cache.h"

namespace kemor::ide {
namespace {

constexpr int kEntries = 1000;

std::vector<Symbol> ThreeSymbols() {
  std::vector<Symbol> out;
  for (int i = 0; i < 3; ++i) {
    Symbol s;
    s.symbolName = "HandleRequest" + std::to_string(i);
    s.symbolType = "function";
    s.filepath = "/repo/server/handler.go";
    s.startLine = 10 * i;
    s.endLine = 10 * i + 8;
    s.snippet = "func HandleRequest(w http.ResponseWriter, r *http.Request) {";
    out.push_back(s);
  }
  return out;
}

std::string Query(int i) { return "HandleRequest" + std::to_string(i); }

void BM_SymbolCacheGetHit(benchmark::State& state) {
  CacheManager cache(CacheConfig{});
  for (int i = 0; i < kEntries; ++i) cache.Set("/repo", Query(i), ThreeSymbols());
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Get("/repo", Query(i)));
    i = (i + 1) % kEntries;
  }
}
BENCHMARK(BM_SymbolCacheGetHit);

// Every store is a new key into a full cache, so each one evicts the least recently used.
void BM_SymbolCacheSetEvicting(benchmark::State& state) {
  CacheManager cache(CacheConfig{});
  for (int i = 0; i < kEntries; ++i) cache.Set("/repo", Query(i), ThreeSymbols());
  const auto value = ThreeSymbols();
  int i = kEntries;
  for (auto _ : state) {
    cache.Set("/repo", Query(i++), value);
  }
}
BENCHMARK(BM_SymbolCacheSetEvicting);

// Floor: the same key made and looked up in a plain hash map, the value copied out.
void BM_HashMapGetFloor(benchmark::State& state) {
  std::unordered_map<std::string, std::vector<Symbol>> m;
  for (int i = 0; i < kEntries; ++i) m[encrypt::Md5EncodeBytes("/repo:" + Query(i))] = ThreeSymbols();
  int i = 0;
  for (auto _ : state) {
    auto it = m.find(encrypt::Md5EncodeBytes("/repo:" + Query(i)));
    std::vector<Symbol> copy = it->second;
    benchmark::DoNotOptimize(copy);
    i = (i + 1) % kEntries;
  }
}
BENCHMARK(BM_HashMapGetFloor);

void BM_KeyMd5Floor(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CacheManager::Key("/repo", Query(i)));
    i = (i + 1) % kEntries;
  }
}
BENCHMARK(BM_KeyMd5Floor);

}  // namespace
}  // namespace kemor::ide
