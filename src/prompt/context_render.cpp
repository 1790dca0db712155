// The three layouts of a context detail (chat, agent, title) and the rewriting of context marks in a
// user query.
#include <re2/re2.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/logging/logging.h"
#include "definition/index_records.h"
#include "lang/definition/code_chunk.h"
#include "prompt/context_detail.h"
#include "prompt/text_blocks.h"
#include "util/file_io.h"

namespace kemor::prompt::context_layout {

namespace {

constexpr std::string_view kFence = "```";

const ContextItemDetail* FirstContextItem(const ContextDetail& d) {
  if (d.ContextItems.empty() || !d.ContextItems.front()) return nullptr;
  return d.ContextItems.front().get();
}

const definition::Json* ExtraValue(const ContextItemDetail& item, const char* key) {
  auto it = item.Extra.find(key);
  return it == item.Extra.end() ? nullptr : &it->second;
}

std::optional<std::string> ExtraText(const ContextItemDetail& item, const char* key) {
  const auto* v = ExtraValue(item, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A JSON number as an integer, a fraction truncated toward zero; anything else is absent.
std::optional<int64_t> ExtraInteger(const ContextItemDetail& item, const char* key) {
  const auto* v = ExtraValue(item, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v->get<int64_t>();
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

bool IsImageFile(const ContextItemDetail& item) { return ExtraText(item, "fileType") == "image"; }

// A list of records of type T; a value that is not such a list is absent.
template <class T>
std::optional<std::vector<T>> ExtraList(const ContextItemDetail& item, const char* key) {
  const auto* v = ExtraValue(item, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(v->size());
  try {
    for (const auto& e : *v) {
      if constexpr (std::is_same_v<T, std::string>) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.template get<std::string>());
      } else {
        if (!e.is_object()) return std::nullopt;
        out.push_back(e.template get<T>());
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

// The last element of a path, as filepath.Base gives it ("." for an empty path).
std::string_view PathBase(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path.size() == 1 && (path[0] == '/' || path[0] == '\\')) return path;
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// The text the agent layout numbers: what it numbered last time when ItemContent still holds that
// result, else ItemContent.
const std::string& NumberingSource(const ContextItemDetail& item) {
  return item.numbered_ && item.ItemContent == item.numberedTo_ ? item.numberedFrom_ : item.ItemContent;
}

void StoreNumbered(ContextItemDetail& item, std::string source, std::string numbered) {
  item.numberedFrom_ = std::move(source);
  item.numberedTo_ = numbered;
  item.numbered_ = true;
  item.ItemContent = std::move(numbered);
}

std::string DocumentBlock(const definition::ChunkItem& c) {
  return "## 【文档名】" + c.FileName + "\n【标题】" + c.Title + "\n【正文】" + c.Content;
}

std::string TerminalBlock(const std::string& content) {
  return "\n<terminal_selection>\n" + content + "\n</terminal_selection>\n\n";
}

std::string FencedTag(std::string_view open, const std::string& content, std::string_view close) {
  std::string out(open);
  out += kFence;
  out += '\n';
  out += content;
  out += '\n';
  out += kFence;
  out += close;
  return out;
}

void Chat(ContextDetail& d) {
  const std::string& name = d.ProviderName;
  const ContextItemDetail* item = FirstContextItem(d);
  if (name == "teamDocs") {
    std::string out = "#teamDocs\n";
    for (const auto& it : d.ContextItems) {
      if (!it) continue;
      out += DocumentBlock(it->Chunk);
      out += "\n\n";
    }
    out += "# ";
    out += d.RequiredPrompt;
    d.RenderedContent = std::move(out);
    return;
  }
  if (!item) {
    if (name == "folder") ::kemor::common::logging::Warn("folder has no contextItem");
    return;
  }
  const std::string& key = item->ItemKey;
  const std::string& content = item->ItemContent;
  if (name == "file") {
    d.RenderedContent = "#file:" + key + "\n" + (IsImageFile(*item) ? key : content);
  } else if (name == "image") {
    d.RenderedContent = "#image:" + key + "\n";
  } else if (name == "folder") {
    std::string out = "#folder:" + key + "\n";
    if (auto tree = ExtraText(*item, kKeyWorkspaceTreeStructList)) {
      out += "## 项目目录\n<catalog>\n" + *tree + "\n</catalog>\n\n";
    }
    auto chunks = ExtraList<lang::definition::CodeChunk>(*item, kKeyWorkspaceRetrieveChunks);
    if (chunks && !chunks->empty()) {
      out += "## 检索结果\n<retrieval>\n";
      out += FragmentBlocks(*chunks, [](const lang::definition::CodeChunk& c) -> const std::string& { return c.FilePath; });
      out += "\n</retrieval>\n\n";
    }
    d.RenderedContent = std::move(out);
  } else if (name == "codebase") {
    std::string deps;
    if (auto list = ExtraList<std::string>(*item, kKeyWorkspaceDependencyList)) deps = DependencyLines(*list);
    std::string out = "#codebase\n这是项目内的信息\n\n## 项目依赖\n<requirements>\n" + deps + "\n</requirements>\n\n";
    out += "## 项目目录\n<catalog>\n" + ExtraText(*item, kKeyWorkspaceTreeStructList).value_or("") + "\n</catalog>\n\n";
    out += "## 检索结果\n<retrieval>\n";
    if (auto chunks = ExtraList<definition::ChunkItem>(*item, kKeyWorkspaceRetrieveChunks)) {
      out += FragmentBlocks(*chunks, [](const definition::ChunkItem& c) -> const std::string& { return c.Path; });
    }
    out += "\n</retrieval>\n\n";
    d.RenderedContent = std::move(out);
  } else if (name == "database") {
    d.RenderedContent = "This db schema:\n#db:" + key + "\n" + content;
  } else if (name == "terminal") {
    d.RenderedContent = TerminalBlock(content);
  } else if (name == "attachment") {
    d.RenderedContent = "Below is the complete content of the file.NEVER use tool to read this file:\n#file:" + key + "\n" + content;
  } else if (name == "domElement") {
    d.RenderedContent = "#domElement:" + key + "\n" + content;
  } else if (name == "selectedCode") {
    d.RenderedContent = "#selectedCode:" + key + "\n" + content;
  } else {
    d.RenderedContent = "# " + name + ":" + key + "\n" + content;
  }
}

void Agent(ContextDetail& d) {
  const std::string& name = d.ProviderName;
  ContextItemDetail* item = d.ContextItems.empty() ? nullptr : d.ContextItems.front().get();
  if (!item) return;
  const std::string& key = item->ItemKey;
  if (name == "file") {
    if (IsImageFile(*item)) return;
    std::string source = NumberingSource(*item);
    std::string_view text = source;
    if (size_t nl = text.find('\n'); nl != std::string_view::npos && TrimSpace(text.substr(0, nl)) == PathBase(key)) {
      text.remove_prefix(nl + 1);
    }
    std::string numbered = util::FormatContentWithSimpleLineNumbers(text);
    std::string out = "filepath : " + key + "\n<file>\n";
    out += kFence;
    out += '\n';
    out += numbered;
    out += kFence;
    out += "\n</file>\n";
    StoreNumbered(*item, std::move(source), std::move(numbered));
    d.RenderedContent = std::move(out);
  } else if (name == "image") {
    return;
  } else if (name == "folder") {
    std::string out = "<folder_content path=\"" + key + "\">\n";
    if (auto tree = ExtraText(*item, kKeyWorkspaceTreeStructList)) out += "<catalog>\n" + *tree + "\n</catalog>\n\n";
    out += "</folder_content>\n";
    d.RenderedContent = std::move(out);
  } else if (name == "teamDocs") {
    std::string out = "<teamDocs>\n";
    out += kFence;
    out += '\n';
    for (const auto& it : d.ContextItems) {
      if (!it) continue;
      out += DocumentBlock(it->Chunk);
      out += "\n\n";
    }
    out += kFence;
    out += "\n</teamDocs>\n";
    out += d.RequiredPrompt;
    d.RenderedContent = std::move(out);
  } else if (name == "terminal") {
    d.RenderedContent = TerminalBlock(item->ItemContent);
  } else if (name == "database") {
    std::string out = "db schema is:" + key + "\n<db_schema>\n";
    out += kFence;
    out += '\n';
    out += item->ItemContent;
    out += kFence;
    out += "\n</db_schema>\n";
    d.RenderedContent = std::move(out);
  } else if (name == "codebase") {
    auto chunks = ExtraList<definition::ChunkItem>(*item, kKeyWorkspaceRetrieveChunks);
    if (!chunks || chunks->empty()) return;
    std::string out = "<source_code_excerpts>\nHere are some potentially relevant code excerpts.\n\n";
    for (size_t i = 0; i < chunks->size(); ++i) {
      const auto& c = (*chunks)[i];
      if (i) out += '\n';
      out += FileContentBlock(c.Path, c.StartLine, c.EndLine, c.Content);
    }
    out += "</source_code_excerpts>\n";
    d.RenderedContent = std::move(out);
  } else if (name == "gitCommit") {
    d.RenderedContent = FencedTag("<commit>\n// commit id :  " + key + "\n", item->ItemContent, "\n</commit>\n");
  } else if (name == "attachment") {
    std::string out = "Below is the complete content of the file.NEVER use tool to read this file:" + key + "\n<file>\n";
    out += kFence;
    out += '\n';
    out += item->ItemContent;
    out += kFence;
    out += "\n</file>\n";
    d.RenderedContent = std::move(out);
  } else if (name == "domElement") {
    d.RenderedContent = FencedTag("<domElement key=\"" + key + "\">\n", item->ItemContent, "\n</domElement>\n");
  } else if (name == "codeChanges") {
    d.RenderedContent = FencedTag("<code_change>\n", item->ItemContent, "\n</code_change>\n");
  } else if (name == "selectedCode") {
    auto start = ExtraInteger(*item, "startLine");
    auto end = ExtraInteger(*item, "endLine");
    if (start && end) {
      std::string source = NumberingSource(*item);
      std::string numbered = util::FormatContentWithLineNumbers(source, *start, *end);
      StoreNumbered(*item, std::move(source), std::move(numbered));
    }
    d.RenderedContent = FencedTag("<code>\nfilepath: " + key + "\n", item->ItemContent, "\n</code>\n");
  } else {
    d.RenderedContent = FencedTag("<" + name + ">\n//" + key + "\n", item->ItemContent, "\n</" + name + ">\n");
  }
}

void Title(ContextDetail& d) {
  const std::string& name = d.ProviderName;
  if (name == "codebase") {
    d.RenderedContent = "#codebase\n召回的项目内的代码片段信息";
    return;
  }
  if (name == "teamDocs") {
    d.RenderedContent = "#teamDocs\n召回的企业知识库信息";
    return;
  }
  const ContextItemDetail* item = FirstContextItem(d);
  if (!item) return;
  const std::string& key = item->ItemKey;
  if (name == "file") {
    d.RenderedContent = "#file:" + key + "\n";
  } else if (name == "image") {
    d.RenderedContent = "#image:" + key;
  } else if (name == "selectedCode") {
    d.RenderedContent = "#selectedCode:" + key;
  } else {
    d.RenderedContent = "# " + name + ":" + key + "\n" + item->ItemContent;
  }
}

// The replacement of one {{...}} mark of a user query.
std::string ResolveContextMark(std::string_view inner, const std::vector<ContextDetailPtr>& details) {
  constexpr std::string_view kPrefix = "useContext:";
  if (inner.substr(0, kPrefix.size()) != kPrefix) return std::string(inner);
  std::string reference(inner.substr(kPrefix.size()));
  auto [detailId, itemId] = ExtractFirstColonParts(reference);
  if (detailId.empty() && itemId.empty()) return reference;
  for (const auto& d : details) {
    if (!d || d->Identifier != detailId) continue;
    if (itemId.empty()) return " #" + d->ProviderName + " ";
    for (const auto& it : d->ContextItems) {
      if (!it || it->Identifier != itemId) continue;
      if (it->ItemKey.empty()) return " #" + d->ProviderName + " ";
      return " #" + d->ProviderName + ":" + it->ItemKey + " ";
    }
  }
  return reference;
}

}  // namespace
}  // namespace kemor::prompt::context_layout

namespace kemor::prompt {

const re2::RE2& UseContextPattern() {
  static const re2::RE2 re(R"(\{\{(.+?)\}\})");
  return re;
}

void ContextDetail::render() { context_layout::Chat(*this); }
void ContextDetail::renderForCommonAgent() { context_layout::Agent(*this); }
void ContextDetail::renderTitleOnly() { context_layout::Title(*this); }

std::pair<std::string, std::string> ExtractFirstColonParts(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return {text, ""};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string ParseUserQueryWithContexts(const std::string& userQuery, const std::vector<ContextDetailPtr>& details) {
  const re2::RE2& re = UseContextPattern();
  std::string out;
  re2::StringPiece input(userQuery);
  re2::StringPiece match[2];
  size_t pos = 0;
  while (pos <= userQuery.size() &&
         re.Match(input, pos, userQuery.size(), re2::RE2::UNANCHORED, match, 2)) {
    size_t begin = static_cast<size_t>(match[0].data() - userQuery.data());
    out.append(userQuery, pos, begin - pos);
    out += context_layout::ResolveContextMark(std::string_view(match[1].data(), match[1].size()), details);
    pos = begin + match[0].size();
  }
  if (pos < userQuery.size()) out.append(userQuery, pos, std::string::npos);
  return out;
}

}  // namespace kemor::prompt
