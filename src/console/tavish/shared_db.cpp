#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "console/output/output.h"
#include "console/tavish/tavish_tool.h"

namespace kemor::console::tavish {

namespace fs = std::filesystem;
using output::Print;

namespace {

// cache/db.bak, else the first free cache/db.bak.N.
fs::path FreeBackupPath(const fs::path& cacheDir) {
  std::error_code ec;
  fs::path bak = cacheDir / "db.bak";
  if (!fs::exists(fs::symlink_status(bak, ec))) return bak;
  for (int i = 1;; ++i) {
    fs::path p = cacheDir / fmt::format("db.bak.{}", i);
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

}  // namespace

void setupSharedDB(const std::string& workDir, const std::string& homeDir) {
  fs::path shared = fs::path(homeDir) / "SharedClientCache" / "cache" / "db";
  fs::path cacheDir = fs::path(workDir) / "cache";
  fs::path local = cacheDir / "db";
  std::error_code ec;
  // the chats are the user's own: a shared folder an older build left open is closed too
  if (fs::is_directory(shared, ec)) ::chmod(shared.c_str(), 0700);
  auto st = fs::symlink_status(local, ec);
  if (fs::is_symlink(st)) {
    if (fs::read_symlink(local, ec) == shared) {
      Print(output::LevelInfo, "db", "DB link already points to shared database");
      return;
    }
    fs::remove(local, ec);
  } else if (fs::exists(st)) {
    // The console's own chat history is kept: moved aside, never deleted.
    fs::path bak = FreeBackupPath(cacheDir);
    fs::rename(local, bak, ec);
    if (ec) {
      Print(output::LevelWarning, "db", fmt::format("Failed to backup CLI DB: {}", ec.message()));
      return;
    }
    Print(output::LevelInfo, "db", fmt::format("CLI DB backed up to: {}", bak.string()));
  }
  fs::create_directories(shared, ec);
  if (ec) {
    Print(output::LevelWarning, "db", fmt::format("Failed to create shared DB directory: {}", ec.message()));
    return;
  }
  ::chmod(shared.c_str(), 0700);
  fs::create_directories(cacheDir, ec);
  if (ec) {
    Print(output::LevelWarning, "db", fmt::format("Failed to create cache directory: {}", ec.message()));
    return;
  }
  fs::create_directory_symlink(shared, local, ec);
  if (ec) {
    Print(output::LevelWarning, "db", fmt::format("Failed to create DB link, CLI will use its own DB: {}", ec.message()));
    return;
  }
  Print(output::LevelSuccess, "db", fmt::format("DB linked to shared database: {} \u2192 {}", local.string(), shared.string()));
}

}  // namespace kemor::console::tavish
