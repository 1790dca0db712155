#pragma once
// Code-graph switches read from the feature-flag centre at each call, and the lookup of the Go
// module a source file belongs to.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::util::graph {

inline constexpr const char* goModFileBaseName = "go.mod";

std::set<std::string> GetAcceptParseNodeLanguageExt();
std::set<std::string> GetAcceptIdeSearchNodeLanguageExt();
std::set<std::string> GetAcceptIdeSearchRelationLanguageExt();
std::set<std::string> GetAcceptSearchNodeLanguageExt();
std::set<std::string> GetAcceptSearchRelationLanguageExt();
std::set<std::string> GetIgnoreGraphParseError();
bool JudgeCanUseIdeGraph(const std::string& filePath);
bool JudgeCanUseIdeNode(const std::string& filePath);

// What is read of a module file.
struct ModFile {
  struct ModuleStmt {
    std::string Path;
  };
  std::optional<ModuleStmt> Module;
  std::string GoVersion;
};

// Parses module-file text; unknown directives and broken quoting are errors ("<name>:<line>: ...").
base::Result<ModFile> ParseModFile(const std::string& name, const std::string& text);

base::Result<std::string> FindGoModPathWithWorkspace(const std::string& path, const std::string& workspace);
base::Result<ModFile> LocateModFileWithWorkspace(const std::string& startDir, const std::string& workspace);
// The import path below the nearest "vendor" folder above path; "" when there is none.
base::Result<std::string> GetModulePathForVendored(const std::string& path);
// Module path and go.mod path.
base::Result<std::pair<std::string, std::string>> GetModulePathForFileWithWorkspace(const std::string& filePath,
                                                                                   const std::string& workspace);

}  // namespace kemor::util::graph
