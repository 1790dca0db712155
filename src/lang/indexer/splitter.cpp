#include "lang/indexer/splitter.h"

namespace kemor::lang::indexer {

std::string DetectCodeCategory(std::string_view filePath) {
  const size_t slash = filePath.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? filePath : filePath.substr(slash + 1);
  static const char* const kTestSuffixes[] = {".test.go", "_test.go", "_test.py", "_test.cpp", "_test.c", "_test.h",
                                              "_test.hpp", ".test.js", ".spec.js", ".test.ts", ".spec.ts", "Test.java"};
  for (const char* suffix : kTestSuffixes) {
    const std::string_view s(suffix);
    if (base.size() >= s.size() && base.substr(base.size() - s.size()) == s) return "test";
  }
  if (base.substr(0, 5) == "test_") return "test";
  if (filePath.find("/tests/") != std::string_view::npos || filePath.find("/src/test/main/") != std::string_view::npos) {
    return "test";
  }
  return "normal";
}

}  // namespace kemor::lang::indexer
