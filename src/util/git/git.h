#pragma once
// Remotes, branch, user e-mail and repository path of a workspace's git repository.

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::util::git {

// Remote name to its URLs in configuration order; user information ("user:token@") is removed from URLs.
base::Result<std::map<std::string, std::vector<std::string>>> GetRemoteURLs(const std::string& repoPath);
base::Result<std::string> GetWorkspaceBranch(const std::string& workspacePath);
base::Result<std::string> GetUserEmail(const std::string& repoPath);
std::string ParseRepoPath(const std::string& remoteURL);
base::Result<std::string> parseGitURL(const std::string& gitURL);
bool IsPublicGitPlatform(const std::string& gitURL);
// A URL with "://" loses the part between "://" and "@"; other texts come back unchanged.
std::string StripURLUserInfo(const std::string& url);
// StripURLUserInfo, and the query and fragment cut off: the form of a remote URL fit for logs and telemetry.
std::string RedactRemoteURL(const std::string& url);

}  // namespace kemor::util::git
