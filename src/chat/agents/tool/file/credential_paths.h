#pragma once
// The user's credential stores, which the file tools never read: ~/.ssh, ~/.gnupg, ~/.aws, ~/.kube,
// ~/.docker/config.json, ~/.netrc, ~/.git-credentials and ~/.config/gcloud.

#include <string>
#include <string_view>

namespace kemor::chat::agents::tool::file {

// True when path (its links resolved) is one of the stores or lies inside one. homeDir empty: $HOME.
bool IsCredentialStorePath(std::string_view path, const std::string& homeDir = "");

}  // namespace kemor::chat::agents::tool::file
