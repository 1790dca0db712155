#include "util/git/git.h"

#include <git2.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/process.h"

namespace kemor::util::git {
namespace {

base::Error LibError(int rc) {
  const git_error* e = git_error_last();
  return base::Error(e && e->message ? std::string(e->message) : fmt::format("libgit2 error {}", rc));
}

struct RepoHandle {
  git_repository* p = nullptr;
  ~RepoHandle() {
    if (p) git_repository_free(p);
  }
};

base::Status Open(const std::string& path, RepoHandle& r) {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
  int rc = git_repository_open_ext(&r.p, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc != 0) return base::Fail(LibError(rc));
  return base::Ok();
}

struct Url {
  std::string scheme, userinfo, host, port, path;
};

// scheme://[userinfo@]host[:port][/path]; false when it does not parse.
bool ParseUrl(const std::string& s, Url& u) {
  size_t k = s.find("://");
  if (k == std::string::npos || k == 0) return false;
  u.scheme = s.substr(0, k);
  for (unsigned char c : u.scheme) {
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  if (!std::isalpha(static_cast<unsigned char>(u.scheme[0]))) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string rest = s.substr(k + 3);
  size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.path = slash == std::string::npos ? "" : rest.substr(slash);
  if (size_t q = u.path.find_first_of("?#"); q != std::string::npos) u.path.resize(q);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    u.host = authority.substr(0, close + 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      u.port = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (!std::all_of(u.port.begin(), u.port.end(), ::isdigit)) return false;
  for (unsigned char c : u.host) {
    if (c == ' ' || c == '%') return false;
  }
  return true;
}

}  // namespace

std::string RedactRemoteURL(const std::string& url) {
  std::string out = StripURLUserInfo(url);
  if (size_t cut = out.find_first_of("?#"); cut != std::string::npos) out.resize(cut);
  return out;
}

std::string StripURLUserInfo(const std::string& url) {
  size_t k = url.find("://");
  if (k == std::string::npos) return url;
  size_t start = k + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  return url.substr(0, start) + url.substr(start + at + 1);
}

base::Result<std::map<std::string, std::vector<std::string>>> GetRemoteURLs(const std::string& repoPath) {
  RepoHandle r;
  if (auto s = Open(repoPath, r); !s) return base::Fail(s.error().Wrap("failed to open repository"));
  // Remotes are read from the configuration entries directly (libgit2's remote listing leaks regex match data).
  git_config* cfg = nullptr;
  if (int rc = git_repository_config_snapshot(&cfg, r.p); rc != 0) return base::Fail(LibError(rc).Wrap("failed to get remotes"));
  std::map<std::string, std::vector<std::string>> out;
  git_config_iterator* it = nullptr;
  if (int rc = git_config_iterator_new(&it, cfg); rc != 0) {
    git_config_free(cfg);
    return base::Fail(LibError(rc).Wrap("failed to get remotes"));
  }
  git_config_entry* e = nullptr;
  while (git_config_next(&e, it) == 0) {
    std::string key = e->name;
    if (key.size() <= 11 || key.rfind("remote.", 0) != 0) continue;
    std::string last = key.substr(key.rfind('.'));
    if (last != ".url" && last != ".pushurl") continue;
    std::string name = key.substr(7, key.rfind('.') - 7);
    auto& urls = out[name];
    if (last == ".url" && e->value != nullptr) urls.push_back(StripURLUserInfo(e->value));
  }
  git_config_iterator_free(it);
  git_config_free(cfg);
  return out;
}

base::Result<std::string> GetWorkspaceBranch(const std::string& workspacePath) {
  RepoHandle r;
  if (auto s = Open(workspacePath, r); !s) return std::unexpected(s.error());
  git_reference* head = nullptr;
  if (git_repository_head(&head, r.p) != 0) return std::string();
  std::string name = git_reference_shorthand(head);
  bool detached = git_repository_head_detached(r.p) == 1;
  git_reference_free(head);
  return detached ? std::string("HEAD") : name;
}

base::Result<std::string> GetUserEmail(const std::string& repoPath) {
  base::ProcessOptions opts;
  opts.argv = {"git", "config", "user.email"};
  opts.dir = repoPath;
  auto o = base::RunProcess(base::Background(), opts);
  if (!o) return std::unexpected(o.error());
  if (auto s = o->Check(); !s) return std::unexpected(s.error());
  std::string v = o->out;
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
  size_t b = 0;
  while (b < v.size() && std::isspace(static_cast<unsigned char>(v[b]))) ++b;
  return v.substr(b);
}

std::string ParseRepoPath(const std::string& remoteURL) {
  if (remoteURL.empty()) return "";
  std::string path;
  if (remoteURL.find("://") != std::string::npos) {
    Url u;
    if (!ParseUrl(remoteURL, u)) return "";
    path = u.path;
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
  } else if (remoteURL.find(':') != std::string::npos) {
    path = remoteURL.substr(remoteURL.find(':') + 1);
  } else {
    path = remoteURL;
  }
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".git") == 0) path.resize(path.size() - 4);
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path;
}

base::Result<std::string> parseGitURL(const std::string& gitURL) {
  if (gitURL.empty()) return base::Fail(std::string("empty git URL"));
  if (gitURL.find("://") != std::string::npos) {
    Url u;
    if (!ParseUrl(gitURL, u)) return base::Failf("failed to parse git URL: parse {:?}: invalid URL", gitURL);
    if (!u.host.empty()) return u.host;
  }
  // scp-like: user@host:path
  size_t at = gitURL.find('@');
  if (at != std::string::npos && at > 0) {
    size_t colon = gitURL.find(':', at + 1);
    if (colon != std::string::npos && colon > at + 1) return gitURL.substr(at + 1, colon - at - 1);
  }
  return base::Failf("unable to extract host from git URL: {}", StripURLUserInfo(gitURL));
}

bool IsPublicGitPlatform(const std::string& gitURL) {
  static const char* kHosts[] = {"github.com", "gitlab.com", "bitbucket.org", "gitee.com", "codeberg.org"};
  auto h = parseGitURL(gitURL);
  if (!h) return false;
  std::string host = *h;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* p : kHosts) {
    if (host == p) return true;
  }
  return false;
}

}  // namespace kemor::util::git
