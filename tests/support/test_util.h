#pragma once
// Small helpers for tests: temporary folders and gzip.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "base/result.h"

namespace kemor::testing {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
// Kept short so that unix socket paths inside it stay under the 108-byte limit.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kemor");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Path() / name, as a string.
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  // Writes `content` to Path()/name (creating parent folders) and returns the full path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope (unset for a null or empty optional value) and restores
// the old value on exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : ScopedEnv(std::move(name), value ? value->c_str() : nullptr) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The whole file (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& p);
// The permission bits of a file (0 when it does not exist).
unsigned FileMode(const std::filesystem::path& p);
// The names of a folder's entries, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& p);

// The engine program under test: $KEMOR_BIN, else bin/kemor under the working folder (the build folder).
std::string KemorBinary();

// Starts `kemor start --workDir <work>` (plus `extraArgs`, with `extraEnv` set on top of ours; the process
// is killed after `limit`) and waits up to `ready` for its .info.json and for every module to have started.
struct EngineLaunch {
  std::vector<std::string> extraArgs;
  std::vector<std::string> extraEnv;
  std::chrono::seconds limit{60};
  std::chrono::seconds ready{10};
};
base::Result<std::unique_ptr<base::Process>> StartEngine(const std::filesystem::path& work, EngineLaunch launch = {});

// gzip (RFC 1952) compression and decompression of a whole buffer.
std::string GzipCompress(std::string_view data);
base::Result<std::string> GzipDecompress(std::string_view data);

}  // namespace kemor::testing

namespace kemor::testing {

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();

// For a benchmark run from <build>/bench: points KEMOR_RES_DIR at <build>/bin/res unless it is set, and
// ends the program with a plain message and a non-zero status when `file` is not there.
void UseBuildResDir(std::string_view file);

}  // namespace kemor::testing
