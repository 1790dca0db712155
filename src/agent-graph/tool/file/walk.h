#pragma once
// The depth-first walk both search tools share: the folder itself first, then each directory's entries
// in byte-wise name order; links are not followed (a link is an entry that is not a directory).

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace kemor::agent_graph::tool::file {

// What the walk function answers for one entry.
struct WalkStep {
  enum Kind { kContinue, kSkip, kStopAll, kFail } kind = kContinue;
  std::optional<base::Error> err;  // with kFail

  static WalkStep Continue() { return {}; }
  // Skips the entry; a directory with everything in it.
  static WalkStep Skip() { return {kSkip, std::nullopt}; }
  // Ends the walk as a success.
  static WalkStep StopAll() { return {kStopAll, std::nullopt}; }
  static WalkStep Fail(base::Error e) { return {kFail, std::move(e)}; }
};

// One visited entry: its path as walked, its last element, its information (null when reading it
// failed) and the failure, with whether it was for lack of permission.
struct WalkEntry {
  const std::string& path;
  std::string name;
  const struct stat* info = nullptr;
  std::optional<base::Error> err;
  bool permissionDenied = false;
  bool IsDir() const { return info != nullptr && S_ISDIR(info->st_mode); }
};

using WalkFunc = std::function<WalkStep(const WalkEntry& entry)>;

// Walks root; the failure that stopped it (a cancelled context included), or success.
base::Status WalkTree(const base::Context& ctx, const std::string& root, const WalkFunc& fn);

// path below root (as walked, so it starts with root); "." for root itself.
base::Result<std::string> RelativeTo(const std::string& root, const std::string& path);

// The last path element ("." for an empty path), trailing slashes ignored.
std::string BaseName(const std::string& path);

}  // namespace kemor::agent_graph::tool::file
