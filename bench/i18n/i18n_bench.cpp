// Message localisation: Localize from many threads while refreshes apply, beside a plain locked map
// look-up; parsing a 10,000-key properties file beside splitting its lines; writing both languages
// back to files beside writing the same bytes directly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/locale/locale.h"
#include "i18n/i18n.h"
#include "i18n/loader/loader.h"
#include "i18n/manager/manager.h"
#include "i18n/serializer/serializer.h"
#include "remoting/settings.h"
#include "util/process_values.h"

namespace kemor::i18n::bench {
namespace {

namespace fs = std::filesystem;

// An updater that hands out a fresh copy of the catalogue each time, so every cycle applies.
class Flipping : public types::ResourceUpdater {
 public:
  explicit Flipping(types::Resources base) : base_(std::move(base)) {}
  base::Result<std::optional<types::ResourceUpdate>> FetchUpdates() override {
    types::ResourceUpdate u;
    u.resources = types::CopyResources(base_);
    u.resources["en_US"]["error_code_45408"] = types::MakeValue(++n_ % 2 ? "File editing timed out" : "File edit took too long");
    return std::optional<types::ResourceUpdate>(std::move(u));
  }
  types::MetadataMap GetLastMetadata() const override { return {}; }
  std::string Name() const override { return "flipping"; }
  bool ShouldUpdate() const override { return true; }

 private:
  types::Resources base_;
  uint64_t n_ = 0;
};

struct LocaleFixture {
  std::atomic<bool> stop{false};
  std::thread refresher;
  fs::path dir;

  LocaleFixture() {
    dir = fs::temp_directory_path() / ("kemor_locale_bench_" + std::to_string(::getpid()));
    util::process::WorkDir = dir.string();
    auto s = remoting::Settings();
    s.ResourceDownloadHost = "http://127.0.0.1:9";  // nothing listens: only the bench's own updater applies
    remoting::SetSettings(s);
    core::locale::Initialize();
    auto m = core::locale::NewManagerForTest();
    m->RemoveUpdater("server updater");
    m->AddUpdater(std::make_shared<Flipping>(m->Export()));
    refresher = std::thread([this, m] {
      while (!stop.load()) (void)m->UpdateResources();
    });
  }
  ~LocaleFixture() {
    stop = true;
    refresher.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

LocaleFixture& Locale() {
  static LocaleFixture f;
  return f;
}

void BM_LocalizeDuringRefresh(benchmark::State& state) {
  Locale();
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::locale::Localize("error_code_45408", "en"));
    benchmark::DoNotOptimize(core::locale::Localize("error.code.10500", "zh"));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LocalizeDuringRefresh)->Threads(8)->UseRealTime();

// Floor: two look-ups in a map under a shared lock, copying the text out.
void BM_LockedMapFloor(benchmark::State& state) {
  static std::shared_mutex mu;
  static const std::unordered_map<std::string, std::string> map = [] {
    std::unordered_map<std::string, std::string> m;
    for (int i = 0; i < 100; ++i) m["error.code." + std::to_string(10000 + i)] = "text " + std::to_string(i);
    m["error_code_45408"] = "File editing timed out";
    return m;
  }();
  for (auto _ : state) {
    for (const char* k : {"error_code_45408", "error.code.10050"}) {
      std::shared_lock lock(mu);
      auto it = map.find(k);
      benchmark::DoNotOptimize(it == map.end() ? std::string(k) : it->second);
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LockedMapFloor)->Threads(8)->UseRealTime();

std::string TenThousandKeys() {
  std::string out;
  for (int i = 0; i < 10000; ++i) {
    out += "error.code." + std::to_string(100000 + i) + "=Something went wrong in step " + std::to_string(i) +
           ". Please try again\\n(code {code})\n";
  }
  return out;
}

void BM_ParseProperties10k(benchmark::State& state) {
  const std::string text = TenThousandKeys();
  for (auto _ : state) {
    auto r = serializer::Parse(types::kFormatProperties, text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseProperties10k);

// Floor: cutting the same text at LF and at the first "=" into a map of strings.
void BM_SplitLinesFloor(benchmark::State& state) {
  const std::string text = TenThousandKeys();
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> m;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::string_view line(text.data() + pos, nl - pos);
      size_t eq = line.find('=');
      m.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
      pos = nl + 1;
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitLinesFloor);

// The module's own catalogue in both languages, as the dump hook writes it after each refresh.
std::shared_ptr<manager::Manager> BothLanguages() {
  static std::shared_ptr<manager::Manager> m = [] {
    types::ManagerConfig config;
    config.Loaders.push_back(loader::NewEmbedLoaderPair(ZarnEmbedResources(), "embed"));
    config.Logger = common::logging::Logger();
    return *manager::Manager::New(&config);
  }();
  return m;
}

void BM_ExportToFiles(benchmark::State& state) {
  auto m = BothLanguages();
  fs::path dir = fs::temp_directory_path() / ("kemor_export_bench_" + std::to_string(::getpid()));
  for (auto _ : state) {
    auto st = m->ExportToFiles(dir.string(), "properties", "");
    benchmark::DoNotOptimize(st);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ExportToFiles);

// Floor: writing the already serialised bytes of both languages straight to their files.
void BM_WriteFilesFloor(benchmark::State& state) {
  auto m = BothLanguages();
  auto all = m->Export();
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [lang, map] : all) files.emplace_back(lang, *serializer::Serialize("properties", map));
  fs::path dir = fs::temp_directory_path() / ("kemor_write_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (auto _ : state) {
    for (const auto& [lang, bytes] : files) {
      std::ofstream out(dir / (lang + ".properties"), std::ios::binary | std::ios::trunc);
      out << bytes;
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteFilesFloor);

}  // namespace
}  // namespace kemor::i18n::bench
