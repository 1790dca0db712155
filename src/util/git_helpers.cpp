#include "util/git_helpers.h"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "base/strings.h"
#include "base/process.h"
#include "common/logging/logging.h"
#include "util/ignore/ignore.h"
#include "util/paths.h"

namespace kemor::util {
namespace fs = std::filesystem;
namespace log = common::logging;

namespace {

// One git run: argv only, never a shell.
struct GitOutput {
  std::string Stdout;
  std::string Stderr;
  int ExitCode = -1;
  bool Started = false;
  base::Error Err{""};  // start failure or "exit status N: <last stderr line>"
};

GitOutput Git(const std::string& dir, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), "git");
  base::ProcessOptions opts;
  opts.argv = std::move(args);
  opts.dir = dir;
  opts.extra_env = env;
  GitOutput o;
  auto r = base::RunProcess(base::Background(), opts);
  if (!r) {
    o.Err = r.error();
    return o;
  }
  o.Started = true;
  o.Stdout = std::move(r->out);
  o.Stderr = std::move(r->err);
  o.ExitCode = r->exit_code;
  if (auto s = r->Check(); !s) o.Err = s.error();
  return o;
}

base::Error GitError(const GitOutput& o) { return o.Err; }

void EnsureLibgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

base::Error Git2Error(int rc) {
  const git_error* e = git_error_last();
  return base::Error(e && e->message ? std::string(e->message) : fmt::format("libgit2 error {}", rc));
}

template <class T, void (*F)(T*)>
struct Own {
  T* p = nullptr;
  ~Own() {
    if (p) F(p);
  }
};

// Path filters shared by the change readers.
class Filters {
 public:
  explicit Filters(const std::vector<std::string>& rules) {
    if (rules.empty()) return;
    std::vector<std::shared_ptr<ignore::Pattern>> ps;
    for (const auto& r : rules) {
      std::string l = r;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.empty() || l[0] == '#' || base::TrimSpace(l).empty()) continue;
      ps.push_back(ignore::ParsePattern(l, {}));
    }
    matcher_ = ignore::NewMatcher(std::move(ps));
  }
  bool Ignored(std::string_view rel) const {
    return matcher_ && matcher_->Match(ignore::SplitPathComponents(rel), false);
  }

 private:
  std::shared_ptr<ignore::Matcher> matcher_;
};

// Reads a working-tree file without following a final symbolic link: a link gives its link text.
// Returns false when the file does not exist or cannot be read (err set for the latter).
bool ReadWorktreeFile(const std::string& root, const std::string& rel, std::string& out, std::string* err) {
  std::string p = root + "/" + rel;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && err) *err = std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(static_cast<size_t>(st.st_size) + 256);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (err) *err = std::strerror(errno);
      return false;
    }
    out.assign(buf.data(), static_cast<size_t>(n));
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    if (err) *err = "not a regular file";
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return true;
}

bool BlobAtPath(git_tree* tree, const std::string& path, std::string& out) {
  Own<git_tree_entry, git_tree_entry_free> e;
  if (git_tree_entry_bypath(&e.p, tree, path.c_str()) != 0) return false;
  Own<git_blob, git_blob_free> b;
  if (git_blob_lookup(&b.p, git_tree_owner(tree), git_tree_entry_id(e.p)) != 0) return false;
  out.assign(static_cast<const char*>(git_blob_rawcontent(b.p)), static_cast<size_t>(git_blob_rawsize(b.p)));
  return true;
}

}  // namespace

namespace githelp {

bool IsBinaryByName(std::string_view path) {
  static const char* kExt[] = {".pyc", ".pyo", ".pyd", ".class", ".jar", ".o",   ".a",  ".so",  ".dll", ".exe",
                               ".png", ".jpg", ".gif", ".zip",   ".rar", ".7z",  ".pdf", ".doc", ".xls"};
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* e : kExt) {
    if (ext == e) return true;
  }
  return false;
}

bool IsTextContent(std::string_view content) {
  std::string_view head = content.substr(0, std::min<size_t>(1024, content.size()));
  for (unsigned char c : head) {
    // Bytes below 32 are always single-byte characters in UTF-8; other bytes never fail the test.
    if (c < 32 && c != 9 && c != 10 && c != 13) return false;
  }
  return true;
}

