#include "util/shell_split.h"

#include "base/strings.h"

namespace kemor::util {
namespace {

// Splits every piece at sep (trimmed, empties dropped).
std::vector<std::string> SplitAll(const std::vector<std::string>& pieces, std::string_view sep) {
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    size_t start = 0;
    for (;;) {
      size_t at = p.find(sep, start);
      std::string_view part = base::TrimSpace(std::string_view(p).substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (!part.empty()) out.emplace_back(part);
      if (at == std::string::npos) break;
      start = at + sep.size();
    }
  }
  return out;
}

// Splits at a single "&" that is not part of a redirection ("2>&1", "<&3", "&>file").
std::vector<std::string> SplitBackground(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    size_t start = 0;
    for (size_t k = 0; k <= p.size(); ++k) {
      bool cut = k == p.size();
      if (!cut && p[k] == '&') {
        bool redirect = (k > 0 && (p[k - 1] == '>' || p[k - 1] == '<')) || (k + 1 < p.size() && p[k + 1] == '>');
        cut = !redirect;
      }
      if (!cut) continue;
      std::string_view part = base::TrimSpace(std::string_view(p).substr(start, k - start));
      if (!part.empty()) out.emplace_back(part);
      start = k + 1;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitCommands(std::string_view line) {
  if (base::TrimSpace(line).empty()) return {};
  // Lift quoted sections out: the quotes stay, their contents are kept aside.
  std::string lifted;
  std::vector<std::string> sections;
  char quote = 0;
  for (char c : line) {
    if (quote == 0) {
      lifted += c;
      if (c == '"' || c == '\'') {
        quote = c;
        sections.emplace_back();
      }
    } else if (c == quote) {
      lifted += c;
      quote = 0;
    } else {
      sections.back() += c;
    }
  }
  std::vector<std::string> cmds = SplitAll({lifted}, "\n");
  cmds = SplitAll(cmds, "|");
  cmds = SplitAll(cmds, "&&");
  cmds = SplitBackground(cmds);
  cmds = SplitAll(cmds, ";");
  // Put the quoted sections back after their opening quotes.
  size_t next = 0;
  for (auto& cmd : cmds) {
    std::string restored;
    for (size_t k = 0; k < cmd.size(); ++k) {
      char c = cmd[k];
      restored += c;
      if ((c == '"' || c == '\'') && next < sections.size()) {
        restored += sections[next++];
        if (k + 1 < cmd.size() && cmd[k + 1] == c) {
          restored += c;
          ++k;
        }
      }
    }
    cmd = std::move(restored);
  }
  return cmds;
}

bool IsSafelySplittable(std::string_view line) {
  char quote = 0;
  for (size_t k = 0; k < line.size(); ++k) {
    char c = line[k];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '`') return false;
    if (c == '$' && k + 1 < line.size() && line[k + 1] == '(') return false;
    if (quote == '"') {
      if (c == '"') quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c == '(' || c == ')') return false;
    // "{ cmd; }" groups commands; "{}" and "${x}" are plain words.
    if (c == '{' && (k + 1 == line.size() || std::isspace(static_cast<unsigned char>(line[k + 1])))) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> SplitCommandsStrict(std::string_view line) {
  if (!IsSafelySplittable(line)) return std::nullopt;
  return SplitCommands(line);
}

}  // namespace kemor::util
