#include "util/ignore/ignore.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kemor::util::ignore {
namespace {

// Matches one bracket set at glob[gi] (just after '['); returns the index after ']' or npos if malformed.
size_t MatchSet(std::string_view g, size_t gi, unsigned char c, bool& hit) {
  bool negate = false;
  if (gi < g.size() && g[gi] == '^') {
    negate = true;
    ++gi;
  }
  bool any = false;
  bool matched = false;
  while (true) {
    if (gi >= g.size()) return std::string_view::npos;
    if (g[gi] == ']' && any) break;
    unsigned char lo = static_cast<unsigned char>(g[gi]);
    if (lo == '\\') {
      if (++gi >= g.size()) return std::string_view::npos;
      lo = static_cast<unsigned char>(g[gi]);
    }
    ++gi;
    unsigned char hi = lo;
    if (gi + 1 < g.size() && g[gi] == '-' && g[gi + 1] != ']') {
      ++gi;
      hi = static_cast<unsigned char>(g[gi]);
      if (hi == '\\') {
        if (++gi >= g.size()) return std::string_view::npos;
        hi = static_cast<unsigned char>(g[gi]);
      }
      ++gi;
    }
    any = true;
    if (lo <= c && c <= hi) matched = true;
  }
  hit = matched != negate;
  return gi + 1;
}

// Validates the whole glob once so a malformed glob never matches, even when a prefix could.
bool WellFormed(std::string_view g) {
  for (size_t i = 0; i < g.size(); ++i) {
    if (g[i] == '\\') {
      if (i + 1 >= g.size()) return false;
      ++i;
    } else if (g[i] == '[') {
      bool hit = false;
      size_t end = MatchSet(g, i + 1, 0, hit);
      if (end == std::string_view::npos) return false;
      i = end - 1;
    }
  }
  return true;
}

bool MatchFrom(std::string_view g, size_t gi, std::string_view s, size_t si) {
  // Iterative star backtracking.
  size_t starG = std::string_view::npos, starS = 0;
  while (si < s.size() || gi < g.size()) {
    if (gi < g.size()) {
      char gc = g[gi];
      if (gc == '*') {
        starG = gi++;
        starS = si;
        continue;
      }
      if (si < s.size() && s[si] != '/') {
        if (gc == '?') {
          ++gi;
          ++si;
          continue;
        }
        if (gc == '[') {
          bool hit = false;
          size_t end = MatchSet(g, gi + 1, static_cast<unsigned char>(s[si]), hit);
          if (end != std::string_view::npos && hit) {
            gi = end;
            ++si;
            continue;
          }
        } else if (gc == '\\') {
          if (gi + 1 < g.size() && g[gi + 1] == s[si]) {
            gi += 2;
            ++si;
            continue;
          }
        } else if (gc == s[si]) {
          ++gi;
          ++si;
          continue;
        }
      }
    }
    if (starG != std::string_view::npos && starS < s.size() && s[starS] != '/') {
      gi = starG + 1;
      si = ++starS;
      continue;
    }
    return false;
  }
  return true;
}

class PatternImpl : public Pattern {
 public:
  std::vector<std::string> domain;
  std::vector<std::string> pattern;
  bool inclusion = false;
  bool dirOnly = false;
  bool isGlob = false;

  MatchResult Match(const std::vector<std::string>& path, bool isDir) const override {
    if (path.size() <= domain.size()) return NoMatch;
    for (size_t i = 0; i < domain.size(); ++i) {
      if (domain[i] != path[i]) return NoMatch;
    }
    std::vector<std::string_view> rest(path.begin() + static_cast<long>(domain.size()), path.end());
    bool m = isGlob ? GlobPath(rest, isDir) : NamePath(rest, isDir);
    if (!m) return NoMatch;
    return inclusion ? Include : Exclude;
  }

 private:
  bool NamePath(const std::vector<std::string_view>& rest, bool isDir) const {
    const std::string& g = pattern[0];
    for (size_t i = 0; i < rest.size(); ++i) {
      int r = GlobMatch(g, rest[i]);
      if (r < 0) return false;
      if (r == 0) continue;
      if (dirOnly && !isDir && i == rest.size() - 1) return false;
      return true;
    }
    return false;
  }

