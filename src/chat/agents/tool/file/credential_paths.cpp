#include "chat/agents/tool/file/credential_paths.h"

#include <array>
#include <cstdlib>

#include "util/paths.h"

namespace kemor::chat::agents::tool::file {

bool IsCredentialStorePath(std::string_view path, const std::string& homeDir) {
  std::string home = homeDir;
  if (home.empty()) {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0') return false;
    home = h;
  }
  static constexpr std::array<std::string_view, 8> kStores = {
      ".ssh", ".gnupg", ".aws", ".kube", ".docker/config.json", ".netrc", ".git-credentials", ".config/gcloud"};
  const std::string target = ::kemor::util::pathx::ResolveLinks(::kemor::util::pathx::Clean(path));
  for (auto store : kStores) {
    for (const std::string& base : {::kemor::util::pathx::Clean(home), ::kemor::util::pathx::ResolveLinks(::kemor::util::pathx::Clean(home))}) {
      std::string s = ::kemor::util::pathx::Join(base, store);
      if (target == s || (target.size() > s.size() && target.starts_with(s) && target[s.size()] == '/')) return true;
    }
  }
  return false;
}

}  // namespace kemor::chat::agents::tool::file
