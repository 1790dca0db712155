#pragma once
// A changed file as the git readers report it and the diff helpers print it.

#include <string>

namespace kemor::util {

struct FileChangeInfo {
  std::string FilePath;
  std::string OriginalContent;
  std::string ModifiedContent;
  std::string EditMode;
};

}  // namespace kemor::util
