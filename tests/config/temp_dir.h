#pragma once
// The shared test folder with the path-relative helpers the config tests use.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace kemor::config::testing {

class TempDir {
 public:
  std::string Path(const std::string& rel = "") const { return rel.empty() ? path_ : path_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::ofstream(Path(rel)) << text;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Path(rel)); }
  unsigned Mode(const std::string& rel) const {
    return static_cast<unsigned>(std::filesystem::status(Path(rel)).permissions()) & 0777;
  }
  // Names of the entries in a folder.
  std::vector<std::string> List(const std::string& rel = "") const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(Path(rel))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  kemor::testing::TempDir dir_{"kemor-config"};
  std::string path_ = dir_.Path().string();
};

}  // namespace kemor::config::testing
