#pragma once
// Shared pieces of the profiling tests: a random key, a structured logger whose lines a test reads, and a
// file's decrypted bytes.

#include <openssl/rand.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/logging/logging.h"
#include "common/logging/slog_adapter.h"
#include "profiler-kit/crypto/crypto.h"

namespace kemor::profiler_kit::testing {

inline std::string RandomKey(size_t n = 32) {
  std::string k(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), static_cast<int>(n));
  return k;
}

// Collects the lines of a logger (debug and up); the line text holds the message and its fields.
class CapturedLog {
 public:
  CapturedLog() {
    common::logging::Config c;
    c.Output = "file";
    c.Filename = "/dev/null";
    c.Level = -1;
    c.EntryHook = [this](const common::logging::Entry& e, const std::vector<common::logging::Field>& fields, std::string_view) {
      std::string line = e.message;
      for (const auto& f : fields) line += " " + f.key + "=" + f.json;
      std::lock_guard lock(mu_);
      lines_.push_back({e.level, line});
    };
    logger_ = common::logging::NewLogger({c});
  }
  common::logging::Logger Sugared() const { return logger_; }
  common::logging::slog::Logger Structured() const { return common::logging::NewSlogAdapterFromSugared(logger_); }
  // Lines holding text (at any level, or at the given one).
  int Count(const std::string& text) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.second.find(text) != std::string::npos;
    return n;
  }
  int Count(common::logging::Level level, const std::string& text) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.first == level && l.second.find(text) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l.second + "\n";
    return out;
  }

 private:
  common::logging::Logger logger_;
  mutable std::mutex mu_;
  std::vector<std::pair<common::logging::Level, std::string>> lines_;
};

// The plain bytes of a profile file (decrypted with key when it is encrypted).
inline base::Result<std::string> ReadProfileBytes(const std::string& path, const std::optional<std::string>& key) {
  auto r = crypto::CreateReader(key, path);
  if (!r) return base::Fail(r.error());
  auto all = crypto::ReadAll(**r);
  (void)(*r)->Close();
  return all;
}

}  // namespace kemor::profiler_kit::testing
