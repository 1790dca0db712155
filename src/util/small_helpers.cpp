#include "util/small_helpers.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>

namespace kemor::util {
namespace {

uint64_t NowNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string_view Trim(std::string_view s, std::string_view cut) {
  size_t b = s.find_first_not_of(cut);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(cut);
  return s.substr(b, e - b + 1);
}

constexpr std::string_view kSpace = " \t\n\v\f\r";

}  // namespace

namespace detail {
std::string ShortTypeName(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && d ? d.get() : t.name();
  // Drop the namespaces of the outer name (before any template arguments).
  size_t angle = name.find('<');
  size_t colon = name.rfind("::", angle);
  return colon == std::string::npos ? name : name.substr(colon + 2);
}
}  // namespace detail

int64_t NextRandNumber(int64_t bound) {
  if (bound <= 0) return 0;
  static std::mutex mu;
  static std::mt19937_64 rng;
  std::lock_guard lock(mu);
  rng.seed(NowNanos());
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(rng);
}

std::string RandomString(int length) {
  static constexpr std::string_view kChars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937_64 rng(NowNanos());
  std::string out;
  for (int i = 0; i < length; ++i) out += kChars[(rng() >> 1) % kChars.size()];
  return out;
}

std::string SanitizeBranchName(std::string_view raw) {
  std::string_view s = Trim(Trim(raw, kSpace), "\"'`");
  if (s.find("<thinking>") != std::string_view::npos) {
    if (size_t close = s.find("</thinking>"); close != std::string_view::npos) {
      std::string_view after = s.substr(close + 11);
      s = Trim(after.substr(0, after.find("</thinking>")), kSpace);
    }
  }
  std::string cleaned;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '-';
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/';
    if (!keep) continue;
    if (c == '-' && !cleaned.empty() && cleaned.back() == '-') continue;
    cleaned += c;
  }
  std::string name = "kemor/" + cleaned + "-" + RandomString(6);
  if (name.size() > 100) name.resize(name[99] == '-' ? 99 : 100);
  return name;
}

}  // namespace kemor::util
