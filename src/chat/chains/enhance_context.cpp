#include "chat/chains/enhance_context.h"

#include <re2/re2.h>

#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "agent-graph/definition/message.h"
#include "base/strings.h"
#include "chat/chains/common/keys.h"
#include "lang/definition/code_chunk.h"
#include "util/utf8.h"

namespace kemor::chat::chains {

using ::kemor::definition::CustomContextProviderExtra;
using ::kemor::definition::ParsedContextItem;

const std::vector<std::string> excludedXMLTags = {"reminder"};

namespace {

constexpr std::string_view kEnhanceFence = "```\n";
constexpr size_t kAssistantKeepBytes = 800;
constexpr size_t kToolResultLongBytes = 500;
constexpr size_t kToolResultManyLines = 10;
constexpr size_t kToolResultEdgeLines = 5;

// The item's value when it is a non-empty text.
const std::string* ItemText(const ParsedContextItem& item) {
  if (!item.value.is_string()) return nullptr;
  const auto* s = item.value.get_ptr<const std::string*>();
  return s->empty() ? nullptr : s;
}

const ::kemor::definition::Json* ItemExtra(const ParsedContextItem& item, std::string_view key) {
  if (!item.extra.is_object()) return nullptr;
  auto it = item.extra.find(std::string(key));
  return it == item.extra.end() ? nullptr : &*it;
}

bool IsImageItem(const ParsedContextItem& item) {
  const auto* t = ItemExtra(item, "fileType");
  return t && t->is_string() && t->get_ref<const std::string&>() == "image";
}

// Writes each item with a text value through `write`; empty for an extra without items.
template <class Write>
std::string EachTextItem(const CustomContextProviderExtra& extra, Write write) {
  std::string out;
  for (const auto& item : extra.ParsedContextItems) {
    if (const auto* v = ItemText(item)) write(out, item, *v);
  }
  return out;
}

// A retrieval chunk as the folder block shows it; number counts from 1.
void AppendFolderChunk(std::string& out, size_t number, const ::kemor::lang::definition::CodeChunk& c) {
  if (c.EndLine != 0) {
    fmt::format_to(std::back_inserter(out), "<chunk{} name={}#L{}-L{}>\n", number, c.FilePath, c.StartLine, c.EndLine);
  } else {
    fmt::format_to(std::back_inserter(out), "<chunk{} name={}>\n", number, c.FilePath);
  }
  out += c.Content;
  out += '\n';
  fmt::format_to(std::back_inserter(out), "</chunk{}>", number);
}

// The chunks under the key when they are a list of chunk records; anything else is none.
std::vector<::kemor::lang::definition::CodeChunk> FolderChunks(const ParsedContextItem& item) {
  std::vector<::kemor::lang::definition::CodeChunk> chunks;
  const auto* v = ItemExtra(item, common::KeyWorkspaceRetrieveChunks);
  if (!v || !v->is_array()) return chunks;
  try {
    for (const auto& e : *v) {
      if (!e.is_object()) return {};
      chunks.push_back(e.get<::kemor::lang::definition::CodeChunk>());
    }
  } catch (const std::exception&) {
    return {};
  }
  return chunks;
}

using Renderer = std::string (*)(const CustomContextProviderExtra&);

const std::map<std::string, Renderer, std::less<>>& RendererTable() {
  static const auto* table = new std::map<std::string, Renderer, std::less<>>{
      {"selectedCode", renderSelectedCodeContext},
      {"file", renderFileContext},
      {"currentOpenedFile", renderCurrentOpenedFileContext},
      {"gitCommit", renderGitCommitContext},
      {"codeChanges", renderCodeChangesContext},
      {"folder", renderFolderContext},
      {"codebase", renderCodebaseContext},
      {"teamDocs", renderTeamDocsContext},
      {"terminal", renderTerminalContext},
      {"domElement", renderDomElementContext},
  };
  return *table;
}

// The two expressions of one excluded tag, compiled once; a name that does not compile has none.
struct ExcludedTagPatterns {
  std::unique_ptr<RE2> block, selfClosing;
};

const std::vector<ExcludedTagPatterns>& ExcludedPatterns() {
  static const auto* patterns = [] {
    auto* list = new std::vector<ExcludedTagPatterns>();
    RE2::Options quiet;
    quiet.set_log_errors(false);
    for (const auto& name : excludedXMLTags) {
      ExcludedTagPatterns p;
      p.block = std::make_unique<RE2>(fmt::format("(?s)<\\s*{}[^>]*>.*?<\\s*/\\s*{}\\s*>", name, name), quiet);
      p.selfClosing = std::make_unique<RE2>(fmt::format("<\\s*{}[^>]*/\\s*>", name), quiet);
      if (!p.block->ok()) p.block.reset();
      if (!p.selfClosing->ok()) p.selfClosing.reset();
      list->push_back(std::move(p));
    }
    return list;
  }();
  return *patterns;
}

const RE2& BlankLineRun() {
  static const auto* re = new RE2("\\n\\s*\\n\\s*\\n");
  return *re;
}

std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

void AppendJoinedLines(std::string& out, const std::vector<std::string_view>& lines, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
}

}  // namespace

base::Result<std::string> buildFullPromptForEnhancement(const base::Context&, const ::kemor::definition::AskParams& ask,
                                                        const ProviderExtras& extras) {
  std::string out;
  if (!extras.empty()) {
    if (std::string provided = buildContextFromProviderExtras(extras); !provided.empty()) {
      out += "\n\n<current_context>\n";
      out += provided;
      out += "\n</current_context>";
    }
  }
  if (!ask.extra.empty()) {
    if (std::string additional = buildAdditionalContext(ask.extra); !additional.empty()) {
      out += "\n\n";
      out += additional;
    }
  }
  return out;
}

std::string buildContextFromProviderExtras(const ProviderExtras& extras) {
  std::string out;
  const auto& table = RendererTable();
  for (const auto& extra : extras) {
    auto it = table.find(extra.Name);
    out += it == table.end() ? renderDefaultContext(extra) : it->second(extra);
  }
  return out;
}

std::string renderSelectedCodeContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [](std::string& out, const ParsedContextItem& item, const std::string& value) {
    out += "<selected_code>\nfilepath: ";
    out += item.key;
    out += '\n';
    out += kEnhanceFence;
    out += value;
    out += '\n';
    out += kEnhanceFence;
    out += "</selected_code>\n";
  });
}

