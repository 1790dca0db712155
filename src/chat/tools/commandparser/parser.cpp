#include "chat/tools/commandparser/parser.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace kemor::chat::tools::commandparser {

namespace {

std::mutex g_cpMu;
std::map<std::string, ParserFactory>& cpRegistry() {
  static std::map<std::string, ParserFactory> r;
  return r;
}

std::string cpLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool cpAssignment(std::string_view a) {
  size_t eq = a.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace

void RegisterParser(const std::string& shell, ParserFactory factory) {
  std::lock_guard lk(g_cpMu);
  cpRegistry()[shell] = std::move(factory);
}

std::unique_ptr<Parser> GetParser(std::string_view shell) {
  size_t sep = shell.find_last_of("/\\");
  std::string name = cpLower(sep == std::string_view::npos ? shell : shell.substr(sep + 1));
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  std::lock_guard lk(g_cpMu);
  auto it = cpRegistry().find(name);
  return it == cpRegistry().end() ? nullptr : it->second();
}

std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
    return std::string(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

std::string ExtractSubCommandFromWrapper(const std::vector<std::string>& args,
                                         const std::vector<std::string_view>& valueOptions, int skipPositional,
                                         bool skipAssignments) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.empty() && a[0] == '-') {
      if (std::find(valueOptions.begin(), valueOptions.end(), a) != valueOptions.end()) ++i;
      continue;
    }
    if (skipAssignments && cpAssignment(a)) continue;
    if (skipPositional > 0) {
      --skipPositional;
      continue;
    }
    std::string out;
    for (size_t k = i; k < args.size(); ++k) {
      if (k > i) out += ' ';
      out += args[k];
    }
    return out;
  }
  return {};
}

std::vector<std::string> ProcessWrapperCommands(std::string_view nameIn, const std::vector<std::string>& args,
                                                std::string_view text) {
  std::string name = cpLower(nameIn);
  std::string sub;
  if (name == "xargs") {
    sub = ExtractSubCommandFromWrapper(args, {"-n", "-I", "-P", "-s", "-L", "-i", "-E"});
  } else if (name == "sudo") {
    sub = ExtractSubCommandFromWrapper(args, {"-u", "-g", "-C", "-R", "--user", "--group"});
  } else if (name == "doas") {
    sub = ExtractSubCommandFromWrapper(args, {"-u", "-C"});
  } else if (name == "env") {
    sub = ExtractSubCommandFromWrapper(args, {"-u", "-C", "-S", "--unset", "--chdir", "--split-string"}, 0, true);
  } else if (name == "nice") {
    sub = ExtractSubCommandFromWrapper(args, {"-n", "--adjustment"});
  } else if (name == "timeout") {
    sub = ExtractSubCommandFromWrapper(args, {"-s", "-k", "--signal", "--kill-after"}, 1);
  } else if (name == "time") {
    sub = ExtractSubCommandFromWrapper(args, {"-f", "-o", "--format", "--output"});
  } else if (name == "stdbuf") {
    sub = ExtractSubCommandFromWrapper(args, {"-i", "-o", "-e", "--input", "--output", "--error"});
  } else if (name == "exec") {
    sub = ExtractSubCommandFromWrapper(args, {"-a"});
  } else if (name == "nohup" || name == "command") {
    sub = ExtractSubCommandFromWrapper(args, {});
  } else if (name == "eval") {
    // the text after the word eval, one pair of enclosing quotes removed
    size_t at = text.find_first_of(" \t");
    if (at != std::string_view::npos) {
      std::string_view rest = text.substr(at);
      size_t b = rest.find_first_not_of(" \t");
      rest = b == std::string_view::npos ? std::string_view() : rest.substr(b);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
      bool single = rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front() &&
                    rest.substr(1, rest.size() - 2).find(rest.front()) == std::string_view::npos;
      sub = single ? Unquote(rest) : std::string(rest);
    }
  }
  if (sub.empty()) return {};
  return {sub};
}

}  // namespace kemor::chat::tools::commandparser
