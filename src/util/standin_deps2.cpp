#include "util/standin_deps2.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace kemor::util::standin {
namespace {
std::string Env(const char* k) {
  const char* v = std::getenv(k);
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string GetDeviceMachineId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string s;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

}  // namespace kemor::util::standin