std::string renderFileContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [](std::string& out, const ParsedContextItem& item, const std::string& value) {
    if (IsImageItem(item)) return;
    out += "<explicit_added_file>\nfilepath : ";
    out += item.key;
    out += '\n';
    out += kEnhanceFence;
    out += value;
    out += kEnhanceFence;
    out += "</explicit_added_file>\n";
  });
}

std::string renderCurrentOpenedFileContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [](std::string& out, const ParsedContextItem& item, const std::string& value) {
    if (IsImageItem(item)) return;
    out += "<auto_added_file>\nfilepath : ";
    out += item.key;
    out += '\n';
    out += kEnhanceFence;
    out += value;
    out += "\nNote: this file may or may not be relevant to the current conversation. \n";
    out += kEnhanceFence;
    out += "</auto_added_file>\n";
  });
}

std::string renderGitCommitContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [](std::string& out, const ParsedContextItem& item, const std::string& value) {
    out += "<commit>\n// commit id :  ";
    out += item.key;
    out += '\n';
    out += kEnhanceFence;
    out += value;
    out += '\n';
    out += kEnhanceFence;
    out += "</commit>\n";
  });
}

std::string renderCodeChangesContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [](std::string& out, const ParsedContextItem&, const std::string& value) {
    out += "<code_change>\n";
    out += kEnhanceFence;
    out += value;
    out += '\n';
    out += kEnhanceFence;
    out += "</code_change>\n";
  });
}

