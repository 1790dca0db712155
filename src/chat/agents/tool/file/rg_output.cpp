#include "chat/agents/tool/file/rg_output.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/chan.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "chat/agents/tool/file/rel_path.h"
#include "codebase/graph/searcher.h"
#include "common/logging/logging.h"
#include "util/flags.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace kemor::chat::agents::tool::file {

namespace pathx = ::kemor::util::pathx;

namespace {

const std::set<std::string, std::less<>>& codeFileExtensions() {
  static const std::set<std::string, std::less<>> exts = {".go", ".java", ".py",  ".js", ".ts",  ".tsx", ".jsx",
                                                         ".c",  ".cpp",  ".cc",  ".cxx", ".h",  ".hpp", ".cs",
                                                         ".rb", ".rs",   ".swift", ".kt", ".scala", ".php"};
  return exts;
}

std::string LowerExt(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

bool IsAnnotationLanguage(const std::string& ext) { return ext == ".java" || ext == ".cs" || ext == ".kt" || ext == ".py"; }

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// "<digits><sep><rest>": the number and the rest, or false.
bool SplitNumbered(const std::string& line, char sep, int64_t& number, std::string_view& rest) {
  size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 0 || i >= line.size() || line[i] != sep || i > 18) return false;
  number = std::stoll(line.substr(0, i));
  rest = std::string_view(line).substr(i + 1);
  return true;
}


struct segmentV2 {
  std::string filePath;
  int64_t matchLine = 0;
  std::vector<std::string> lines;
  std::vector<int64_t> lineNumbers;
};

class rgV2OutputParser : public OutputParser {
 public:
  rgV2OutputParser(std::string workspacePath, std::function<bool(const std::string&)> keepPath)
      : workspacePath_(std::move(workspacePath)), keepPath_(std::move(keepPath)) {}

  void ParseLine(const std::string& line, GrepCodeResponse& response, int maxResultCount) override {
    if (line.empty() || line == "--") {
      commit(response, maxResultCount);
      return;
    }
    if (line.find("[Omitted long matching line]") != std::string::npos) {
      hasOmittedMatch_ = true;
      return;
    }
    if (line.find("[Omitted long context line]") != std::string::npos) return;
    int64_t number = 0;
    std::string_view rest;
    if (SplitNumbered(line, ':', number, rest)) {
      std::string text(TrimSpace(rest));
      if (current_ && current_->matchLine != 0) commit(response, maxResultCount);
      if (current_) {
        current_->matchLine = number;
      } else {
        current_ = segmentV2{currentFilePath_, number, {}, {}};
      }
      current_->lines.push_back(std::move(text));
      current_->lineNumbers.push_back(number);
      return;
    }
    if (SplitNumbered(line, '-', number, rest)) {
      if (!current_) current_ = segmentV2{currentFilePath_, 0, {}, {}};
      current_->lines.emplace_back(rest);
      current_->lineNumbers.push_back(number);
      return;
    }
    commit(response, maxResultCount);
    currentFilePath_ = line.starts_with("/") ? line : pathx::Clean(pathx::Join(workspacePath_, line));
  }

  void Finalize(GrepCodeResponse& response, int maxResultCount, bool interrupted) override {
    if (!current_) return;
    if (!interrupted && !hasOmittedMatch_ && matchCount_ < maxResultCount) {
      if (auto item = build(*current_); item && (!keepPath_ || keepPath_(item->Path))) {
        response.Lines.push_back(std::move(*item));
        ++matchCount_;
      }
    }
    current_.reset();
    hasOmittedMatch_ = false;
  }

  int GetMatchCount() const override { return matchCount_; }

 private:
  // Commits the open block (when allowed), then drops it.
  void commit(GrepCodeResponse& response, int maxResultCount) {
    if (current_ && !hasOmittedMatch_ && matchCount_ < maxResultCount) {
      if (auto item = build(*current_); item && (!keepPath_ || keepPath_(item->Path))) {
        response.Lines.push_back(std::move(*item));
        ++matchCount_;
      }
    }
    current_.reset();
    hasOmittedMatch_ = false;
  }

