// The programmatic compactor: the whole history rewritten into one marked-up digest without a model.
#include <re2/re2.h>

#include <fmt/format.h>

#include "chat/agents/coder/common/tool_call_result.h"
#include "chat/agents/coder/compact/compact.h"
#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "extension/plan/task_tree.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::compact {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;

namespace {

constexpr const char* kDigestPreamble =
    "The conversation is between an AI agent and a user.\nUse this to get up to speed, and continue helping the user "
    "as the AI agent. Do not refer to the summary, or the AI agent.\nSome contents may be omitted, indicated by "
    "\"<omitted />\".\n\n";
constexpr const char* kDigestFooter =
    "\nThe summary above has tool calls using the \"<previous_tool_call>\" format. However, do not attempt to make "
    "tool calls using that format, only use the tools directly available to you and use the normal tool calling "
    "format.\n";
constexpr const char* kOmitted = "<omitted />";
constexpr size_t kAssistantDigestBytes = 1000;
constexpr size_t kArgumentDigestBytes = 1000;
constexpr size_t kLastUserKeepLimit = 61440;
constexpr const char* kOtherTags[] = {"user_info",     "project_instructions", "project_wiki",   "rules",
                                      "code_change",   "current_open_file",    "reminder",       "system_reminder",
                                      "communication", "user_memories",        "teamDocs",       "source_code_excerpts",
                                      "rule_content"};

struct DigestPatterns {
  RE2 attached{"(?s)<attached_files>(.*?)</attached_files>"};
  RE2 filePath{"filepath\\s*:\\s*([^\\n]+)"};
  RE2 selected{"(?s)<selected_codes>(.*?)</selected_codes>"};
  RE2 codeRange{"filepath:\\s*([^\\n]+?#L\\d+-L\\d+)"};
  RE2 gitCommits{"(?s)<git_commits>(.*?)</git_commits>"};
  RE2 commit{"(?s)<commit>(.*?)</commit>"};
  RE2 commitId{"(?://|#)\\s*commit\\s+id\\s*:\\s*([a-f0-9]+)"};
  std::vector<std::unique_ptr<RE2>> otherTags;
  DigestPatterns() {
    for (const char* tag : kOtherTags) {
      otherTags.push_back(std::make_unique<RE2>(fmt::format("(?s)<{0}(?:\\s[^>]*)?>.*?</{0}>\\s*", tag)));
    }
  }
};

const DigestPatterns& Patterns() {
  static const auto* p = new DigestPatterns();
  return *p;
}

// Every match of re replaced by fn(whole match, group 1).
template <class Fn>
std::string ReplaceEachMatch(std::string_view text, const RE2& re, Fn fn) {
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece g[2];
  size_t pos = 0;
  const int groups = std::min(2, re.NumberOfCapturingGroups() + 1);
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, g, groups)) {
    const auto start = static_cast<size_t>(g[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += fn(std::string_view(g[0].data(), g[0].size()),
              groups > 1 ? std::string_view(g[1].data(), g[1].size()) : std::string_view());
    pos = start + g[0].size();
    if (g[0].empty()) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// Group 1 of every match of re in text.
std::vector<std::string_view> AllGroups(std::string_view text, const RE2& re) {
  std::vector<std::string_view> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece g[2];
  size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, g, 2)) {
    out.emplace_back(g[1].data(), g[1].size());
    pos = static_cast<size_t>(g[0].data() - text.data()) + std::max<size_t>(g[0].size(), 1);
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string compactAttachedFiles(const std::string& text) {
  const auto& p = Patterns();
  return ReplaceEachMatch(text, p.attached, [&](std::string_view whole, std::string_view inner) {
    auto files = AllGroups(inner, p.filePath);
    if (files.empty()) return std::string(whole);
    std::string out = "<attached_files>\n";
    for (auto f : files) out += fmt::format("<file_contents>\nPath: {}\n{}\n</file_contents>\n\n", Trim(f), kOmitted);
    return out + "</attached_files>";
  });
}

std::string compactSelectedCodes(const std::string& text) {
  const auto& p = Patterns();
  return ReplaceEachMatch(text, p.selected, [&](std::string_view whole, std::string_view inner) {
    auto ranges = AllGroups(inner, p.codeRange);
    if (ranges.empty()) return std::string(whole);
    std::string out = "<selected_codes>\n";
    for (auto r : ranges) out += fmt::format("filepath: {}\n", Trim(r));
    return out + kOmitted + "\n</selected_codes>";
  });
}

// The first line after the commit-id line that reads as a sentence.
std::string CommitHeadline(std::string_view block) {
  bool afterId = false;
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t nl = block.find('\n', pos);
    std::string_view line = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? block.size() + 1 : nl + 1;
    if (line.find("commit id") != std::string_view::npos) {
      afterId = true;
      continue;
    }
    if (!afterId) continue;
    std::string_view t = Trim(line);
    if (StartsWith(t, "diff --git")) return "";
    if (t.empty()) continue;
    bool skip = false;
    for (std::string_view pre : {"```", "---", "+++", "@@", "index ", "new file mode"}) skip = skip || StartsWith(t, pre);
    if (!skip) return std::string(t);
  }
  return "";
}

std::string compactGitCommits(const std::string& text) {
  const auto& p = Patterns();
  return ReplaceEachMatch(text, p.gitCommits, [&](std::string_view, std::string_view inner) {
    auto commits = AllGroups(inner, p.commit);
    std::string out;
    if (!commits.empty()) {
      out = "<git_commits>\n";
      for (auto c : commits) {
        out += "<commit>\n";
        if (auto ids = AllGroups(c, p.commitId); !ids.empty()) out += fmt::format("// commit id : {}\n", ids.front());
        if (auto h = CommitHeadline(c); !h.empty()) out += h + "\n";
        out += std::string(kOmitted) + "\n</commit>\n";
      }
      return out + "</git_commits>";
    }
    auto ids = AllGroups(inner, p.commitId);
    if (ids.empty()) return std::string(kOmitted);
    out = "<git_commits>\n";
    for (auto id : ids) out += fmt::format("// commit id : {}\n", id);
    return out + kOmitted + "\n</git_commits>";
  });
}

std::string compactOtherTags(std::string text) {
  for (const auto& re : Patterns().otherTags) {
    text = ReplaceEachMatch(text, *re, [](std::string_view, std::string_view) { return std::string(); });
  }
  return text;
}

std::string compactUserMessage(const std::string& text, bool isLast) {
  bool keepFull = isLast;
  if (isLast && text.size() > kLastUserKeepLimit) {
    lg::Infof("[ProgrammaticCompactor] Last user message size {} exceeds limit {}, force compact", text.size(),
              kLastUserKeepLimit);
    keepFull = false;
  }
  std::string out = text;
  if (!keepFull) out = compactAttachedFiles(out);
  if (!keepFull) out = compactSelectedCodes(out);
  out = compactGitCommits(out);
  if (!isLast) out = compactOtherTags(std::move(out));
  return out;
}

std::string preprocessUserContent(const std::string& text) {
  std::string_view header = kContinuationHeader;
  if (text.find(kDigestPreamble) == std::string::npos && StartsWith(text, header)) return text.substr(header.size());
  return text;
}

std::string flattenCompactedContent(std::string_view text) {
  if (StartsWith(text, kContinuationHeader)) text.remove_prefix(std::string_view(kContinuationHeader).size());
  if (StartsWith(text, kDigestPreamble)) text.remove_prefix(std::string_view(kDigestPreamble).size());
  std::string_view footer = Trim(kDigestFooter);
  if (auto at = text.rfind(footer); at != std::string_view::npos) text = text.substr(0, at);
  return std::string(Trim(text));
}

void formatUserMessage(std::string& out, const ag::Message& m, bool isLast) {
  std::string raw = m.Content;
  for (const auto& p : m.MultiContent) {
    if (p.Type == ag::kPartTypeText && !p.Text.empty()) {
      raw = p.Text;
      break;
    }
  }
  if (raw.find(kDigestPreamble) != std::string::npos) {
    std::string inner = flattenCompactedContent(raw);
    if (!inner.empty()) out += "\n" + inner + "\n";
    return;
  }
  out += "\n<previous_user_message>";
  if (!m.MultiContent.empty()) {
    for (const auto& p : m.MultiContent) {
      if (p.Type == ag::kPartTypeText) out += "\n" + compactUserMessage(preprocessUserContent(p.Text), isLast);
    }
  } else {
    out += compactUserMessage(preprocessUserContent(m.Content), isLast);
  }
  out += "\n</previous_user_message>\n\n";
}

void formatAssistantMessage(std::string& out, const ag::Message& m) {
  if (m.Content.empty()) return;
  out += "<previous_assistant_message>\n";
  if (m.Content.size() > kAssistantDigestBytes) {
    out += ::kemor::util::TruncateUtf8(m.Content, kAssistantDigestBytes);
    out += "\n";
    out += kOmitted;
  } else {
    out += m.Content;
  }
  out += "\n</previous_assistant_message>\n";
}

std::string compactArguments(const ag::Json& params) {
  try {
    nlohmann::json sorted = nlohmann::json::object();
    for (auto it = params.begin(); it != params.end(); ++it) {
      std::string encoded = it.value().dump(-1, ' ', false, ag::Json::error_handler_t::replace);
      if (encoded.size() > kArgumentDigestBytes) {
        sorted[it.key()] = std::string(::kemor::util::TruncateUtf8(encoded, kArgumentDigestBytes)) + "..." + kOmitted;
      } else {
        sorted[it.key()] = nlohmann::json::parse(encoded);
      }
    }
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    lg::Errorf("Failed to marshal compacted arguments: {}", e.what());
    return "";
  }
}

void formatToolCallMessage(std::string& out, const ag::Message& m) {
  out += "<previous_tool_call>\nTool: " + m.Name + "\n";
  if (auto it = m.Extra.find("keyToolCallRequest"); it != m.Extra.end() && it->second.is_object()) {
    if (auto p = it->second.find("parameters"); p != it->second.end() && p->is_object()) {
      out += "Arguments: " + compactArguments(*p) + "\n";
    }
  }
  std::string outcome = kOmitted;
  if (auto it = m.Extra.find("toolCallResult"); it != m.Extra.end() && it->second.is_object()) {
    const auto& r = it->second;
    auto status = r.find("Status");
    if (status != r.end() && status->is_string()) {
      if (*status == common::ToolCallStatusError) {
        if (auto e = r.find("errorMsg"); e != r.end() && e->is_string()) outcome = e->get<std::string>();
      } else if (*status == common::ToolCallStatusCancelled) {
        outcome = "The user has canceled this tool invocation.";
      }
    }
  }
  out += "<result>" + outcome + "</result>\n</previous_tool_call>\n";
}

std::optional<std::string> PlanMarkdown(const base::Context& ctx) {
  const auto* sid = ctx.Value(chains::common::CtxKeySessionId);
  if (!sid || sid->empty() || ::kemor::extension::plan::HasAllTasksFinished(*sid)) return std::nullopt;
  auto plan = ::kemor::extension::plan::GenerateDetailPlan(*sid);
  if (!plan) return std::nullopt;
  return plan->MarkdownContent;
}

}  // namespace

base::Result<Messages> ProgrammaticCompactor::preProcess(const base::Context&, const CompactContext&,
                                                         const Messages& messages) {
  return messages;
}

base::Result<Messages> ProgrammaticCompactor::buildCompactMessages(const base::Context&, const CompactContext&,
                                                                   const Messages& messages) {
  return messages;
}

base::Result<CompactResult> ProgrammaticCompactor::executeCompact(const base::Context&, const CompactContext& figures,
                                                                  const Messages& messages, const ModelTools&,
                                                                  const CompactParams& params) {
  CompactResult result;
  if (messages.empty()) return result;
  lg::Infof("[ProgrammaticCompactor] Starting compact, message count: {}", messages.size());
  MessagePtr lastUser;
  for (const auto& m : messages) {
    if (m && m->Role == ag::kRoleUser) lastUser = m;
  }
  std::string digest = std::string(kContinuationHeader) + kDigestPreamble;
  Messages systems;
  std::vector<ag::ChatMessagePart> images;
  for (const auto& m : messages) {
    if (!m) continue;
    if (m->Role == ag::kRoleTool) {
      formatToolCallMessage(digest, *m);
    } else if (m->Role == ag::kRoleUser) {
      formatUserMessage(digest, *m, false);
      if (m == lastUser) {
        for (const auto& p : m->MultiContent) {
          if (p.Type == ag::kPartTypeImageURL) images.push_back(p);
        }
      }
    } else if (m->Role == ag::kRoleAssistant) {
      formatAssistantMessage(digest, *m);
    } else if (m->Role == ag::kRoleSystem) {
      systems.push_back(m);
    }
  }
  digest += kDigestFooter;

  auto text = SerializeForCount(systems);
  if (!text) lg::Errorf("[ProgrammaticCompactor] Failed to serialize messages: {}", text.error().String());
  const int64_t s = CountTokens(text ? *text : std::string());
  const int64_t prompt = figures.ToolsToken() + kSystemPromptTokens;

  auto m = std::make_shared<ag::Message>();
  m->Role = ag::kRoleUser;
  m->MultiContent = std::move(images);
  m->MultiContent.push_back({ag::kPartTypeText, digest, nullptr});
  m->ResponseMeta.ID = params.RequestId;
  m->ResponseMeta.Usage.PromptTokens = prompt;
  m->ResponseMeta.Usage.CompletionTokens = s;
  m->ResponseMeta.Usage.TotalTokens = s + prompt;
  m->ResponseMeta.Usage.PromptTokensDetails.CachedTokens = s + prompt;
  lg::Debugf("[ProgrammaticCompactor] Compact content: {}", digest);
  lg::Infof("[ProgrammaticCompactor] Compact completed");
  result.Messages = std::move(systems);
  result.Messages.push_back(std::move(m));
  result.SummaryToken = s;
  return result;
}

base::Result<Messages> ProgrammaticCompactor::mergeMessages(const base::Context& ctx, const Messages& before,
                                                            const Messages& compacted,
                                                            const std::string& projectRuleAndUserInfo,
                                                            bool keepLastUserQuery) {
  if (keepLastUserQuery) {
    Messages out = compacted;
    MessagePtr user;
    for (auto it = before.rbegin(); it != before.rend() && !user; ++it) {
      if (*it && (*it)->Role == ag::kRoleUser) user = *it;
    }
    if (!user) return out;
    const auto plan = PlanMarkdown(ctx);
    if (user->MultiContent.empty()) {
      user->Content = compactUserMessage(user->Content, true);
      if (plan) {
        user->Content = fmt::format("Here is the current plan progress:\n{}\n\nMost recent message from you was:\n{}",
                                    *plan, user->Content);
      }
    } else {
      std::vector<ag::ChatMessagePart> parts;
      if (!projectRuleAndUserInfo.empty()) parts.push_back({ag::kPartTypeText, projectRuleAndUserInfo, nullptr});
      if (plan) parts.push_back({ag::kPartTypeText, fmt::format("The current plan progress is\n{}", *plan), nullptr});
      for (const auto& p : user->MultiContent) {
        if (p.Text.find("<user_query>") != std::string::npos && p.Text.find("</user_query>") != std::string::npos) {
          parts.push_back({ag::kPartTypeText, compactUserMessage(p.Text, true), nullptr});
        }
      }
      user->MultiContent = std::move(parts);
    }
    out.push_back(user);
    return out;
  }
  if (compacted.empty()) {
    lg::Warnf("compactedMessages is empty.");
    return compacted;
  }
  for (auto it = compacted.rbegin(); it != compacted.rend(); ++it) {
    if (*it && (*it)->Role == ag::kRoleUser) {
      (*it)->MultiContent.push_back({ag::kPartTypeText, projectRuleAndUserInfo, nullptr});
      return compacted;
    }
  }
  lg::Warnf("no user message found in compactedMessages.");
  return compacted;
}

base::Status ProgrammaticCompactor::postProcess(const base::Context&, const Messages& merged,
                                                const std::string& requestId) {
  return StoreSummary(merged, requestId, "[ProgrammaticCompactor] ");
}

}  // namespace kemor::chat::agents::coder::compact