std::string renderDomElementContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [](std::string& out, const ParsedContextItem& item, const std::string& value) {
    out += "<domElement key=\"";
    out += item.key;
    out += "\">\n";
    out += kEnhanceFence;
    out += value;
    out += '\n';
    out += kEnhanceFence;
    out += "</domElement>\n";
  });
}

std::string renderTerminalContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [](std::string& out, const ParsedContextItem&, const std::string& value) {
    out += "\n<terminal_selection>\n";
    out += value;
    out += "\n</terminal_selection>\n\n";
  });
}

std::string renderTeamDocsContext(const CustomContextProviderExtra& extra) {
  if (extra.ParsedContextItems.empty()) return {};
  std::string out = "<teamDocs>\n";
  out += kEnhanceFence;
  out += EachTextItem(extra, [](std::string& o, const ParsedContextItem& item, const std::string& value) {
    o += "## 【文档名】";
    o += item.key;
    o += "\n【正文】";
    o += value;
    o += "\n\n";
  });
  out += kEnhanceFence;
  out += "</teamDocs>\n";
  return out;
}

std::string renderCodebaseContext(const CustomContextProviderExtra& extra) {
  if (extra.ParsedContextItems.empty()) return {};
  std::string out = "<source_code_excerpts>\nHere are some potentially relevant code excerpts.\n\n";
  out += EachTextItem(extra, [](std::string& o, const ParsedContextItem& item, const std::string& value) {
    if (!ItemExtra(item, "WorkspaceRetrieveChunks")) return;
    fmt::format_to(std::back_inserter(o), "<file_content path=\"{}\">\n", item.key);
    o += value;
    o += "\n</file_content>\n";
  });
  out += "</source_code_excerpts>\n";
  return out;
}

std::string renderFolderContext(const CustomContextProviderExtra& extra) {
  std::string out;
  for (const auto& item : extra.ParsedContextItems) {
    out += "<folder_content path=\"";
    out += item.key;
    out += "\">\n";
    if (const auto* tree = ItemExtra(item, common::KeyWorkspaceTreeStructList); tree && tree->is_string()) {
      out += "<catalog>\n";
      out += tree->get_ref<const std::string&>();
      out += "\n</catalog>\n\n";
    }
    if (auto chunks = FolderChunks(item); !chunks.empty()) {
      out += "## Retrieval Results\n<retrieval>\n";
      for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) out += "\n\n";
        AppendFolderChunk(out, i + 1, chunks[i]);
      }
      out += "\n</retrieval>\n\n";
    }
    out += "</folder_content>\n";
  }
  return out;
}

std::string renderDefaultContext(const CustomContextProviderExtra& extra) {
  return EachTextItem(extra, [&extra](std::string& out, const ParsedContextItem& item, const std::string& value) {
    fmt::format_to(std::back_inserter(out), "<{}>\n//{}\n", extra.Name, item.key);
    out += kEnhanceFence;
    out += value;
    out += "\n```";
    fmt::format_to(std::back_inserter(out), "\n</{}>\n", extra.Name);
  });
}

std::string buildAdditionalContext(const ::kemor::definition::JsonMap& extra) {
  std::string out;
  if (auto it = extra.find("code_chunk"); it != extra.end() && it->second.is_array() && !it->second.empty()) {
    out += "\nRelated code from the codebase:\n";
    for (const auto& e : it->second) {
      if (!e.is_string()) continue;
      out += kEnhanceFence;
      out += e.get_ref<const std::string&>();
      out += '\n';
      out += kEnhanceFence;
    }
  }
  if (auto it = extra.find("team_docs"); it != extra.end() && it->second.is_array() && !it->second.empty()) {
    out += "\nRelated documentation:\n";
    for (const auto& e : it->second) {
      if (!e.is_string()) continue;
      out += e.get_ref<const std::string&>();
      out += '\n';
    }
  }
  return out;
}