std::string NormalizeLineEndings(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string EditModeOf(const std::string& original, const std::string& modified) {
  if (original.empty() && !modified.empty()) return "ADD";
  if (!original.empty() && modified.empty()) return "DELETED";
  if (!original.empty() && !modified.empty()) return "MODIFIED";
  return "";
}

}  // namespace githelp

base::Status ValidateGitArg(std::string_view what, std::string_view value) {
  if (value.empty()) return base::Failf("invalid {}: empty", what);
  if (value[0] == '-') return base::Failf("invalid {} {:?}: must not start with \"-\"", what, std::string(value));
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return base::Failf("invalid {} {:?}: control character", what, std::string(value));
  }
  return base::Ok();
}

base::Result<std::string> GetGitHeadCommitId(const std::string& workspace) {
  auto o = Git(workspace, {"rev-parse", "HEAD"});
  if (o.ExitCode != 0) return std::unexpected(GitError(o));
  return std::string(base::TrimSpace(o.Stdout));
}

base::Result<std::string> GetGitTreeId(const std::string& workspace) {
  auto o = Git(workspace, {"write-tree"});
  if (o.ExitCode != 0) return std::unexpected(GitError(o));
  return std::string(base::TrimSpace(o.Stdout));
}

base::Result<std::string> GitAddAll(const std::string& workspace) {
  auto o = Git(workspace, {"add", "--all", "--", "."});
  if (o.ExitCode != 0) return std::unexpected(GitError(o));
  return std::string(base::TrimSpace(o.Stdout));
}

base::Result<std::string> GitCommit(const std::string& workspace, const std::string& message) {
  // "-m" takes the next argument whole, so a message starting with "-" stays a message.
  auto o = Git(workspace, {"commit", "--allow-empty", "-m", message});
  if (o.ExitCode != 0) {
    return base::Fail(base::Errorf("failed to git commit: {}, output: {}", GitError(o).String(), o.Stdout + o.Stderr));
  }
  return GetGitHeadCommitId(workspace);
}

base::Result<std::string> GitWorktreePrune(const std::string& workspace) {
  auto o = Git(workspace, {"worktree", "prune"});
  std::string combined = o.Stdout + o.Stderr;
  if (o.ExitCode != 0) {
    return base::Fail(base::Errorf("failed to run git worktree prune: {}, output: {}", GitError(o).String(), combined));
  }
  return combined;
}

base::Status CheckGitWorktreeSupport(const std::string& workspacePath) {
  auto o = Git(workspacePath, {"worktree", "list"});
  if (o.ExitCode != 0) return std::unexpected(GitError(o));
  return base::Ok();
}

base::Result<bool> CheckGitRefExists(const std::string& workspace, const std::string& ref) {
  if (auto v = ValidateGitArg("ref", ref); !v) return false;
  auto o = Git(workspace, {"rev-parse", "--verify", "--quiet", "--end-of-options", ref});
  if (!o.Started) return std::unexpected(GitError(o));
  return o.ExitCode == 0;
}

base::Status UpdateGitRef(const std::string& workspace, const std::string& ref, const std::string& value) {
  if (auto v = ValidateGitArg("ref", ref); !v) return v;
  if (auto v = ValidateGitArg("value", value); !v) return v;
  auto o = Git(workspace, {"update-ref", "--end-of-options", ref, value});
  if (o.ExitCode != 0) {
    return base::Fail(base::Errorf("failed to update git ref {} to {}: {}, output: {}", ref, value, GitError(o).String(),
                                   o.Stdout + o.Stderr));
  }
  return base::Ok();
}

base::Status DeleteGitRef(const std::string& workspace, const std::string& ref) {
  if (auto v = ValidateGitArg("ref", ref); !v) return v;
  auto o = Git(workspace, {"update-ref", "-d", "--end-of-options", ref});
  if (o.ExitCode != 0) {
    return base::Fail(base::Errorf("failed to delete git ref {}: {}, output: {}", ref, GitError(o).String(), o.Stdout + o.Stderr));
  }
  return base::Ok();
}

