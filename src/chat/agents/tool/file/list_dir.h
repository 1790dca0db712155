#pragma once
// list_dir: the entries of one folder, one level deep, with sizes and the entry counts of sub-folders.
// Inside the workspace the entries that the file index's base rules hide (OS files, version-control and
// dependency folders) are left out; the engine's home folder may be named with "~".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::file {

namespace kit = ::kemor::agent_graph::tool;

struct ListDirConfig {
  std::string WorkspacePath;
  std::vector<std::string> IgnoreList;  // entry names never shown
};

struct ListDirRequest {
  std::string Path;
  KEMOR_FIELDS(io("path", s.Path);)
};
KEMOR_RECORD(ListDirRequest);

struct FileInfo {
  std::string FileName;
  std::string Path;
  int64_t Size = 0;
  bool IsDirectory = false;
  int FileCount = 0;  // entries directly inside a folder
  KEMOR_FIELDS(io("fileName", s.FileName); io("path", s.Path); io("size", s.Size); io("isDirectory", s.IsDirectory);
               io.opt("fileCount", s.FileCount);)
};
KEMOR_RECORD(FileInfo);

struct ListDirResponse {
  std::string Path;
  std::vector<FileInfo> Files;
  KEMOR_FIELDS(io("path", s.Path); io.opt("files", s.Files);)
};
KEMOR_RECORD(ListDirResponse);

base::Result<std::shared_ptr<kit::InvokableTool>> NewListDirTool(const ListDirConfig& config);

struct ListDirResult {
  std::string Dir;  // the resolved folder
  std::vector<FileInfo> Files;
};
// Resolves path against the workspace, reads the folder and applies the workspace's base ignore rules
// when the request context carries a file index. Unified errors 31403 and 31404.
base::Result<ListDirResult> ListDir(const base::Context& ctx, const std::string& workspacePath, const std::string& path);

// The model's text of a listing.
std::string FormatListDir(const ListDirResponse& response);

// True when child is parent or lies below it (lexically).
bool isSubPathSafe(std::string_view child, std::string_view parent);
// (true, expanded path) when path lies in the home folder's ".kemor" folder ("~" expanded); homeDir empty:
// the user's home folder.
std::pair<bool, std::string> isUnderKemorDirWithHomeDir(std::string_view path, const std::string& homeDir);

}  // namespace kemor::chat::agents::tool::file
