#pragma once
// Least interfaces of neighbouring packages that are not built yet; replaced when they land.

#include <string>
#include <vector>

namespace kemor::util::standin {

// Changed-file record: four texts.
struct FileChangeInfo {
  std::string FilePath;
  std::string OriginalContent;
  std::string ModifiedContent;
  std::string EditMode;
};

// Device identity: a non-empty 36-character UUID text (random here; the device package derives it
// from hardware serials).
std::string GetDeviceMachineId();

}  // namespace kemor::util::standin
