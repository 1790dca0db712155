#pragma once
// Seeds an empty resource folder from a file set built into the program.

#include <functional>
#include <optional>
#include <string>

#include "common/logging/logging.h"
#include "i18n/types/types.h"

namespace kemor::i18n::util {

struct InitConfig {
  std::optional<common::logging::Logger> Logger;
  std::function<bool(const std::string&)> FileFilter;  // true keeps the file
  bool RemovePrefix = false;  // write each file under its base name only
  bool removePrefixSet = false;
};
using InitOption = std::function<void(InitConfig&)>;
InitOption WithLogger(common::logging::Logger logger);
InitOption WithFileFilter(std::function<bool(const std::string&)> filter);
InitOption WithRemovePrefix(bool remove);

// Copies the set's files into dir when dir is missing or holds only hidden entries; true when it copied.
base::Result<bool> InitResourceDirIfEmpty(const std::string& dir, const types::FileSet& fs, const std::vector<InitOption>& options = {});

}  // namespace kemor::i18n::util
