#pragma once
// Small fixtures for the util tests: environment variables set for one scope, whole-file reads.

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_util.h"

namespace kemor::util::testing {

// Sets (or unsets, with nullopt) an environment variable and restores it on exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string ReadAll(const std::string& path) { return ::kemor::testing::ReadFile(path); }

}  // namespace kemor::util::testing
