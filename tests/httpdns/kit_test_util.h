#pragma once
// Shared pieces of the HTTP DNS kit tests: a logger that keeps lines, a fake clock installed for one
// test, a temporary cache folder and an independent MD5.

#include <openssl/evp.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "httpdns/config.h"

namespace kemor::httpdns::kit_test {

class LinesLogger final : public Logger {
 public:
  void Printf(std::string_view m) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(m);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  size_t Count(const std::string& line) {
    auto l = Lines();
    return static_cast<size_t>(std::count(l.begin(), l.end(), line));
  }
  size_t CountPrefix(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Installs a fake clock for the scope.
class ScopedFakeClock {
 public:
  ScopedFakeClock() : clock_(std::make_shared<base::FakeClock>()) { base::SetClock(clock_); }
  ~ScopedFakeClock() { base::SetClock(nullptr); }
  base::FakeClock& operator*() { return *clock_; }
  base::FakeClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<base::FakeClock> clock_;
};

// A temporary XDG cache folder for the scope.
class ScopedCacheHome {
 public:
  ScopedCacheHome() {
    char tmpl[] = "/tmp/kemor-httpdns-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const char* old = std::getenv("XDG_CACHE_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  }
  ~ScopedCacheHome() {
    if (had_) {
      ::setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string AccountDir(const std::string& account) const { return dir_ + "/morvucloud_httpdns/" + account; }

 private:
  std::string dir_;
  std::string old_;
  bool had_ = false;
};

inline std::string Md5Hex(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

}  // namespace kemor::httpdns::kit_test
