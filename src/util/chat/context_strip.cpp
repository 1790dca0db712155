#include "util/chat/context_strip.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/strings.h"
#include "util/json_lenient.h"

namespace kemor::util::chat {
namespace {

std::string RemoveAll(std::string_view text, const RE2& re, std::string_view with = "") {
  std::string s(text);
  RE2::GlobalReplace(&s, re, with);
  return std::string(base::TrimSpace(s));
}

#define KEMOR_BLOCK_RE(name, tag) \
  const RE2& name() {              \
    static const RE2 re("<" tag "[\\s\\S]*?</" tag ">"); \
    return re;                     \
  }
KEMOR_BLOCK_RE(FolderFileRe, "file_content")
KEMOR_BLOCK_RE(SelectedCodesRe, "selected_codes")
KEMOR_BLOCK_RE(CodeBaseRe, "source_code_excerpts")
KEMOR_BLOCK_RE(TeamDocsRe, "teamDocs")
KEMOR_BLOCK_RE(GitCommitsRe, "git_commits")
KEMOR_BLOCK_RE(CodeChangeRe, "code_change")
KEMOR_BLOCK_RE(RuleRe, "rule_content")
KEMOR_BLOCK_RE(MemoriesRe, "user_memories")
KEMOR_BLOCK_RE(ProjectInstructionsRe, "project_instructions")
#undef KEMOR_BLOCK_RE

const RE2& FileRe() {
  static const RE2 re(R"(<file>[\s\S]*?</file>)");
  return re;
}

const RE2& ModifiedFileRe() {
  static const RE2 re(
      "The user has made the following changes to the file (.+?):\\n```\\n[\\s\\S]+?\\n```\\n"
      "Please ensure the changes are not ignored in subsequent file edits\\n");
  return re;
}

constexpr size_t kSelectedCodeLimit = 10000;


}  // namespace

// Keys in declaration order; the lists and the reasoning left out when empty.
void to_json(nlohmann::ordered_json& j, const SimpleMessage& m) {
  j = nlohmann::ordered_json::object();
  j["role"] = m.Role;
  j["content"] = m.Content;
  if (!m.MultiContent.empty()) j["contents"] = m.MultiContent;
  if (!m.ToolCalls.empty()) j["tool_calls"] = m.ToolCalls;
  if (!m.ReasoningContent.empty()) j["reasoning_content"] = m.ReasoningContent;
}

std::string RemoveFolderFileContent(std::string_view text) { return RemoveAll(text, FolderFileRe()); }
std::string RemoveFileContent(std::string_view text) { return RemoveAll(text, FileRe()); }
std::string RemoveModifiedFileContent(std::string_view text) {
  return RemoveAll(text, ModifiedFileRe(), "The user has made some changes to the file \\1\n");
}
std::string RemoveSelectedCodeContent(std::string_view text) {
  static const RE2 firstBlock("(" + SelectedCodesRe().pattern() + ")");
  re2::StringPiece first;
  if (RE2::PartialMatch(text, firstBlock, &first) && first.size() < kSelectedCodeLimit) {
    return std::string(text);
  }
  return RemoveAll(text, SelectedCodesRe());
}
std::string RemoveCodeBaseContent(std::string_view text) { return RemoveAll(text, CodeBaseRe()); }
std::string RemoveTeamDocsContent(std::string_view text) { return RemoveAll(text, TeamDocsRe()); }
std::string RemoveGitCommitContent(std::string_view text) { return RemoveAll(text, GitCommitsRe()); }
std::string RemoveCodeChangeContent(std::string_view text) { return RemoveAll(text, CodeChangeRe()); }
std::string RemoveRuleContent(std::string_view text) { return RemoveAll(text, RuleRe()); }
std::string RemoveUserMemories(std::string_view text) { return RemoveAll(text, MemoriesRe()); }
std::string RemoveProjectInstructions(std::string_view text) { return RemoveAll(text, ProjectInstructionsRe()); }

std::string RemoveContextContent(std::string_view text) {
  std::string s = RemoveFolderFileContent(text);
  s = RemoveFileContent(s);
  s = RemoveModifiedFileContent(s);
  s = RemoveSelectedCodeContent(s);
  s = RemoveCodeBaseContent(s);
  s = RemoveTeamDocsContent(s);
  s = RemoveGitCommitContent(s);
  s = RemoveCodeChangeContent(s);
  s = RemoveRuleContent(s);
  s = RemoveUserMemories(s);
  s = RemoveProjectInstructions(s);
  return std::string(base::TrimSpace(s));
}

std::vector<Message>& ProcessOneTurnAssemblyMessages(std::vector<Message>& messages) {
  for (auto& m : messages) {
    if (m.Role != "user") continue;
    if (m.MultiContent.empty()) {
      m.Content = RemoveContextContent(m.Content);
      continue;
    }
    std::vector<ChatMessagePart> kept;
    for (auto& p : m.MultiContent) {
      std::string stripped = RemoveContextContent(p.Text);
      if (stripped.empty()) continue;
      p.Text = std::move(stripped);
      kept.push_back(std::move(p));
    }
    m.MultiContent = std::move(kept);
  }
  return messages;
}

base::Result<std::string> SerializeMessages(const std::vector<Message>& messages) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& m : messages) {
    SimpleMessage s;
    s.Role = m.Role;
    if (!m.MultiContent.empty()) {
      for (const auto& p : m.MultiContent) {
        if (p.Type != "image_url") s.MultiContent.push_back(p);
      }
    } else {
      s.Content = m.Content;
    }
    s.ReasoningContent = m.ReasoningContent;
    for (const auto& tc : m.ToolCalls) {
      ToolCall t;
      t.ID = tc.ID;
      t.Type = tc.Type;
      t.Function = tc.Function;
      s.ToolCalls.push_back(std::move(t));
    }
    arr.push_back(s);
  }
  auto text = lenient::Encode(arr);
  if (!text) return base::Fail(text.error().Wrap("error marshaling simple messages"));
  return *text;
}

}  // namespace kemor::util::chat
