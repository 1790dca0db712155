#pragma once
// A temporary folder removed at the end of the test, named by its canonical path.

#include <filesystem>
#include <string>

#include "support/test_util.h"
#include "test_helpers.h"

namespace kemor::util::testing {

class TempTree {
 public:
  TempTree() : path_(std::filesystem::canonical(dir_.Path()).string()) {}
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }
  std::string Write(const std::string& rel, const std::string& content) const {
    dir_.Write(rel, content);
    return Sub(rel);
  }

 private:
  kemor::testing::TempDir dir_{"kemor-util2"};
  std::string path_;
};

inline std::string ReadTreeFile(const std::string& p) { return ReadAll(p); }

}  // namespace kemor::util::testing
