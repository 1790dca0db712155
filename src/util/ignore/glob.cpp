#include "util/ignore/glob.h"

#include <string>
#include <vector>

#include "util/ignore/ignore.h"

namespace kemor::util::ignore {
namespace {

// Beyond this many alternatives a pattern is refused rather than expanded.
constexpr size_t kMaxBraceAlternatives = 4096;

// Index of the '}' closing the brace opened at open, or npos. Classes and escapes are skipped.
size_t ClosingBrace(std::string_view p, size_t open) {
  int depth = 0;
  for (size_t i = open; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
      if (j >= p.size()) return std::string_view::npos;
      i = j;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// Expands the first brace group of p, recursively; false for a malformed or too large pattern.
bool ExpandBraces(const std::string& p, std::vector<std::string>& out) {
  size_t open = std::string::npos;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
    } else if (p[i] == '[') {
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
      if (j >= p.size()) return false;
      i = j;
    } else if (p[i] == '{') {
      open = i;
      break;
    } else if (p[i] == '}') {
      return false;
    }
  }
  if (open == std::string::npos) {
    if (out.size() >= kMaxBraceAlternatives) return false;
    out.push_back(p);
    return true;
  }
  size_t close = ClosingBrace(p, open);
  if (close == std::string_view::npos) return false;
  // split the group's body at its top-level commas
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  for (size_t i = open + 1; i < close; ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < close) {
      cur.push_back(c);
      cur.push_back(p[++i]);
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  parts.push_back(std::move(cur));
  const std::string head = p.substr(0, open);
  const std::string tail = p.substr(close + 1);
  for (const auto& part : parts) {
    if (!ExpandBraces(head + part + tail, out)) return false;
  }
  return true;
}

std::vector<std::string_view> SplitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

// One brace-free pattern against the path's elements; -1 when an element pattern is malformed.
int MatchElements(const std::vector<std::string_view>& pat, const std::vector<std::string_view>& path) {
  // "**" elements are stars over elements: greedy with backtracking to the last one.
  size_t pi = 0, si = 0;
  size_t starP = std::string::npos, starS = 0;
  while (si < path.size() || pi < pat.size()) {
    if (pi < pat.size()) {
      if (pat[pi] == "**") {
        starP = pi++;
        starS = si;
        continue;
      }
      if (si < path.size()) {
        int r = GlobMatch(pat[pi], path[si]);
        if (r < 0) return -1;
        if (r == 1) {
          ++pi;
          ++si;
          continue;
        }
      }
    }
    if (starP != std::string::npos && starS < path.size()) {
      pi = starP + 1;
      si = ++starS;
      continue;
    }
    return 0;
  }
  return 1;
}

}  // namespace

bool ValidGlobPattern(std::string_view pattern) {
  std::vector<std::string> alternatives;
  if (!ExpandBraces(std::string(pattern), alternatives)) return false;
  for (const auto& alt : alternatives) {
    for (auto element : SplitSlash(alt)) {
      if (element != "**" && GlobMatch(element, "") < 0) return false;
    }
  }
  return true;
}

bool GlobMatchPath(std::string_view pattern, std::string_view path) {
  std::vector<std::string> alternatives;
  if (!ExpandBraces(std::string(pattern), alternatives)) return false;
  const auto pathElements = SplitSlash(path);
  bool matched = false;
  for (const auto& alt : alternatives) {
    int r = MatchElements(SplitSlash(alt), pathElements);
    if (r < 0) return false;
    if (r == 1) matched = true;
  }
  return matched;
}

}  // namespace kemor::util::ignore
