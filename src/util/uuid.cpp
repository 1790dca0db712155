#include "util/uuid.h"

#include <openssl/rand.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>

namespace kemor::util {

namespace {

// Random bytes are drawn in blocks per thread: one RAND_bytes call serves many identifiers. A fork bumps
// the generation, so a child never hands out the bytes its parent had buffered.
std::atomic<uint64_t> g_forkGeneration{0};
const bool g_atforkInstalled = [] {
  ::pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); });
  return true;
}();

struct RandomBlock {
  unsigned char bytes[512];
  size_t used = sizeof bytes;  // empty until first filled
  uint64_t generation = 0;
};

void Take(unsigned char* out, size_t n) {
  thread_local RandomBlock block;
  const uint64_t gen = g_forkGeneration.load(std::memory_order_relaxed);
  if (block.generation != gen || block.used + n > sizeof block.bytes) {
    if (RAND_bytes(block.bytes, sizeof block.bytes) != 1) {
      std::random_device rd;
      for (auto& c : block.bytes) c = static_cast<unsigned char>(rd());
    }
    block.used = 0;
    block.generation = gen;
  }
  std::memcpy(out, block.bytes + block.used, n);
  // Bytes handed out are not kept.
  std::memset(block.bytes + block.used, 0, n);
  block.used += n;
}

}  // namespace

std::string NewUUID() {
  (void)g_atforkInstalled;
  unsigned char b[16];
  Take(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

}  // namespace kemor::util
