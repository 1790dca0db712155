// PrepareLoginRequest (nonce, PKCE pair, login address) beside its floor: the random bytes and the
// SHA-256 that a PKCE pair costs at least.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "auth/login_server.h"

namespace {

void BM_PrepareLoginRequest(benchmark::State& state) {
  kemor::auth::HttpServer server(45000);
  // the nonce table runs full (256 pending logins), as a busy engine's would
  for (auto _ : state) {
    auto r = server.PrepareLoginRequest(kemor::base::Background());
    benchmark::DoNotOptimize(r);
  }
}

void BM_FloorRandomAndSha256(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char raw[32];
    RAND_bytes(raw, sizeof raw);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(raw, sizeof raw, digest, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
}

BENCHMARK(BM_PrepareLoginRequest);
BENCHMARK(BM_FloorRandomAndSha256);

}  // namespace
