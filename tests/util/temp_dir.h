#pragma once
// A temporary folder removed at the end of the test.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace kemor::util::testing {

class TempTree {
 public:
  TempTree() {
    static std::atomic<int> n{0};
    auto base = std::filesystem::temp_directory_path() /
                ("kemor_util2_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    path_ = std::filesystem::canonical(base).string();
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }
  std::string Write(const std::string& rel, const std::string& content) const {
    auto p = std::filesystem::path(Sub(rel));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

 private:
  std::string path_;
};

inline std::string ReadTreeFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kemor::util::testing