  static std::optional<LineItem> build(const segmentV2& s) {
    if (s.lines.empty() || s.matchLine == 0) return std::nullopt;
    LineItem item;
    item.StartLine = s.lineNumbers.front();
    item.EndLine = s.lineNumbers.back();
    if (item.EndLine < item.StartLine) return std::nullopt;
    item.Path = s.filePath;
    item.FileName = LastPathElement(s.filePath);
    item.Line = s.matchLine;
    for (size_t i = 0; i < s.lines.size(); ++i) {
      if (i > 0) item.Content.push_back('\n');
      item.Content += s.lines[i];
    }
    return item;
  }

  std::string workspacePath_;
  std::function<bool(const std::string&)> keepPath_;
  std::string currentFilePath_;
  std::optional<segmentV2> current_;
  bool hasOmittedMatch_ = false;
  int matchCount_ = 0;
};

// Lines first..last (1-based, inclusive) of a file, split as ripgrep's output is (LF, a CR before it
// dropped, at most 64 KiB a line); false when the file cannot be read.
bool ReadLines(const std::string& path, int64_t first, int64_t last, std::vector<std::string>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  int64_t n = 0;
  while (n < last && std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 64 * 1024) return false;
    if (n >= first) out.push_back(line);
  }
  return !in.bad();
}

void truncateNodeIfNeeded(::kemor::codebase::graph::Node& node) {
  std::vector<std::string> lines;
  if (!ReadLines(node.Filepath, node.StartLine + 1, node.EndLine + 1, lines)) return;
  int64_t total = 0;
  for (size_t i = 0; i < lines.size(); ++i) total += static_cast<int64_t>(lines[i].size()) + (i > 0 ? 1 : 0);
  if (total <= MaxCharsSingleSymbol) return;
  int64_t used = 0;
  size_t keep = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    int64_t add = static_cast<int64_t>(lines[i].size()) + (i > 0 ? 1 : 0);
    if (used + add > MaxCharsSingleSymbol) break;
    used += add;
    keep = i + 1;
  }
  if (keep == 0) keep = 1;
  node.EndLine = node.StartLine + static_cast<int64_t>(keep) - 1;
}

std::optional<::kemor::codebase::graph::Node> selectBestNode(const std::vector<::kemor::codebase::graph::Node>& nodes, int64_t line0,
                                                    const LineItem& item) {
  const std::string ext = LowerExt(item.Path);
  const bool annotations = IsAnnotationLanguage(ext);
  std::optional<::kemor::codebase::graph::Node> best;
  for (const auto& n : nodes) {
    bool ok = annotations ? (n.StartLine <= line0 && line0 <= n.EndLine && isMethodDefinitionLine(item.Content, n.NodeName, item.Path))
                          : n.StartLine == line0;
    if (!ok) continue;
    if (!best || n.EndLine - n.StartLine < best->EndLine - best->StartLine) best = n;
  }
  return best;
}

void expandItem(const base::Context& ctx, LineItem& item, const std::string& workspacePath,
                const ::kemor::codebase::graph::BaseGraphSearcher& searcher) {
  auto log = ::kemor::common::logging::FromContext(ctx);
  const int64_t start = item.StartLine != 0 ? item.StartLine : item.Line;
  const int64_t end = item.EndLine != 0 ? item.EndLine : item.Line;
  ::kemor::codebase::graph::LocateNodeQuery q{workspacePath, item.Path, start - 1, end - 1, ""};
  auto nodes = searcher.LocateNode(ctx, q);
  if (!nodes) {
    log.Debugf("[grep-code] failed to locate node for file {}, line {}-{}: {}", item.Path, start, end, nodes.error().String());
    return;
  }
  if (nodes->empty()) {
    log.Debugf("[grep-code] no node found for file {}, line {}-{}", item.Path, start, end);
    return;
  }
  auto best = selectBestNode(*nodes, item.Line - 1, item);
  if (!best) {
    log.Debugf("[grep-code] can not find best node {}, line {}-{}", item.Path, start, end);
    return;
  }
  truncateNodeIfNeeded(*best);
  std::vector<std::string> lines;
  if (!ReadLines(item.Path, best->StartLine + 1, best->EndLine + 1, lines)) {
    log.Debugf("[grep-code] failed to read expanded block for file {}, line {}-{}", item.Path, best->StartLine + 1,
               best->EndLine + 1);
    return;
  }
  std::string block;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block.push_back('\n');
    block += lines[i];
  }
  item.ExpandedBlock = std::move(block);
  item.IsExpanded = true;
  item.StartLine = best->StartLine + 1;
  item.EndLine = best->EndLine + 1;
}

