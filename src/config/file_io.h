#pragma once
// File helpers of the configuration files: whole reads, decoding a file's record and keeping an
// unreadable file aside.

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::config {

// Reads the whole file; the error names the system's reason. NotFound tells a missing file apart.
base::Result<std::string> ReadWholeFile(const std::string& path);
extern const base::Error ErrFileNotFound;

// A file's text as JSON, a discarded value when it is not JSON. Its keys are in sorted order, so of two
// keys that differ only in letter case the first in that order is read.
nlohmann::ordered_json ParseConfigJson(std::string_view text);

// Reads a record (KEMOR_RECORD_JSON_FILE) from a parsed file; what the record's reader throws is the
// error's text.
template <class T>
base::Status DecodeRecord(const nlohmann::ordered_json& doc, T& v) {
  try {
    from_json(doc, v);
  } catch (const std::exception& e) {
    return base::Fail(std::string(e.what()));
  }
  return base::Ok();
}

// Moves an unreadable file aside as "<path>.bad-<unix seconds>" (with a counter when taken) and
// returns the new name.
base::Result<std::string> MoveAsideAsBackup(const std::string& path);

}  // namespace kemor::config
