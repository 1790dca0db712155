#pragma once
// Helpers around git: command wrappers run in a workspace, the porcelain status reader and the readers of
// changed files since a commit. Revisions, refs, keys and paths from outside are validated and never reach
// git as options.

#include <string>
#include <vector>

#include "base/result.h"
#include "util/file_change.h"

namespace kemor::util {

struct GitStatusEntry {
  char32_t IndexStatus = 0;
  char32_t WorktreeStatus = 0;
  std::string OriginFilePath;
  std::string FilePath;
};

// A revision, ref or key is refused when empty, starting with "-", or holding control characters.
base::Status ValidateGitArg(std::string_view what, std::string_view value);

base::Result<std::string> GetGitHeadCommitId(const std::string& workspace);
base::Result<std::string> GetGitTreeId(const std::string& workspace);
base::Result<std::string> GitAddAll(const std::string& workspace);
base::Result<std::string> GitCommit(const std::string& workspace, const std::string& message);
base::Result<std::string> GitWorktreePrune(const std::string& workspace);
base::Status CheckGitWorktreeSupport(const std::string& workspacePath);
base::Result<bool> CheckGitRefExists(const std::string& workspace, const std::string& ref);
base::Status UpdateGitRef(const std::string& workspace, const std::string& ref, const std::string& value);
base::Status DeleteGitRef(const std::string& workspace, const std::string& ref);
bool IsGitConfigSet(const std::string& workspacePath, const std::string& key);
base::Result<std::vector<GitStatusEntry>> GetGitStatusFast(const std::string& workspace);
std::vector<GitStatusEntry> ParseGitStatusPorcelain(const std::string& out);

base::Result<std::vector<FileChangeInfo>> GetProjectFileChanges(const std::string& workspace,
                                                               const std::vector<std::string>& ignoreRules);
base::Result<std::vector<FileChangeInfo>> GetProjectFileChangesDiffFromCommit(
    const std::string& workspace, const std::string& commitID, const std::vector<std::string>& ignoreRules);
// Reads the changes through the git program; new files are staged in a temporary index, never in the
// user's own index.
base::Result<std::vector<FileChangeInfo>> GetProjectFileChangesDiffFromCommitRawGit(
    const std::string& workdir, const std::string& commitId, const std::vector<std::string>& ignoreRules);

namespace githelp {
bool IsBinaryByName(std::string_view path);
bool IsTextContent(std::string_view content);
std::string NormalizeLineEndings(std::string_view s);
// "ADD", "DELETED" or "MODIFIED"; empty when both are empty.
std::string EditModeOf(const std::string& original, const std::string& modified);
}  // namespace githelp

}  // namespace kemor::util
