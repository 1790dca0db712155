#include "lang/indexer/misc/meta.h"

#include <memory>

#include "lang/indexer/misc/tables.h"
#include "util/language.h"
#include "util/text_helpers.h"

namespace kemor::lang::indexer::misc {
namespace {

std::string TrimLine(std::string_view s) {
  auto cut = [](char c) { return c == '\t' || c == ' ' || c == '\r' || c == '\n'; };
  size_t b = 0;
  size_t e = s.size();
  while (b < e && cut(s[b])) ++b;
  while (e > b && cut(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string_view> SplitLines(std::string_view code) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = code.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(code.substr(start));
      break;
    }
    lines.push_back(code.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string getPrevBlock(const std::vector<std::string_view>& lines, size_t i) {
  std::vector<std::string_view> gathered{lines[i]};
  for (size_t k = i; k-- > 0;) {
    const std::string t = TrimLine(lines[k]);
    const std::string_view l = lines[k];
    if (t.empty() || (!l.empty() && (l.back() == '{' || l.back() == '}' || l.back() == ';'))) break;
    gathered.push_back(l);
  }
  std::string out;
  for (size_t k = gathered.size(); k-- > 0;) {
    out.append(gathered[k]);
    if (k > 0) out.push_back('\n');
  }
  return out;
}

bool isValidLine(std::string_view header) {
  if (Contains(header, "=")) return false;
  for (const char* w : kControlWords) {
    if (Contains(header, w)) return false;
  }
  return true;
}

bool isKeepBlockBody(std::string_view header) {
  for (const char* w : kKeepBodyKeywords) {
    if (Contains(header, w)) return true;
  }
  return false;
}

std::string buildBlockPrompt(const LineBlock& block) {
  if (!isValidLine(block.Line)) return "";
  std::string out = block.Line;
  if (isKeepBlockBody(block.Line)) {
    for (const auto& b : block.Body) {
      out.push_back('\n');
      out += b;
    }
  }
  for (const auto& child : block.Children) {
    out.push_back('\n');
    out += buildBlockPrompt(child);
  }
  out.push_back('\n');
  out += ::kemor::util::GetLineHeadString(block.Line, " \t");
  out.push_back('}');
  return out;
}

bool isSkipParse(const std::string& code, const std::string& path) {
  if (code.size() < 2) return true;
  const std::string language = ::kemor::util::GetLanguageByFilePath(path);
  for (const char* l : kPlainFileLanguages) {
    if (language == l) return true;
  }
  return false;
}

}  // namespace

std::string MiscLangMeta::GetMetaPrompt() const {
  if (isSkipParse(Code, MetaFile.FileFullPath)) return Code;
  const auto lines = SplitLines(Code);
  // Open blocks as paths of child indexes from a root list, so that children stay in place.
  std::vector<LineBlock> blocks;
  std::vector<std::unique_ptr<LineBlock>> stack;
  auto pop = [&] {
    if (stack.empty()) return;
    std::unique_ptr<LineBlock> top = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) {
      blocks.push_back(std::move(*top));
    } else {
      stack.back()->Children.push_back(std::move(*top));
    }
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!line.empty() && line.back() == '{') {
      auto block = std::make_unique<LineBlock>();
      block->Line = getPrevBlock(lines, i);
      stack.push_back(std::move(block));
    } else if (Contains(line, "}")) {
      const std::string t = TrimLine(line);
      if (t == "}") {
        pop();
      } else {
        if (!t.empty() && t.front() == '}') pop();
        if (!t.empty() && t.back() == '}') pop();
      }
    } else if (!stack.empty()) {
      stack.back()->Body.emplace_back(line);
    }
  }
  if (blocks.empty()) return Code;
  std::string out;
  for (const auto& b : blocks) {
    out += buildBlockPrompt(b);
    out.push_back('\n');
  }
  return out;
}

}  // namespace kemor::lang::indexer::misc