  bool GlobPath(std::vector<std::string_view> rest, bool isDir) const {
    size_t t = 0;  // front of the remaining components
    bool matched = false;
    bool traverse = false;
    for (size_t pi = 0; pi < pattern.size(); ++pi) {
      const std::string& p = pattern[pi];
      if (p.empty()) {
        traverse = false;
        continue;
      }
      if (p == "**") {
        if (pi == pattern.size() - 1) break;
        traverse = true;
        continue;
      }
      if (p.find("**") != std::string::npos) return false;
      if (t >= rest.size()) return false;
      if (traverse) {
        traverse = false;
        matched = false;
        while (t < rest.size()) {
          int r = GlobMatch(p, rest[t++]);
          if (r < 0) return false;
          if (r == 1) {
            matched = true;
            break;
          }
        }
        if (!matched) return false;
      } else {
        int r = GlobMatch(p, rest[t]);
        if (r != 1) return false;
        matched = true;
        ++t;
        if (t >= rest.size() && pi + 1 < pattern.size()) matched = false;
      }
    }
    if (matched && dirOnly && !isDir && t >= rest.size()) return false;
    return matched;
  }
};

class MatcherImpl : public Matcher {
 public:
  explicit MatcherImpl(std::vector<std::shared_ptr<Pattern>> p) : patterns(std::move(p)) {}
  std::vector<std::shared_ptr<Pattern>> patterns;

  bool Match(const std::vector<std::string>& path, bool isDir) const override {
    for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
      MatchResult r = (*it)->Match(path, isDir);
      if (r != NoMatch) return r == Exclude;
    }
    return false;
  }
  std::shared_ptr<Matcher> Clone() const override { return std::make_shared<MatcherImpl>(patterns); }
};

}  // namespace

int GlobMatch(std::string_view glob, std::string_view name) {
  if (!WellFormed(glob)) return -1;
  return MatchFrom(glob, 0, name, 0) ? 1 : 0;
}

std::vector<std::string> SplitPathComponents(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::shared_ptr<Pattern> ParsePattern(const std::string& line, const std::vector<std::string>& domain) {
  auto p = std::make_shared<PatternImpl>();
  p->domain = domain;
  std::string s = line;
  if (!s.empty() && s[0] == '!') {
    p->inclusion = true;
    s.erase(0, 1);
  }
  bool escapedBlank = s.size() >= 2 && s[s.size() - 1] == ' ' && s[s.size() - 2] == '\\';
  if (!escapedBlank) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  if (!s.empty() && s.back() == '/') {
    p->dirOnly = true;
    s.pop_back();
  }
  p->isGlob = s.find('/') != std::string::npos;
  size_t i = 0;
  while (true) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) {
      p->pattern.push_back(s.substr(i));
      break;
    }
    p->pattern.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return p;
}

std::shared_ptr<Matcher> NewMatcher(std::vector<std::shared_ptr<Pattern>> patterns) {
  return std::make_shared<MatcherImpl>(std::move(patterns));
}

base::Result<std::shared_ptr<Matcher>> ParseIgnoreFile(const std::string& workspacePath,
                                                       const std::string& ignoreFilePath) {
  std::ifstream in(ignoreFilePath, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", ignoreFilePath, std::strerror(errno));
  std::vector<std::string> domain = SplitPathComponents(workspacePath);
  std::vector<std::shared_ptr<Pattern>> patterns;
  constexpr size_t kMaxLine = 64 * 1024;
  std::string line;
  while (true) {
    line.clear();
    bool gotNewline = false;
    bool tooLong = false;
    int c;
    while ((c = in.get()) != EOF) {
      if (c == '\n') {
        gotNewline = true;
        break;
      }
      line.push_back(static_cast<char>(c));
      if (line.size() >= kMaxLine) {
        tooLong = true;
        break;
      }
    }
    if (tooLong) break;
    if (!gotNewline && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    if (line.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
      if (!gotNewline) break;
      continue;
    }
    patterns.push_back(ParsePattern(line, domain));
    if (!gotNewline) break;
  }
  return NewMatcher(std::move(patterns));
}

}  // namespace kemor::util::ignore