std::string simplifyConversationHistory(const std::vector<HistoryMessage>& messages) {
  if (messages.empty()) return {};
  std::string out = "<conversation_history>\n";
  std::vector<const HistoryMessage*> turn;
  for (const auto& m : messages) {
    if (m.Role == "system") continue;
    if (m.Role == "user" && !turn.empty()) {
      out += processTurn(turn);
      turn.clear();
    }
    turn.push_back(&m);
  }
  if (!turn.empty()) out += processTurn(turn);
  out += "</conversation_history>\n";
  return out;
}

std::string processTurn(const std::vector<const HistoryMessage*>& turn) {
  const HistoryMessage* user = nullptr;
  const HistoryMessage* assistant = nullptr;
  std::vector<const HistoryMessage*> tools;
  for (const auto* m : turn) {
    if (m->Role == "user") {
      user = m;
    } else if (m->Role == "assistant") {
      assistant = m;
    } else if (m->Role == "tool") {
      tools.push_back(m);
    }
  }
  std::string out;
  if (user) {
    out += "<previous_user_message>\n";
    out += simplifyUserMessage(*user);
    out += "\n</previous_user_message>\n\n";
  }
  if (assistant) {
    out += "<previous_assistant_message>\n";
    out += simplifyAssistantMessage(*assistant);
    out += "\n</previous_assistant_message>\n\n";
  }
  for (const auto* t : tools) {
    out += "<previous_tool_call>\n";
    out += simplifyToolMessage(*t);
    out += "\n</previous_tool_call>\n\n";
  }
  return out;
}

std::string simplifyUserMessage(const HistoryMessage& m) {
  std::string out;
  for (const auto& part : m.MultiContent) {
    if (part.Type != "text" || part.Text.empty()) continue;
    if (part.Text.find('<') == std::string::npos || part.Text.find('>') == std::string::npos) continue;
    std::string cleaned = removeExcludedXMLTags(part.Text);
    if (base::TrimSpace(cleaned).empty()) continue;
    out += cleaned;
    out += '\n';
  }
  if (!out.empty()) return out;
  return removeExcludedXMLTags(m.Content);
}

std::string simplifyAssistantMessage(const HistoryMessage& m) {
  std::string out = removeExcludedXMLTags(m.Content);
  if (out.size() > kAssistantKeepBytes) {
    out.resize(::kemor::util::TruncateUtf8(out, kAssistantKeepBytes).size());
    out += "\n... (truncated)";
  }
  if (m.ToolCalls.empty()) return out;
  out += "\n\n[Assistant made tool calls: ";
  for (size_t i = 0; i < m.ToolCalls.size(); ++i) {
    if (i > 0) out += ", ";
    out += m.ToolCalls[i].Function.Name;
  }
  out += ']';
  return out;
}

std::string simplifyToolMessage(const HistoryMessage& m) {
  std::string out;
  if (!m.Name.empty()) {
    out += "Tool: ";
    out += m.Name;
    out += '\n';
  }
  std::string result = removeExcludedXMLTags(m.Content);
  if (result.size() > kToolResultLongBytes) {
    auto lines = SplitLines(result);
    if (lines.size() > kToolResultManyLines) {
      std::string shortened;
      AppendJoinedLines(shortened, lines, 0, kToolResultEdgeLines);
      fmt::format_to(std::back_inserter(shortened), "\n... (omitted {} lines) ...\n", lines.size() - kToolResultManyLines);
      AppendJoinedLines(shortened, lines, lines.size() - kToolResultEdgeLines, lines.size());
      result = std::move(shortened);
    }
  }
  out += "Result: ";
  out += result;
  return out;
}

std::string removeExcludedXMLTags(std::string_view text) {
  std::string out(text);
  for (const auto& p : ExcludedPatterns()) {
    if (p.block) RE2::GlobalReplace(&out, *p.block, "");
    if (p.selfClosing) RE2::GlobalReplace(&out, *p.selfClosing, "");
  }
  RE2::GlobalReplace(&out, BlankLineRun(), "\n\n");
  return std::string(base::TrimSpace(out));
}

}  // namespace kemor::chat::chains
