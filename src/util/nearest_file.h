#pragma once
// Nearest-file lookup up to the workspace root (with a short-lived answer cache), Python module
// paths to files, and ZIP archives of files and folders.

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::util {

// The first of targetFilePaths found in filePath's folder or its ancestors up to workspace (at most
// 10 folders). Answers, found or "nothing up to the root", are kept for 2 minutes.
// Every miss is the error "not found".
base::Result<std::string> FindFileUntilRootOnce(const std::string& workspace, const std::string& filePath,
                                                const std::vector<std::string>& targetFilePaths);
// Forgets every kept answer.
void ResetFileFindCache();

// The file that defines a dotted (possibly relative) module path, and the dotted rest that names
// something inside it. "" when no file is found.
std::pair<std::string, std::string> ConvertPythonPath(const std::string& modulePath, const std::string& workspacePath,
                                                      const std::string& currentPath, const std::string& ext);
std::pair<std::string, std::string> findRealPythonFilePath(const std::string& workspacePath, const std::string& filePath,
                                                           const std::string& ext);

// Packs files and folders (walked in lexical order, each under its own base name) into a ZIP
// archive of stored entries. Symbolic links are stored as links, never followed.
base::Status ZipFiles(const std::string& filename, const std::vector<std::string>& files);

}  // namespace kemor::util
