// Costs of the profiling kit: a CPU-bound loop with and without the 100 Hz sampler (the loop alone is the
// floor), the encrypted writer and reader beside raw AES-256-GCM over the same 64 MiB (the floor), and
// the memory a 60 s CPU recording holds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "profiler-kit/crypto/crypto.h"
#include "profiler-kit/runtime/runtime.h"

namespace kemor::profiler_kit {
namespace {

constexpr size_t kStreamBytes = 64u << 20;

std::string BenchKey() {
  std::string k(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), 32);
  return k;
}

const std::string& Payload() {
  static const std::string data = [] {
    std::string d(kStreamBytes, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>((i * 2654435761u) >> 13);
    return d;
  }();
  return data;
}

class CountingSink final : public crypto::WriteCloser {
 public:
  base::Result<size_t> Write(std::string_view d) override {
    bytes += d.size();
    return d.size();
  }
  base::Status Close() override { return base::Ok(); }
  size_t bytes = 0;
};

class MemorySink final : public crypto::WriteCloser {
 public:
  base::Result<size_t> Write(std::string_view d) override {
    data.append(d);
    return d.size();
  }
  base::Status Close() override { return base::Ok(); }
  std::string data;
};

class MemorySource final : public crypto::ReadCloser {
 public:
  explicit MemorySource(const std::string& d) : d_(d) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    const size_t k = std::min(n, d_.size() - off_);
    std::memcpy(buf, d_.data() + off_, k);
    off_ += k;
    return k;
  }

 private:
  const std::string& d_;
  size_t off_ = 0;
};

__attribute__((noinline)) uint64_t BusyWork(uint64_t seed) {
  uint64_t x = seed;
  for (int i = 0; i < 200000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x;
}

void CpuLoop(benchmark::State& state, bool sampled) {
  CountingSink sink;
  if (sampled && !runtime::StartCPUProfile(&sink)) state.SkipWithError("sampler did not start");
  uint64_t seed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(seed = BusyWork(seed));
  if (sampled) {
    (void)runtime::StopCPUProfile();
    state.counters["samples"] = static_cast<double>(runtime::CurrentCpuCounters().samples);
  }
}

// Floor: the loop alone.
void BM_CpuLoopPlain(benchmark::State& state) { CpuLoop(state, false); }
void BM_CpuLoopSampled100Hz(benchmark::State& state) { CpuLoop(state, true); }
BENCHMARK(BM_CpuLoopPlain)->MinTime(3);
BENCHMARK(BM_CpuLoopSampled100Hz)->MinTime(3);

// Floor: AES-256-GCM of the same bytes in the same 4096-byte chunks with one cipher context.
void BM_RawAesGcm64MiB(benchmark::State& state) {
  const std::string key = BenchKey();
  const std::string& data = Payload();
  std::string out(crypto::kChunkSize + 16, '\0');
  unsigned char nonce[12] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    for (size_t off = 0; off < data.size(); off += crypto::kChunkSize) {
      int n = 0, tail = 0;
      nonce[11]++;
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce);
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.data() + off), static_cast<int>(crypto::kChunkSize));
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + crypto::kChunkSize);
      benchmark::DoNotOptimize(out.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RawAesGcm64MiB)->Unit(benchmark::kMillisecond);

void BM_EncryptedWriter64MiB(benchmark::State& state) {
  const std::string key = BenchKey();
  const std::string& data = Payload();
  for (auto _ : state) {
    auto w = crypto::NewWriter(key, std::make_unique<CountingSink>());
    // the profile writers hand over pieces of about 32 KiB
    for (size_t off = 0; off < data.size(); off += 32768) (void)(*w)->Write(std::string_view(data).substr(off, 32768));
    (void)(*w)->Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_EncryptedWriter64MiB)->Unit(benchmark::kMillisecond);

void BM_EncryptedReader64MiB(benchmark::State& state) {
  const std::string key = BenchKey();
  auto sink = std::make_unique<MemorySink>();
  MemorySink* sealed = sink.get();
  {
    auto w = crypto::NewWriter(key, std::move(sink));
    (void)(*w)->Write(Payload());
    // keep the sealed bytes: close seals the last chunk, the sink stays with the writer
    (void)(*w)->Close();
    static std::string kept;
    kept = sealed->data;
    for (auto _ : state) {
      auto r = crypto::NewReader(key, std::make_unique<MemorySource>(kept));
      std::string buf(32768, '\0');
      size_t total = 0;
      for (;;) {
        auto n = (*r)->Read(buf.data(), buf.size());
        if (!n || *n == 0) break;
        total += *n;
      }
      benchmark::DoNotOptimize(total);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_EncryptedReader64MiB)->Unit(benchmark::kMillisecond);

// A 60 s recording of a busy thread: the heap the sampler holds at the end and the profile's size.
void BM_CpuProfileMemory60s(benchmark::State& state) {
  for (auto _ : state) {
    MemorySink sink;
    const auto before = runtime::ReadHeapStats();
    (void)runtime::StartCPUProfile(&sink);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint64_t seed = 1;
    while (std::chrono::steady_clock::now() < end) benchmark::DoNotOptimize(seed = BusyWork(seed));
    const auto during = runtime::ReadHeapStats();
    (void)runtime::StopCPUProfile();
    state.counters["heap_growth_KiB"] = (static_cast<double>(during.InUseBytes) - static_cast<double>(before.InUseBytes)) / 1024;
    state.counters["profile_KiB"] = static_cast<double>(sink.data.size()) / 1024;
    state.counters["samples"] = static_cast<double>(runtime::CurrentCpuCounters().samples);
  }
}
BENCHMARK(BM_CpuProfileMemory60s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kemor::profiler_kit