// The lines of one file's items, "%6d→%s\n" per line number in ascending order.
std::string formatFileLines(const std::vector<const LineItem*>& items) {
  bool anyExpanded = false;
  for (const auto* it : items) anyExpanded = anyExpanded || (it->IsExpanded && !it->ExpandedBlock.empty());
  std::map<int64_t, std::string_view> lines;
  for (const auto* it : items) {
    const bool useBlock = anyExpanded && it->IsExpanded && !it->ExpandedBlock.empty();
    std::string_view text = useBlock ? std::string_view(it->ExpandedBlock) : std::string_view(it->Content);
    int64_t number = useBlock ? it->StartLine : (it->StartLine != 0 ? it->StartLine : it->Line);
    const int64_t last = useBlock ? INT64_MAX : (it->EndLine != 0 ? it->EndLine : it->Line);
    size_t start = 0;
    while (number <= last) {
      size_t nl = text.find('\n', start);
      std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      lines.emplace(number, piece);
      ++number;
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  std::string out;
  for (const auto& [n, t] : lines) out += fmt::format("{:6d}→{}\n", n, t);
  return out;
}

}  // namespace

bool isMethodDefinitionLine(const std::string& content, const std::string& symbolName, const std::string& filePath) {
  if (symbolName.empty()) return false;
  std::string_view trimmed = TrimSpace(content);
  for (std::string_view p : {"@", "//", "/*", "*", "#"}) {
    if (trimmed.starts_with(p)) return false;
  }
  const std::string name = RE2::QuoteMeta(symbolName);
  const std::string ext = LowerExt(filePath);
  if (ext == ".py") {
    RE2 def("(^|\\s)(async\\s+)?def\\s+" + name + "\\s*\\(");
    RE2 cls("\\bclass\\s+" + name + "\\s*[:(]");
    return RE2::PartialMatch(content, def) || RE2::PartialMatch(content, cls);
  }
  if (ext == ".java" || ext == ".cs" || ext == ".kt") {
    RE2 decl("[a-zA-Z_>\\]]\\s+" + name + "\\s*\\(");
    RE2 call("[.=]\\s*" + name + "\\s*\\(");
    RE2 ctor("\\bnew\\s+" + name + "\\s*\\(");
    RE2 type("\\b(class|interface|enum|struct)\\s+" + name + "\\s*([{:\\s]|$)");
    if (RE2::PartialMatch(content, decl) && !RE2::PartialMatch(content, call) && !RE2::PartialMatch(content, ctor)) {
      return true;
    }
    return RE2::PartialMatch(content, type);
  }
  return false;
}

std::unique_ptr<OutputParser> NewRgOutputParser(const std::string& workspacePath,
                                                std::function<bool(const std::string&)> keepPath) {
  return std::make_unique<rgV2OutputParser>(workspacePath, std::move(keepPath));
}

void expandGrepResults(const base::Context& ctx, GrepCodeResponse& response, const std::string& workspacePath,
                       const std::shared_ptr<::kemor::codebase::graph::BaseGraphSearcher>& graphSearcher) {
  auto log = ::kemor::common::logging::FromContext(ctx);
  if (!::kemor::util::Flags().GetBoolConfigWithEnv("codebase.grep.code.v2.expand.enabled", ::kemor::util::kFlagScopeClient, false)) {
    log.Debugf("[grep-code] grep code v2 expand is disabled, skip expanding grep results");
    return;
  }
  if (!graphSearcher) {
    log.Debugf("[grep-code] graphSearcher is nil, skip expanding grep results");
    return;
  }
  response.ExpandEnabled = true;
  response.ExpandedLines = response.Lines;
  auto& copies = *response.ExpandedLines;
  std::vector<std::string> order;
  std::map<std::string, std::vector<size_t>> byFile;
  for (size_t i = 0; i < copies.size(); ++i) {
    auto [it, fresh] = byFile.try_emplace(copies[i].Path);
    if (fresh) order.push_back(copies[i].Path);
    it->second.push_back(i);
  }
  for (const auto& path : order) {
    if (!codeFileExtensions().contains(LowerExt(path))) {
      log.Debugf("[grep-code] skip non-code file: {}", path);
      continue;
    }
    const auto& indexes = byFile[path];
    if (indexes.size() <= 2) {
      for (size_t i : indexes) expandItem(ctx, copies[i], workspacePath, *graphSearcher);
      continue;
    }
    base::Chan<int> slots(maxExpandConcurrency);
    base::WaitGroup wg;
    for (size_t i : indexes) {
      (void)slots.Send(1);  // waits while all slots are taken
      wg.Add(1);
      base::Go([&, i] {
        if (!ctx.Done()) {
          try {
            expandItem(ctx, copies[i], workspacePath, *graphSearcher);
          } catch (const std::exception& e) {
            log.Errorf("[grep-code] expand panic: {}", e.what());
          }
        }
        (void)slots.TryRecv();
        wg.Done();
      });
    }
    wg.Wait();
  }
}

base::Result<std::shared_ptr<agent_graph::definition::ToolOutput>> FormatOutput(
    const base::Context&, const std::shared_ptr<GrepCodeResponse>& response, const std::string& workspacePath,
    int maxResultCount) {
  if (!response) return base::Fail(base::Error("response cannot be nil"));
  const auto& items = response->ExpandEnabled && response->ExpandedLines ? *response->ExpandedLines : response->Lines;
  std::string text = fmt::format("Found {} matches.\n", response->Lines.size());
  auto out = std::make_shared<agent_graph::definition::ToolOutput>();
  out->RawData = response;
  if (items.empty()) {
    text += "No matches found.";
    out->Content = std::move(text);
    return out;
  }
  std::vector<std::string> order;
  std::map<std::string, std::vector<const LineItem*>> byFile;
  for (const auto& it : items) {
    auto [slot, fresh] = byFile.try_emplace(it.Path);
    if (fresh) order.push_back(it.Path);
    slot->second.push_back(&it);
  }
  text += fmt::format("<search_result workspace=\"{}\">\n", workspacePath);
  size_t used = 0;
  bool wasTruncation = false;
  for (size_t f = 0; f < order.size(); ++f) {
    if (f > 0) text.push_back('\n');
    const auto& fileItems = byFile[order[f]];
    auto rel = RelPath(workspacePath, order[f]);
    text += (rel ? *rel : order[f]) + "\n";
    std::string lines = formatFileLines(fileItems);
    bool expanded = false;
    for (const auto* it : fileItems) expanded = expanded || (it->IsExpanded && !it->ExpandedBlock.empty());
    if (!expanded) {
      text += lines;
      continue;
    }
    const size_t length = ::kemor::util::RuneCount(lines);
    if (used + length <= maxTotalOutputChars) {
      text += lines;
      used += length;
    } else {
      if (used < maxTotalOutputChars) {
        text += FirstRunes(lines, maxTotalOutputChars - used);
        used = maxTotalOutputChars;
      }
      wasTruncation = true;
    }
  }
  text += "</search_result>";
  if (static_cast<int>(response->Lines.size()) >= maxResultCount) {
    text += fmt::format(
        "\nNote: Results limited to {} matches. Use more specific patterns or file filters to narrow down the search.",
        maxResultCount);
  }
  if (wasTruncation) text += "\nNote: Some expanded blocks were truncated to stay within the 10000 character limit.";
  out->Content = std::move(text);
  return out;
}

}  // namespace kemor::chat::agents::tool::file