bool IsGitConfigSet(const std::string& workspacePath, const std::string& key) {
  if (!ValidateGitArg("key", key)) return false;
  auto o = Git(workspacePath, {"config", "--get", "--end-of-options", key});
  return o.ExitCode == 0 && !base::TrimSpace(o.Stdout).empty();
}

std::vector<GitStatusEntry> ParseGitStatusPorcelain(const std::string& out) {
  std::vector<GitStatusEntry> r;
  size_t i = 0;
  while (i <= out.size()) {
    size_t j = out.find('\n', i);
    if (j == std::string::npos) j = out.size();
    std::string line = out.substr(i, j - i);
    i = j + 1;
    if (line.size() < 3) continue;
    GitStatusEntry e;
    e.IndexStatus = static_cast<unsigned char>(line[0]);
    e.WorktreeStatus = static_cast<unsigned char>(line[1]);
    std::string path = line.substr(3);
    size_t arrow = path.find(" -> ");
    if ((line[0] == 'R' || line[0] == 'C' || line[1] == 'R' || line[1] == 'C') && arrow != std::string::npos) {
      e.OriginFilePath = path.substr(0, arrow);
      e.FilePath = path.substr(arrow + 4);
    } else {
      e.OriginFilePath = e.FilePath = path;
    }
    r.push_back(e);
  }
  return r;
}

base::Result<std::vector<GitStatusEntry>> GetGitStatusFast(const std::string& workspace) {
  auto o = Git(workspace, {"-c", "core.quotepath=false", "status", "-u", "--porcelain"});
  if (o.ExitCode != 0) return std::unexpected(GitError(o));
  return ParseGitStatusPorcelain(o.Stdout);
}

