#include "util/syntax_checks.h"

#include <algorithm>

#include "util/syntax_text.h"
#include "util/syntax_tree.h"
#include "util/text_helpers.h"

namespace kemor::util {

const std::vector<std::string> JavaBuiltinMethods = {"getClass(", "hashCode(", "equals(", "clone(", "notify(",
                                                     "notifyAll(", "wait(", "finalize(", "toString("};

std::string GetJavaImportContent(std::string_view code, TSNode node) {
  std::string content;
  bool wildcard = false;
  for (uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
    TSNode c = ts_node_named_child(node, i);
    std::string_view t = NodeType(c);
    if (t == "scoped_identifier" || t == "identifier") content = std::string(NodeText(code, c));
    if (t == "asterisk") wildcard = true;
  }
  return !content.empty() && wildcard ? content + ".*" : content;
}

std::string GetJavaClassName(std::string_view name) {
  if (name.size() >= 2 && name.substr(name.size() - 2) == ".*") return "";
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(dot + 1));
}

std::string GetJavaNodeHeaderCode(std::string_view code, TSNode node, bool ignoreAnnotation) {
  std::string out;
  bool firstLine = true;
  for (const auto& line : SplitString(GetNodeHeaderCode(code, node, ignoreAnnotation), "\n")) {
    if (line.find("@Override") != std::string::npos || line.find("@SuppressWarnings") != std::string::npos ||
        line.find("@JSON") != std::string::npos) {
      continue;
    }
    if (!firstLine) out += "\n";
    out += line;
    firstLine = false;
  }
  return out;
}

bool IsJavaDataBean(std::string_view sig) {
  for (const char* a : {"@Data", "@Getter", "@Setter", "@Builder", "@SuperBuilder"}) {
    if (sig.find(a) != std::string_view::npos) return true;
  }
  return false;
}

bool IsJavaClassDefaultMethod(std::string_view sig) {
  return std::any_of(JavaBuiltinMethods.begin(), JavaBuiltinMethods.end(),
                     [&](const std::string& m) { return sig.find(m) != std::string_view::npos; });
}

bool CaretNearPythonNode(std::string_view nodeContent, TSNode node, uint32_t row, uint32_t column) {
  auto lines = SplitString(nodeContent, "\n");
  std::string indent = GetLineHeadString(lines.back(), " \t");
  return row == ts_node_end_point(node).row + 1 && column >= indent.size();
}

namespace brackets {
namespace {

char OpenerOf(char c) { return c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : 0; }
bool IsOpener(char c) { return c == '(' || c == '[' || c == '{'; }

// Counts one bracket; false when a closer does not match.
bool Count(std::vector<char>& stack, char c) {
  if (IsOpener(c)) {
    stack.push_back(c);
    return true;
  }
  char o = OpenerOf(c);
  if (!o) return true;
  if (stack.empty() || stack.back() != o) return false;
  stack.pop_back();
  return true;
}

}  // namespace

bool JavaBalanced(std::string_view s) {
  std::vector<char> st;
  bool inStr = false, inChar = false, lineC = false, blockC = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inStr || inChar) {
      if (c == '\\') {
        ++i;
      } else if ((inStr && c == '"') || (inChar && c == '\'')) {
        inStr = inChar = false;
      }
      continue;
    }
    if (!lineC && !blockC) {
      if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
        lineC = true;
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
        blockC = true;
        ++i;
        continue;
      }
    }
    if (lineC) {
      if (c == '\n') lineC = false;
      continue;
    }
    if (blockC) {
      if (c == '*' && i + 1 < s.size() && s[i + 1] == '/') {
        blockC = false;
        ++i;
      }
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') {
      inStr = true;
    } else if (c == '\'') {
      inChar = true;
    } else if (!Count(st, c)) {
      return false;
    }
  }
  return st.empty();
}

bool JavaScriptBalanced(std::string_view s) {
  std::vector<char> st;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      if (i > 0 && s[i - 1] == '\\') continue;  // an escaped slash starts no comment
      size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl - 1;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (!Count(st, c)) return false;
  }
  return st.empty();
}

bool PythonBalanced(std::string_view s) {
  std::vector<char> st;
  char quote = 0;        // open single- or double-quoted string
  std::string triple;    // the quotes of an open triple-quoted string
  bool comment = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!triple.empty()) {
      if (s.substr(i, 3) == triple) triple.clear();
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (comment) {
      if (c == '\n' || i + 1 == s.size()) comment = false;
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    if ((c == '\'' || c == '"') && i + 2 < s.size() && s[i + 1] == c && s[i + 2] == c) {
      triple = std::string(3, c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (!Count(st, c)) return false;
  }
  return st.empty() && !comment && triple.empty();
}

bool XmlBalanced(std::string_view s) {
  std::vector<char> st;
  bool comment = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (comment && s.substr(i, 3) == "-->") {
      comment = false;
    } else if (s.substr(i, 4) == "<!--") {
      comment = true;
    }
    if (!Count(st, s[i])) return false;
  }
  return st.empty() && !comment;
}

bool VueBalanced(std::string_view s) {
  enum Section { None, Template, Script, Style } sec = None;
  std::vector<char> st;
  enum Comment { NoComment, Html, Line, Block } com = NoComment;
  auto startsTag = [&](size_t i, std::string_view tag) {
    if (s.substr(i, tag.size()) != tag) return false;
    char next = i + tag.size() < s.size() ? s[i + tag.size()] : 0;
    return next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (com == Html) {
      if (s.substr(i, 3) == "-->") com = NoComment, i += 2;
      continue;
    }
    if (com == Line) {
      if (s[i] == '\n') com = NoComment;
      continue;
    }
    if (com == Block) {
      if (s.substr(i, 2) == "*/") com = NoComment, ++i;
      continue;
    }
    if (sec == None) {
      // A section begins at its opening tag, attributes included.
      Section next = startsTag(i, "<template") ? Template : startsTag(i, "<script") ? Script : startsTag(i, "<style") ? Style : None;
      if (next != None) {
        size_t close = s.find('>', i);
        if (close == std::string_view::npos) break;
        sec = next;
        i = close;
        continue;
      }
    } else if (sec == Template && s.substr(i, 11) == "</template>") {
      sec = None, i += 10;
      continue;
    } else if (sec == Script && s.substr(i, 9) == "</script>") {
      sec = None, i += 8;
      continue;
    } else if (sec == Style && s.substr(i, 8) == "</style>") {
      sec = None, i += 7;
      continue;
    }
    if (sec == Template && s.substr(i, 4) == "<!--") {
      com = Html, i += 3;
      continue;
    }
    if (sec == Style && s.substr(i, 2) == "/*") {
      com = Block, ++i;
      continue;
    }
    if (sec == Script && s.substr(i, 2) == "//") {
      com = Line, ++i;
      continue;
    }
    if (sec == Script && s.substr(i, 2) == "/*") {
      com = Block, ++i;
      continue;
    }
    if (!Count(st, s[i])) return false;
  }
  return st.empty() && com == NoComment;
}

}  // namespace brackets

bool IsBracketsBalanced(std::string_view fileContent, std::string_view language, std::string_view rewriteCode) {
  if (rewriteCode.find_first_of("{}") == std::string_view::npos) return true;
  try {
    if (language == "java") return brackets::JavaBalanced(fileContent);
    if (language == "javascript") return brackets::JavaScriptBalanced(fileContent);
    if (language == "python") return brackets::PythonBalanced(fileContent);
    if (language == "vue") return brackets::VueBalanced(fileContent);
    if (language == "xml") return brackets::XmlBalanced(fileContent);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kemor::util
