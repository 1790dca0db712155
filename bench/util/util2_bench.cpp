#include <benchmark/benchmark.h>

#include <random>

#include "util/distance/distance.h"
#include "util/ignore/ignore.h"
#include "util/text_diff.h"

namespace {
using namespace kemor::util;

void BM_IgnoreMatch100k(benchmark::State& st) {
  std::vector<std::shared_ptr<ignore::Pattern>> ps;
  for (const char* l : {"*.log", "build/", "/dist", "node_modules/", "**/tmp", "src/**/gen_*.go", "!keep.log", "doc/*.md"}) {
    ps.push_back(ignore::ParsePattern(l, {"home", "dev", "w"}));
  }
  auto m = ignore::NewMatcher(ps);
  std::vector<std::vector<std::string>> paths;
  std::mt19937 rng(1);
  const char* parts[] = {"src", "pkg", "a", "b", "build", "tmp", "doc", "x.go", "y.log", "gen_z.go", "readme.md"};
  for (int i = 0; i < 100000; ++i) {
    std::vector<std::string> p = {"home", "dev", "w"};
    int depth = 1 + static_cast<int>(rng() % 6);
    for (int d = 0; d < depth; ++d) p.emplace_back(parts[rng() % 11]);
    paths.push_back(std::move(p));
  }
  for (auto _ : st) {
    int n = 0;
    for (const auto& p : paths) n += m->Match(p, false);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_IgnoreMatch100k)->Unit(benchmark::kMillisecond);

std::string RandomText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 26);
  return s;
}

void BM_Levenshtein10KB(benchmark::State& st) {
  std::string a = RandomText(10240, 1), b = RandomText(10240, 2);
  for (auto _ : st) benchmark::DoNotOptimize(LevenshteinDistance(a, b));
}
BENCHMARK(BM_Levenshtein10KB)->Unit(benchmark::kMillisecond);

void BM_EditScript10KB(benchmark::State& st) {
  std::string a = RandomText(10240, 1), b = a;
  for (size_t i = 0; i < b.size(); i += 97) b[i] = '#';
  distance::EditDistanceCalculator c;
  for (auto _ : st) benchmark::DoNotOptimize(c.CalculateEditDistanceWithOperations(a, b).first);
}
BENCHMARK(BM_EditScript10KB)->Unit(benchmark::kMillisecond);

void BM_UnifiedDiff10kLines(benchmark::State& st) {
  std::string a, b;
  std::mt19937 rng(3);
  for (int i = 0; i < 10000; ++i) {
    std::string line = "line " + std::to_string(i) + " " + RandomText(30, static_cast<unsigned>(i)) + "\n";
    a += line;
    b += (rng() % 50 == 0) ? "changed " + line : line;
  }
  for (auto _ : st) benchmark::DoNotOptimize(GetDiff(a, b)->size());
}
BENCHMARK(BM_UnifiedDiff10kLines)->Unit(benchmark::kMillisecond);

}  // namespace
