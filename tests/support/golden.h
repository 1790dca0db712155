#pragma once
// Golden files under tests/: outputs compared with checked-in JSON. KEMOR_UPDATE_GOLDEN=1 rewrites them
// (run by hand, then read the diff).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kemor::testing {

inline std::string TestsDir() {
  const char* src = std::getenv("KEMOR_SOURCE_DIR");
  return std::string(src != nullptr ? src : ".") + "/tests/";
}

inline std::string ReadTestFile(std::string_view rel) {
  std::ifstream in(TestsDir() + std::string(rel), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void ExpectGolden(std::string_view rel, const nlohmann::ordered_json& got) {
  const std::string path = TestsDir() + std::string(rel);
  if (const char* u = std::getenv("KEMOR_UPDATE_GOLDEN"); u != nullptr && std::string_view(u) == "1") {
    std::ofstream(path, std::ios::binary) << got.dump(2) << "\n";
    return;
  }
  const std::string text = ReadTestFile(rel);
  ASSERT_FALSE(text.empty()) << "missing golden file " << path;
  const auto want = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(got, want) << rel << "\n got: " << got.dump(2);
}

}  // namespace kemor::testing