namespace {

struct Counters {
  int processed = 0, binary = 0, ignored = 0, nonText = 0, lineEnding = 0;
  std::vector<std::string> processedFiles, binaryFiles, ignoredFiles;
};

// Applies the text, line-ending and mode steps; returns true when a record was added.
bool Emit(const std::string& path, std::string original, std::string modified, std::vector<FileChangeInfo>& out,
          Counters* c) {
  if (!githelp::IsTextContent(original) || !githelp::IsTextContent(modified)) {
    log::Infof("skip non-text file: {}", path);
    if (c) ++c->nonText;
    return false;
  }
  if (githelp::NormalizeLineEndings(original) == githelp::NormalizeLineEndings(modified)) {
    log::Debugf("skip file with only line ending differences: {}", path);
    if (c) ++c->lineEnding;
    return false;
  }
  std::string mode = githelp::EditModeOf(original, modified);
  out.push_back(FileChangeInfo{"./" + path, std::move(original), std::move(modified), mode});
  if (c) {
    ++c->processed;
    c->processedFiles.push_back(path);
  }
  return true;
}

struct Repo {
  Own<git_repository, git_repository_free> repo;
};

base::Status OpenRepo(const std::string& workspace, Repo& r) {
  EnsureLibgit2();
  int rc = git_repository_open_ext(&r.repo.p, workspace.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc != 0) {
    auto e = Git2Error(rc);
    log::Errorf("failed to open git repository: {}", e.String());
    return base::Fail(e);
  }
  return base::Ok();
}

base::Result<std::vector<std::string>> StatusPaths(git_repository* repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  Own<git_status_list, git_status_list_free> list;
  int rc = git_status_list_new(&list.p, repo, &opts);
  if (rc != 0) return base::Fail(Git2Error(rc));
  std::vector<std::string> paths;
  size_t n = git_status_list_entrycount(list.p);
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.p, i);
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (!d) continue;
    const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (p) paths.emplace_back(p);
    if (e->head_to_index && e->index_to_workdir && e->index_to_workdir->new_file.path &&
        std::string(e->index_to_workdir->new_file.path) != p) {
      paths.emplace_back(e->index_to_workdir->new_file.path);
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace

base::Result<std::vector<FileChangeInfo>> GetProjectFileChanges(const std::string& workspace,
                                                               const std::vector<std::string>& ignoreRules) {
  Repo r;
  if (auto s = OpenRepo(workspace, r); !s) return std::unexpected(s.error());
  git_repository* repo = r.repo.p;
  Own<git_reference, git_reference_free> head;
  if (int rc = git_repository_head(&head.p, repo); rc != 0) {
    auto e = Git2Error(rc);
    log::Errorf("failed to get head: {}", e.String());
    return base::Fail(e);
  }
  Own<git_commit, git_commit_free> commit;
  if (int rc = git_reference_peel(reinterpret_cast<git_object**>(&commit.p), head.p, GIT_OBJECT_COMMIT); rc != 0) {
    auto e = Git2Error(rc);
    log::Errorf("failed to get commit: {}", e.String());
    return base::Fail(e);
  }
  if (git_repository_is_bare(repo)) {
    base::Error e("worktree not available in a bare repository");
    log::Errorf("failed to get worktree: {}", e.String());
    return base::Fail(e);
  }
  std::string root = git_repository_workdir(repo);
  if (!root.empty() && root.back() == '/') root.pop_back();
  auto paths = StatusPaths(repo);
  if (!paths) {
    log::Errorf("failed to get status: {}", paths.error().String());
    return std::unexpected(paths.error());
  }
  Own<git_tree, git_tree_free> tree;
  git_commit_tree(&tree.p, commit.p);
  Filters filters(ignoreRules);
  std::vector<FileChangeInfo> out;
  for (const auto& p : *paths) {
    log::Debugf("file: {}, status: changed", p);
    if (githelp::IsBinaryByName(p)) {
      log::Infof("skip binary file: {}", p);
      continue;
    }
    if (filters.Ignored(p)) {
      log::Debugf("skip ignored file: {}", p);
      continue;
    }
    std::string original, modified, err;
    if (!tree.p || !BlobAtPath(tree.p, p, original)) log::Errorf("failed to get old content: {}", "entry not found " + p);
    if (!ReadWorktreeFile(root, p, modified, &err)) log::Errorf("failed to get new content: {}", err.empty() ? "not found" : err);
    Emit(p, std::move(original), std::move(modified), out, nullptr);
  }
  return out;
}

base::Result<std::vector<FileChangeInfo>> GetProjectFileChangesDiffFromCommit(
    const std::string& workspace, const std::string& commitID, const std::vector<std::string>& ignoreRules) {
  Repo r;
  if (auto s = OpenRepo(workspace, r); !s) return std::unexpected(s.error());
  git_repository* repo = r.repo.p;
  git_oid oid{};
  // Only a full hexadecimal id is looked up; anything else finds no commit.
  std::string hex = commitID.size() >= 40 ? commitID.substr(0, 40) : commitID + std::string(40 - commitID.size(), '0');
  if (git_oid_fromstr(&oid, hex.c_str()) != 0) std::memset(&oid, 0, sizeof oid);
  Own<git_commit, git_commit_free> from;
  if (int rc = git_commit_lookup(&from.p, repo, &oid); rc != 0) {
    auto e = Git2Error(rc);
    log::Errorf("failed to get commit {}: {}", commitID, e.String());
    return base::Fail(e);
  }
  Own<git_reference, git_reference_free> head;
  if (int rc = git_repository_head(&head.p, repo); rc != 0) {
    auto e = Git2Error(rc);
    log::Errorf("failed to get HEAD: {}", e.String());
    return base::Fail(e);
  }
  Own<git_commit, git_commit_free> headCommit;
  if (int rc = git_reference_peel(reinterpret_cast<git_object**>(&headCommit.p), head.p, GIT_OBJECT_COMMIT); rc != 0) {
    auto e = Git2Error(rc);
    log::Errorf("failed to get HEAD commit: {}", e.String());
    return base::Fail(e);
  }
  if (git_repository_is_bare(repo)) {
    base::Error e("worktree not available in a bare repository");
    log::Errorf("failed to get worktree: {}", e.String());
    return base::Fail(e);
  }
  std::string root = git_repository_workdir(repo);
  if (!root.empty() && root.back() == '/') root.pop_back();
  Filters filters(ignoreRules);
  Counters c;
  std::set<std::string> candidates;
  Own<git_tree, git_tree_free> fromTree;
  if (int rc = git_commit_tree(&fromTree.p, from.p); rc != 0) {
    auto e = Git2Error(rc);
    log::Errorf("failed to get from commit tree: {}", e.String());
    return base::Fail(e);
  }
  if (!git_oid_equal(git_commit_id(from.p), git_commit_id(headCommit.p))) {
    Own<git_tree, git_tree_free> toTree;
    Own<git_diff, git_diff_free> diff;
    int rc = git_commit_tree(&toTree.p, headCommit.p);
    if (rc == 0) rc = git_diff_tree_to_tree(&diff.p, repo, fromTree.p, toTree.p, nullptr);
    if (rc != 0) {
      auto e = Git2Error(rc);
      log::Errorf("failed to get diff between commits: {}", e.String());
      return base::Fail(e.Wrap("failed to get changes from commit to HEAD"));
    }
    std::vector<std::string> changed, bin, ign;
    for (size_t i = 0; i < git_diff_num_deltas(diff.p); ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff.p, i);
      std::string p = d->new_file.path ? d->new_file.path : (d->old_file.path ? d->old_file.path : "");
      if (githelp::IsBinaryByName(p)) {
        bin.push_back(p);
        continue;
      }
      if (filters.Ignored(p)) {
        ign.push_back(p);
        continue;
      }
      if (p.rfind("./", 0) == 0) p = p.substr(2);
      changed.push_back(p);
      candidates.insert(p);
    }
    log::Infof("commit changes processing completed: {} files changed, {} binary skipped, {} ignored skipped",
               changed.size(), bin.size(), ign.size());
  }
  auto paths = StatusPaths(repo);
  if (!paths) {
    log::Errorf("failed to get status: {}", paths.error().String());
    return std::unexpected(paths.error());
  }
  candidates.insert(paths->begin(), paths->end());
  std::vector<FileChangeInfo> out;
  for (const auto& p : candidates) {
    if (githelp::IsBinaryByName(p)) {
      ++c.binary;
      c.binaryFiles.push_back(p);
      continue;
    }
    if (filters.Ignored(p)) {
      ++c.ignored;
      c.ignoredFiles.push_back(p);
      continue;
    }
    std::string original, modified, err;
    BlobAtPath(fromTree.p, p, original);
    if (!ReadWorktreeFile(root, p, modified, &err) && !err.empty()) {
      log::Errorf("failed to read workspace file {}: {}", p, err);
      continue;
    }
    Emit(p, std::move(original), std::move(modified), out, &c);
  }
  log::Infof("file changes processing completed: {} processed, {} binary skipped, {} ignored skipped, {} non-text "
             "skipped, {} line-ending skipped",
             c.processed, c.binary, c.ignored, c.nonText, c.lineEnding);
  return out;
}

base::Result<std::vector<FileChangeInfo>> GetProjectFileChangesDiffFromCommitRawGit(
    const std::string& workdir, const std::string& commitId, const std::vector<std::string>& ignoreRules) {
  if (auto v = ValidateGitArg("revision", commitId); !v) {
    log::Errorf("failed to run git diff: {}", v.error().String());
    return std::unexpected(v.error());
  }
  // New files are staged into a private copy of the index so the user's index stays as it was.
  auto gitDir = Git(workdir, {"rev-parse", "--absolute-git-dir"});
  if (gitDir.ExitCode != 0) {
    log::Errorf("failed to run git add: {}", GitError(gitDir).String());
    return std::unexpected(GitError(gitDir));
  }
  char tmpl[] = "/tmp/kemor-index-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return base::Failf("failed to create temporary index: {}", std::strerror(errno));
  ::close(fd);
  std::string tmpIndex = tmpl;
  struct Cleanup {
    std::string p;
    ~Cleanup() {
      ::unlink(p.c_str());
      ::unlink((p + ".lock").c_str());
    }
  } cleanup{tmpIndex};
  std::string realIndex = std::string(base::TrimSpace(gitDir.Stdout)) + "/index";
  std::error_code ec;
  if (fs::exists(realIndex, ec)) {
    fs::copy_file(realIndex, tmpIndex, fs::copy_options::overwrite_existing, ec);
  } else {
    ::unlink(tmpIndex.c_str());
  }
  std::vector<std::string> env = {"GIT_INDEX_FILE=" + tmpIndex};
  auto add = Git(workdir, {"add", "--all", "--", "."}, env);
  if (add.ExitCode != 0) {
    log::Errorf("failed to run git add: {}", GitError(add).String());
    return std::unexpected(GitError(add));
  }
  auto diff = Git(workdir,
                  {"-c", "core.quotepath=false", "diff", "--name-status", "--diff-filter=ADMR", "--end-of-options",
                   commitId},
                  env);
  if (diff.ExitCode != 0) {
    log::Errorf("failed to run git diff: {}", GitError(diff).String());
    return std::unexpected(GitError(diff));
  }
  auto show = [&](const std::string& path, std::string& out) -> bool {
    auto o = Git(workdir, {"show", "--end-of-options", commitId + ":" + path}, env);
    if (o.ExitCode != 0) return false;
    out = std::move(o.Stdout);
    return true;
  };
  Filters filters(ignoreRules);
  std::vector<FileChangeInfo> out;
  std::string text(base::TrimSpace(diff.Stdout));
  size_t i = 0;
  while (i <= text.size() && !text.empty()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string line = text.substr(i, j - i);
    i = j + 1;
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string status = line.substr(0, tab);
    std::string path = line.substr(tab + 1);
    if (githelp::IsBinaryByName(path)) {
      log::Infof("skip binary file: {}", path);
      continue;
    }
    if (filters.Ignored(path)) {
      log::Debugf("skip ignored file: {}", path);
      continue;
    }
    char letter = status.empty() ? 0 : status[0];
    std::string original, modified, err;
    switch (letter) {
      case 'M':
        if (!ReadWorktreeFile(workdir, path, modified, &err)) {
          log::Errorf("failed to read modified file {}: {}", path, err);
          continue;
        }
        if (!show(path, original)) {
          log::Errorf("failed to read original file {} from commit: {}", path, "git show failed");
          continue;
        }
        break;
      case 'A':
        if (!ReadWorktreeFile(workdir, path, modified, &err)) {
          log::Errorf("failed to read new file {}: {}", path, err);
          continue;
        }
        break;
      case 'D':
        if (!show(path, original)) {
          log::Errorf("failed to read deleted file {} from commit: {}", path, "git show failed");
          continue;
        }
        break;
      case 'R': {
        size_t t2 = path.find('\t');
        if (t2 == std::string::npos) continue;
        std::string oldName = path.substr(0, t2), newName = path.substr(t2 + 1);
        if (!ignoreRules.empty() && filters.Ignored(oldName)) {
          log::Debugf("skip ignored renamed file (old): {}", oldName);
          continue;
        }
        if (!ignoreRules.empty() && filters.Ignored(newName)) {
          log::Debugf("skip ignored renamed file (new): {}", newName);
          continue;
        }
        if (!show(oldName, original)) {
          log::Errorf("failed to read original renamed file {} from commit: {}", oldName, "git show failed");
          continue;
        }
        if (!ReadWorktreeFile(workdir, newName, modified, &err)) {
          log::Errorf("failed to read renamed file {}: {}", newName, err);
          continue;
        }
        if (!githelp::IsTextContent(original) || !githelp::IsTextContent(modified)) {
          log::Infof("skip non-text renamed file: {} -> {}", oldName, newName);
          continue;
        }
        out.push_back(FileChangeInfo{"./" + oldName, original, "", "DELETED"});
        out.push_back(FileChangeInfo{"./" + newName, "", modified, "ADD"});
        continue;
      }
      default:
        log::Debugf("skipping unknown status {} for file {}", status, path);
        continue;
    }
    if (!githelp::IsTextContent(original) || !githelp::IsTextContent(modified)) {
      log::Infof("skip non-text file: {}", path);
      continue;
    }
    if (githelp::NormalizeLineEndings(original) == githelp::NormalizeLineEndings(modified)) {
      log::Debugf("skip file with only line ending differences: {}", path);
      continue;
    }
    const char* mode = letter == 'M' ? "MODIFIED" : letter == 'A' ? "ADD" : "DELETED";
    out.push_back(FileChangeInfo{"./" + path, std::move(original), std::move(modified), mode});
  }
  log::Infof("GetProjectFileChangesDiffFromCommitRawGit: processed {} file changes", out.size());
  return out;
}

}  // namespace kemor::util
