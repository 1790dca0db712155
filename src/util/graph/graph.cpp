#include "util/graph/graph.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/flags.h"
#include "util/path_clean.h"

namespace kemor::util::graph {
namespace fs = std::filesystem;

namespace {

constexpr const char* kParseNodeKey = "codebase.graph.support.parse.node.language.list";
constexpr const char* kCommonLangs = ".java,.go,.py,.kt,.cs,.js,.jsx,.ts,.tsx,.vue,.cpp,.c,.c++,.h,.hpp";

std::set<std::string> Split(const std::string& text, std::string_view sep) {
  std::set<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = text.find(sep, start);
    if (p == std::string::npos) {
      out.insert(text.substr(start));
      return out;
    }
    out.insert(text.substr(start, p - start));
    start = p + sep.size();
  }
}

std::set<std::string> ListFlag(const char* key, const std::string& def) {
  return Split(Flags().GetStringConfigWithEnv(key, kFlagScopeClient, def), ",");
}

std::string LowerExt(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string::npos) return "";
  std::string e = last.substr(dot);
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

bool IdeSwitch() { return Flags().GetBoolConfigWithEnv("codebase.graph.search.by.ide.switch", kFlagScopeClient, true); }

std::string Dir(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return CleanPath(p.substr(0, slash + 1));
}

std::string Abs(const std::string& p) {
  if (!p.empty() && p[0] == '/') return CleanPath(p);
  std::error_code ec;
  return CleanPath((fs::current_path(ec) / p).string());
}

// Go's filepath.Rel for absolute, clean paths.
std::optional<std::string> Rel(const std::string& base, const std::string& target) {
  auto parts = [](const std::string& p) {
    std::vector<std::string> v;
    std::stringstream ss(p);
    std::string s;
    while (std::getline(ss, s, '/')) {
      if (!s.empty()) v.push_back(s);
    }
    return v;
  };
  auto b = parts(base), t = parts(target);
  size_t i = 0;
  while (i < b.size() && i < t.size() && b[i] == t[i]) ++i;
  std::string out;
  for (size_t k = i; k < b.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < t.size(); ++k) out += (out.empty() ? "" : "/") + t[k];
  return out.empty() ? "." : out;
}

// Splits a module-file line into words; quoted strings (both kinds) keep their content.
base::Result<std::vector<std::string>> Words(const std::string& name, int lineNo, std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (line.substr(i, 2) == "//") break;
    if (c == '"' || c == '`') {
      size_t j = i + 1;
      std::string w;
      while (j < line.size() && line[j] != c) {
        if (c == '"' && line[j] == '\\' && j + 1 < line.size()) ++j;
        w += line[j++];
      }
      if (j >= line.size()) return base::Failf("{}:{}: unterminated quoted string", name, lineNo);
      out.push_back(w);
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line.substr(j, 2) != "//") ++j;
    out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::set<std::string> GetAcceptParseNodeLanguageExt() { return ListFlag(kParseNodeKey, std::string(kCommonLangs) + ",.xml,.sql"); }
std::set<std::string> GetAcceptIdeSearchNodeLanguageExt() {
  return ListFlag("codebase.graph.support.ide.search.node.language.list", kCommonLangs);
}
std::set<std::string> GetAcceptIdeSearchRelationLanguageExt() {
  return ListFlag("codebase.graph.support.ide.search.relation.language.list", kCommonLangs);
}
std::set<std::string> GetAcceptSearchNodeLanguageExt() { return ListFlag(kParseNodeKey, kCommonLangs); }
std::set<std::string> GetAcceptSearchRelationLanguageExt() {
  return ListFlag("codebase.graph.support.search.relation.language.list", ".java,.go,.py,.kt,.js,.jsx,.ts,.tsx,.cpp,.c,.c++,.h,.hpp");
}
std::set<std::string> GetIgnoreGraphParseError() {
  return Split(Flags().GetStringConfigWithEnv("codebase.graph.ignore.parse.error.list", kFlagScopeClient,
                                                           "operation limit was hit"),
               "|--|");
}

bool JudgeCanUseIdeGraph(const std::string& filePath) {
  return IdeSwitch() && GetAcceptIdeSearchRelationLanguageExt().count(LowerExt(filePath)) > 0;
}
bool JudgeCanUseIdeNode(const std::string& filePath) {
  return IdeSwitch() && GetAcceptIdeSearchNodeLanguageExt().count(LowerExt(filePath)) > 0;
}

base::Result<ModFile> ParseModFile(const std::string& name, const std::string& text) {
  static const std::set<std::string> kVerbs = {"module", "go", "require", "replace", "exclude", "retract", "toolchain", "godebug"};
  ModFile mf;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  std::string block;  // verb of an open "verb (" block
  while (std::getline(in, line)) {
    ++lineNo;
    auto words = Words(name, lineNo, line);
    if (!words) return std::unexpected(words.error());
    auto& w = *words;
    if (w.empty()) continue;
    if (!block.empty()) {
      if (w.size() == 1 && w[0] == ")") block.clear();
      continue;
    }
    if (!kVerbs.count(w[0])) return base::Failf("{}:{}: unknown directive: {}", name, lineNo, w[0]);
    if (w.size() == 2 && w[1] == "(") {
      if (w[0] == "module" || w[0] == "go" || w[0] == "toolchain") {
        return base::Failf("{}:{}: {} does not take a block", name, lineNo, w[0]);
      }
      block = w[0];
      continue;
    }
    if (w[0] == "module") {
      if (mf.Module) return base::Failf("{}:{}: repeated module statement", name, lineNo);
      if (w.size() != 2) return base::Failf("{}:{}: usage: module module/path", name, lineNo);
      mf.Module = ModFile::ModuleStmt{w[1]};
    } else if (w[0] == "go") {
      if (w.size() != 2) return base::Failf("{}:{}: usage: go 1.23", name, lineNo);
      mf.GoVersion = w[1];
    } else if (w.size() < 2) {
      return base::Failf("{}:{}: usage: {} ...", name, lineNo, w[0]);
    }
  }
  if (!block.empty()) return base::Failf("{}:{}: unterminated {} block", name, lineNo, block);
  return mf;
}

base::Result<std::string> FindGoModPathWithWorkspace(const std::string& pathIn, const std::string& workspace) {
  std::string path = pathIn;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Failf("stat {}: {}", path, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) path = Dir(path);
  while (true) {
    std::string candidate = JoinPath(path, goModFileBaseName);
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    if (errno != ENOENT) return base::Failf("stat {}: {}", candidate, std::strerror(errno));
    std::string parent = Dir(path);
    if (!workspace.empty()) {
      auto rel = Rel(Abs(workspace), Abs(parent));
      if (!rel || (*rel != "." && rel->rfind("..", 0) == 0)) return base::Fail("go.mod file not found within workspace");
    }
    if (parent == path) return base::Fail("go.mod file not found");
    path = parent;
  }
}

base::Result<ModFile> LocateModFileWithWorkspace(const std::string& startDir, const std::string& workspace) {
  auto p = FindGoModPathWithWorkspace(startDir, workspace);
  if (!p) return std::unexpected(p.error());
  std::ifstream in(*p, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", *p, std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseModFile(goModFileBaseName, ss.str());
}

base::Result<std::string> GetModulePathForVendored(const std::string& path) {
  std::string vendor;
  for (std::string d = Dir(CleanPath(path));; d = Dir(d)) {
    size_t slash = d.rfind('/');
    if ((slash == std::string::npos ? d : d.substr(slash + 1)) == "vendor") {
      vendor = d;
      break;
    }
    if (Dir(d) == d) return std::string();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Failf("stat {}: {}", path, std::strerror(errno));
  std::string dir = S_ISDIR(st.st_mode) ? CleanPath(path) : Dir(CleanPath(path));
  auto rel = Rel(Abs(vendor), Abs(dir));
  return rel.value_or("");
}

base::Result<std::pair<std::string, std::string>> GetModulePathForFileWithWorkspace(const std::string& filePath,
                                                                                   const std::string& workspace) {
  auto vendored = GetModulePathForVendored(filePath);
  if (!vendored) return std::unexpected(vendored.error());
  if (!vendored->empty()) {
    auto mod = FindGoModPathWithWorkspace(filePath, workspace);
    if (!mod) return std::unexpected(mod.error());
    return std::pair{*vendored, *mod};
  }
  std::string dir = Dir(filePath);
  auto modPath = FindGoModPathWithWorkspace(dir, workspace);
  if (!modPath) return std::unexpected(modPath.error());
  auto mf = LocateModFileWithWorkspace(dir, workspace);
  if (!mf) return std::unexpected(mf.error());
  if (!mf->Module) return base::Fail("failed to parse go.mod file: module statement is missing or invalid");
  if (mf->Module->Path.empty()) return base::Fail("failed to parse go.mod file: module path is empty");
  return std::pair{mf->Module->Path, *modPath};
}

}  // namespace kemor::util::graph
