#include "agent-graph/tool/file/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kemor::agent_graph::tool::file {
namespace {

bool IsPermissionErrno(int e) { return e == EACCES || e == EPERM; }

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The names in dir, sorted byte-wise; errno on failure.
int ReadDirNames(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return err;
}

// The outcome of one subtree: go on, or stop (success or failure).
struct Outcome {
  bool stop = false;
  base::Status status = base::Ok();
};

Outcome Visit(const base::Context& ctx, const std::string& path, const struct stat& info, const WalkFunc& fn) {
  if (ctx.Done()) return {true, base::Fail(ctx.Err().value_or(base::ErrCanceled))};
  WalkEntry entry{path, BaseName(path), &info, std::nullopt, false};
  if (!S_ISDIR(info.st_mode)) {
    WalkStep step = fn(entry);
    if (step.kind == WalkStep::kStopAll) return {true, base::Ok()};
    if (step.kind == WalkStep::kFail) return {true, base::Fail(*step.err)};
    return {};
  }
  std::vector<std::string> names;
  if (int e = ReadDirNames(path, names); e != 0) {
    entry.err = base::Errorf("open {}: {}", path, std::strerror(e));
    entry.permissionDenied = IsPermissionErrno(e);
    names.clear();
  }
  WalkStep step = fn(entry);
  if (step.kind == WalkStep::kStopAll) return {true, base::Ok()};
  if (step.kind == WalkStep::kFail) return {true, base::Fail(*step.err)};
  if (step.kind == WalkStep::kSkip || entry.err) return {};
  for (const auto& name : names) {
    std::string child = JoinPath(path, name);
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) {
      int e = errno;
      WalkEntry failed{child, name, nullptr, base::Errorf("lstat {}: {}", child, std::strerror(e)), IsPermissionErrno(e)};
      WalkStep s = fn(failed);
      if (s.kind == WalkStep::kStopAll) return {true, base::Ok()};
      if (s.kind == WalkStep::kFail) return {true, base::Fail(*s.err)};
      continue;
    }
    Outcome o = Visit(ctx, child, st, fn);
    if (o.stop) return o;
  }
  return {};
}

}  // namespace

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 0) return ".";
  if (end == 1 && path[0] == '/') return "/";
  size_t slash = path.rfind('/', end - 1);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
}

base::Result<std::string> RelativeTo(const std::string& root, const std::string& path) {
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (path == prefix) return std::string(".");
  if (prefix != "/") prefix += '/';
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    return base::Fail(base::Errorf("Rel: can't make {} relative to {}", path, root));
  }
  return path.substr(prefix.size());
}

base::Status WalkTree(const base::Context& ctx, const std::string& root, const WalkFunc& fn) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    int e = errno;
    WalkEntry failed{root, BaseName(root), nullptr, base::Errorf("lstat {}: {}", root, std::strerror(e)),
                     IsPermissionErrno(e)};
    WalkStep s = fn(failed);
    if (s.kind == WalkStep::kFail) return base::Fail(*s.err);
    return base::Ok();
  }
  return Visit(ctx, root, st, fn).status;
}

}  // namespace kemor::agent_graph::tool::file
