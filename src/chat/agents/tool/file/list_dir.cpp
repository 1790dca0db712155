#include "chat/agents/tool/file/list_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "chat/agents/tool/common/capture.h"
#include "chat/agents/tool/file/credential_paths.h"
#include "chat/agents/tool/file/rel_path.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "common/logging/logging.h"
#include "core/transport/handler/rpc/rpc.h"
#include "indexing/project_ignore.h"
#include "util/paths.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::file {

KEMOR_RECORD_JSON(ListDirRequest)
KEMOR_RECORD_JSON(FileInfo)
KEMOR_RECORD_JSON(ListDirResponse)

namespace pathx = ::kemor::util::pathx;
namespace rpc = ::kemor::core::transport::handler::rpc;

namespace {

std::string UserHomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

// Names in the folder in byte order; errno of the failure otherwise.
bool ReadNames(const std::string& dir, std::vector<std::string>& names, int& err) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    err = errno;
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return true;
}

// Entries of the folder name inside the open folder dirFd.
int CountEntries(int dirFd, const std::string& name) {
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return 0;
  }
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  ::closedir(d);
  return n;
}

constexpr const char* kListDirDescription =
    "List the contents of a directory. Useful to try to understand the file structure before diving deeper "
    "into specific files.\nThe path parameter must be an absolute path.\nDo not walk the directory tree level "
    "by level unless the user asks for it: settle where the directory is first, then look at it.";

}  // namespace

bool isSubPathSafe(std::string_view child, std::string_view parent) {
  std::string c = pathx::Clean(child);
  std::string p = pathx::Clean(parent);
  if (c == p) return true;
  if (p == "/") return c.starts_with("/");
  return c.size() > p.size() && c.starts_with(p) && c[p.size()] == '/';
}

std::pair<bool, std::string> isUnderKemorDirWithHomeDir(std::string_view path, const std::string& homeDir) {
  if (path.empty()) return {false, ""};
  std::string home = homeDir.empty() ? UserHomeDir() : homeDir;
  if (home.empty()) return {false, ""};
  std::string product = pathx::Clean(pathx::Join(home, ".kemor"));
  std::string expanded;
  if (path.starts_with("~/")) {
    expanded = pathx::Join(home, path.substr(2));
  } else if (path == "~") {
    expanded = home;
  } else if (path.starts_with("/")) {
    expanded = std::string(path);
  } else {
    return {false, ""};
  }
  expanded = pathx::Clean(expanded);
  if (isSubPathSafe(expanded, product)) return {true, expanded};
  return {false, ""};
}

base::Result<ListDirResult> ListDir(const base::Context& ctx, const std::string& workspacePath, const std::string& path) {
  std::string dir;
  bool inside = false;
  if (auto [under, expanded] = isUnderKemorDirWithHomeDir(path, ""); under) {
    dir = expanded;
  } else if (path.starts_with("/")) {
    dir = pathx::Clean(path);
    inside = isSubPathSafe(dir, workspacePath);
  } else {
    dir = pathx::Clean(pathx::Join(workspacePath, path));
    auto rel = RelPath(workspacePath, dir);
    if (!rel) {
      return base::Fail(ToolError(DirNotFound, fmt::format("invalid directory path: Rel: can't make {} relative to {}",
                                                           dir, workspacePath)));
    }
    if (ClimbsOut(*rel)) return base::Fail(ToolError(DirNotFound, "access denied: path is outside of workspace"));
    inside = true;
  }
  ::kemor::common::logging::FromContext(ctx).Infof("ListDir executing on directory: {}", dir);
  if (RefuseToolRead(dir)) {
    return base::Fail(ToolError(DirPermissionDenied, fmt::format("permission denied to read directory: {}", dir)));
  }

  std::vector<std::string> names;
  int err = 0;
  if (!ReadNames(dir, names, err)) {
    if (err == EACCES || err == EPERM) {
      return base::Fail(ToolError(DirPermissionDenied, fmt::format("permission denied to read directory: {}", dir)));
    }
    return base::Fail(ToolError(DirNotFound, fmt::format("failed to read directory: open {}: {}", dir, std::strerror(err))));
  }

  std::shared_ptr<indexing::ProjectIgnore> ignore;
  if (inside) {
    if (const auto* idx = ctx.Value(rpc::kFileIndexerKey); idx != nullptr && *idx) {
      ignore = (*idx)->GetWorkspaceIgnoreParser(workspacePath);
    }
  }
  auto dirRule = indexing::NewBaseIgnoreRule(true);
  auto fileRule = indexing::NewBaseIgnoreRule(false);

  ListDirResult out;
  out.Dir = dir;
  out.Files.reserve(names.size());
  // entries are looked up relative to the open folder rather than by their full paths
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto& name : names) {
    std::string entryPath = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat st {};
    const int rc = dirFd >= 0 ? ::fstatat(dirFd, name.c_str(), &st, 0) : ::stat(entryPath.c_str(), &st);
    if (rc != 0) continue;  // a broken link or an entry removed meanwhile
    const bool isDir = S_ISDIR(st.st_mode);
    if (ignore && ignore->IsIgnored(entryPath, isDir ? *dirRule : *fileRule)) continue;
    FileInfo info;
    info.FileName = std::move(name);
    info.Path = std::move(entryPath);
    info.Size = static_cast<int64_t>(st.st_size);
    info.IsDirectory = isDir;
    if (isDir) info.FileCount = dirFd >= 0 ? CountEntries(dirFd, info.FileName) : 0;
    out.Files.push_back(std::move(info));
  }
  if (dirFd >= 0) ::close(dirFd);
  return out;
}

std::string FormatListDir(const ListDirResponse& response) {
  std::string text;
  text.reserve(64 + response.Path.size() + response.Files.size() * 32);
  auto out = std::back_inserter(text);
  fmt::format_to(out, "Contents of directory {}:\n", response.Path);
  for (const auto& f : response.Files) {
    if (f.IsDirectory) {
      fmt::format_to(out, "[dir] {}/ ({} items)\n", f.FileName, f.FileCount);
    } else {
      fmt::format_to(out, "[file] {} ({:.1f}KB)\n", f.FileName, static_cast<double>(f.Size) / 1024.0);
    }
  }
  return text;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewListDirTool(const ListDirConfig& config) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "list_dir";
  info->Description = kListDirDescription;
  info->ReadOnly = true;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  info->Parameters->Properties["path"] = {.Type = "string", .Description = "Absolute path to list contents of."};
  info->Parameters->Required = {"path"};

  const std::string workspacePath = config.WorkspacePath;
  const std::vector<std::string> ignoreList = config.IgnoreList;
  kit::InvokeFunc<ListDirRequest, ListDirResponse> list =
      [workspacePath, ignoreList](const base::Context& ctx, std::shared_ptr<ListDirRequest> req) -> kit::Reply<ListDirResponse> {
    auto listed = ListDir(ctx, workspacePath, req ? req->Path : "");
    if (!listed) return base::Fail(listed.error());
    auto resp = std::make_shared<ListDirResponse>();
    resp->Path = std::move(listed->Dir);
    resp->Files = std::move(listed->Files);
    if (!ignoreList.empty()) {
      std::erase_if(resp->Files, [&](const FileInfo& f) {
        return std::find(ignoreList.begin(), ignoreList.end(), f.FileName) != ignoreList.end();
      });
    }
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<ListDirResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) return base::Fail(base::Error("invalid output type"));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = FormatListDir(**resp);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<ListDirRequest, ListDirResponse>(info, std::move(list), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture());
}

}  // namespace kemor::chat::agents::tool::file
