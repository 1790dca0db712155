#include "chat/chains/enhance_context.h"

#include <gtest/gtest.h>

#include "agent-graph/definition/message.h"

namespace kemor::chat::chains {
namespace {

using definition::Json;
using Msg = agent_graph::definition::Message;

const std::string F = "```\n";

definition::ParsedContextItem Item(const std::string& key, Json value, Json extra = Json::object()) {
  definition::ParsedContextItem i;
  i.key = key;
  i.value = std::move(value);
  i.extra = std::move(extra);
  return i;
}

definition::CustomContextProviderExtra Extra(const std::string& name, std::vector<definition::ParsedContextItem> items) {
  definition::CustomContextProviderExtra e;
  e.Name = name;
  e.ParsedContextItems = std::move(items);
  return e;
}

TEST(EnhanceRenderers, EachNameRendersItsItems) {
  struct Case {
    const char* name;
    definition::CustomContextProviderExtra extra;
    std::string want;
  };
  const Json image = Json{{"fileType", "image"}};
  const Json chunkFlag = Json{{"WorkspaceRetrieveChunks", true}};
  const std::vector<Case> cases = {
      {"selected code", Extra("selectedCode", {Item("src/a.go", "func f() {}")}),
       "<selected_code>\nfilepath: src/a.go\n" + F + "func f() {}\n" + F + "</selected_code>\n"},
      {"selected code skips empty and non-text values",
       Extra("selectedCode", {Item("x", ""), Item("y", 42), Item("z", "b")}),
       "<selected_code>\nfilepath: z\n" + F + "b\n" + F + "</selected_code>\n"},
      {"file has no line feed after the value", Extra("file", {Item("a.txt", "body")}),
       "<explicit_added_file>\nfilepath : a.txt\n" + F + "body" + F + "</explicit_added_file>\n"},
      {"file skips images", Extra("file", {Item("p.png", "data", image)}), ""},
      {"opened file carries the relevance note", Extra("currentOpenedFile", {Item("m.go", "x"), Item("i.png", "y", image)}),
       "<auto_added_file>\nfilepath : m.go\n" + F +
           "x\nNote: this file may or may not be relevant to the current conversation. \n" + F + "</auto_added_file>\n"},
      {"git commit has two spaces after the colon", Extra("gitCommit", {Item("abc123", "msg")}),
       "<commit>\n// commit id :  abc123\n" + F + "msg\n" + F + "</commit>\n"},
      {"code changes", Extra("codeChanges", {Item("k", "+x")}), "<code_change>\n" + F + "+x\n" + F + "</code_change>\n"},
      {"dom element", Extra("domElement", {Item("#id", "<div/>")}),
       "<domElement key=\"#id\">\n" + F + "<div/>\n" + F + "</domElement>\n"},
      {"terminal", Extra("terminal", {Item("t", "ls")}), "\n<terminal_selection>\nls\n</terminal_selection>\n\n"},
      {"team docs", Extra("teamDocs", {Item("Guide", "text")}),
       "<teamDocs>\n" + F + "## 【文档名】Guide\n【正文】text\n\n" + F + "</teamDocs>\n"},
      {"team docs without values keep their frame", Extra("teamDocs", {Item("a", ""), Item("b", Json())}),
       "<teamDocs>\n" + F + F + "</teamDocs>\n"},
      {"team docs without items are empty", Extra("teamDocs", {}), ""},
      {"codebase takes only retrieved items", Extra("codebase", {Item("a.go", "A", chunkFlag), Item("b.go", "B")}),
       "<source_code_excerpts>\nHere are some potentially relevant code excerpts.\n\n<file_content path=\"a.go\">\nA\n"
       "</file_content>\n</source_code_excerpts>\n"},
      {"codebase without retrieved items keeps its frame", Extra("codebase", {Item("b.go", "B")}),
       "<source_code_excerpts>\nHere are some potentially relevant code excerpts.\n\n</source_code_excerpts>\n"},
      {"codebase without items is empty", Extra("codebase", {}), ""},
      {"an unknown name is tagged with it", Extra("image", {Item("k", "v")}), "<image>\n//k\n" + F + "v\n```\n</image>\n"},
      {"attachment goes to the default", Extra("attachment", {Item("doc", "d"), Item("skip", Json::array())}),
       "<attachment>\n//doc\n" + F + "d\n```\n</attachment>\n"},
      {"names match case-sensitively", Extra("SelectedCode", {Item("k", "v")}),
       "<SelectedCode>\n//k\n" + F + "v\n```\n</SelectedCode>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildContextFromProviderExtras({c.extra}), c.want);
  }
}

TEST(EnhanceRenderers, FolderShowsCatalogAndNumberedChunks) {
  Json chunks = Json::array({Json{{"Content", "one"}, {"FilePath", "a.go"}, {"StartLine", 1}, {"EndLine", 4}},
                             Json{{"Content", "two"}, {"FilePath", "b.go"}, {"StartLine", 3}, {"EndLine", 0}}});
  auto folder = Extra("folder", {Item("src", Json(), Json{{"key_workspace_tree_struct_list", "src/\n  a.go"},
                                                          {"key_workspace_retrieve_chunks", chunks}}),
                                 Item("empty", "", Json{{"key_workspace_tree_struct_list", ""},
                                                        {"key_workspace_retrieve_chunks", Json::array()}}),
                                 Item("bad", "v", Json{{"key_workspace_retrieve_chunks", "not a list"}})});
  EXPECT_EQ(renderFolderContext(folder),
            "<folder_content path=\"src\">\n<catalog>\nsrc/\n  a.go\n</catalog>\n\n## Retrieval Results\n<retrieval>\n"
            "<chunk1 name=a.go#L1-L4>\none\n</chunk1>\n\n<chunk2 name=b.go>\ntwo\n</chunk2>\n</retrieval>\n\n"
            "</folder_content>\n"
            "<folder_content path=\"empty\">\n<catalog>\n\n</catalog>\n\n</folder_content>\n"
            "<folder_content path=\"bad\">\n</folder_content>\n");
}

TEST(EnhanceContext, FullPromptJoinsProvidersAndAskExtras) {
  struct Case {
    const char* name;
    ProviderExtras extras;
    definition::JsonMap askExtra;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing attached", {}, {}, ""},
      {"an image file alone leaves no block", {Extra("file", {Item("p.png", "x", Json{{"fileType", "image"}})})}, {}, ""},
      {"providers only", {Extra("terminal", {Item("t", "ls")})}, {},
       "\n\n<current_context>\n\n<terminal_selection>\nls\n</terminal_selection>\n\n\n</current_context>"},
      {"ask extras only", {}, {{"code_chunk", Json::array({"int a;", 7})}, {"team_docs", Json::array({"doc one"})}},
       "\n\n\nRelated code from the codebase:\n" + F + "int a;\n" + F + "\nRelated documentation:\ndoc one\n"},
      {"empty lists add nothing", {}, {{"code_chunk", Json::array()}, {"team_docs", "text"}}, ""},
      {"both", {Extra("gitCommit", {Item("c1", "m")})}, {{"team_docs", Json::array({"d", Json::object()})}},
       "\n\n<current_context>\n<commit>\n// commit id :  c1\n" + F + "m\n" + F +
           "</commit>\n\n</current_context>\n\n\nRelated documentation:\nd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    definition::AskParams ask;
    ask.extra = c.askExtra;
    auto got = buildFullPromptForEnhancement(base::Background(), ask, c.extras);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

Msg M(const std::string& role, const std::string& content) {
  Msg m;
  m.Role = role;
  m.Content = content;
  return m;
}

Msg WithCalls(Msg m, std::vector<std::string> names) {
  for (auto& n : names) {
    agent_graph::definition::ToolCall c;
    c.Function.Name = n;
    m.ToolCalls.push_back(c);
  }
  return m;
}

Msg Tool(const std::string& name, const std::string& content) {
  Msg m = M("tool", content);
  m.Name = name;
  return m;
}

std::string Lines(int n, size_t width) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) s += '\n';
    std::string line = "line" + std::to_string(i);
    line.resize(width, '.');
    s += line;
  }
  return s;
}

TEST(EnhanceHistory, TurnsKeepUserLastAssistantAndTools) {
  std::vector<Msg> history = {M("system", "sys"),
                              M("user", "A"),
                              WithCalls(M("assistant", "B"), {"read_file", "grep"}),
                              Tool("read_file", "r1"),
                              Tool("", "r2"),
                              M("assistant", "C"),
                              M("user", "D"),
                              M("assistant", "E")};
  EXPECT_EQ(simplifyConversationHistory(history),
            "<conversation_history>\n"
            "<previous_user_message>\nA\n</previous_user_message>\n\n"
            "<previous_assistant_message>\nC\n</previous_assistant_message>\n\n"
            "<previous_tool_call>\nTool: read_file\nResult: r1\n</previous_tool_call>\n\n"
            "<previous_tool_call>\nResult: r2\n</previous_tool_call>\n\n"
            "<previous_user_message>\nD\n</previous_user_message>\n\n"
            "<previous_assistant_message>\nE\n</previous_assistant_message>\n\n"
            "</conversation_history>\n");
}

TEST(EnhanceHistory, TurnEdges) {
  struct Case {
    const char* name;
    std::vector<Msg> messages;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no messages", {}, ""},
      {"only system messages", {M("system", "s")}, "<conversation_history>\n</conversation_history>\n"},
      {"ends with a system message", {M("user", "q"), M("assistant", "a"), M("system", "s")},
       "<conversation_history>\n<previous_user_message>\nq\n</previous_user_message>\n\n"
       "<previous_assistant_message>\na\n</previous_assistant_message>\n\n</conversation_history>\n"},
      {"begins with an assistant message", {M("assistant", "hi"), M("user", "q")},
       "<conversation_history>\n<previous_assistant_message>\nhi\n</previous_assistant_message>\n\n"
       "<previous_user_message>\nq\n</previous_user_message>\n\n</conversation_history>\n"},
      {"other roles join the turn unseen", {M("user", "q"), M("function", "f")},
       "<conversation_history>\n<previous_user_message>\nq\n</previous_user_message>\n\n</conversation_history>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(simplifyConversationHistory(c.messages), c.want);
  }
}

TEST(EnhanceHistory, ToolResultsOfManyLinesKeepTheirEnds) {
  const std::string twelve = Lines(12, 50);
  const std::string eight = Lines(8, 75);
  const std::string shortMany = Lines(12, 10);
  ASSERT_EQ(twelve.size(), 611u);
  ASSERT_GT(eight.size(), 500u);
  auto lines = [&](const std::string& s, int from, int to) {
    std::string out;
    size_t pos = 0;
    for (int i = 1; i <= to; ++i) {
      size_t nl = s.find('\n', pos);
      std::string line = s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (i >= from) out += (out.empty() ? "" : "\n") + line;
      pos = nl + 1;
    }
    return out;
  };
  EXPECT_EQ(simplifyToolMessage(Tool("t", twelve)),
            "Tool: t\nResult: " + lines(twelve, 1, 5) + "\n... (omitted 2 lines) ...\n" + lines(twelve, 8, 12));
  EXPECT_EQ(simplifyToolMessage(Tool("", eight)), "Result: " + eight);
  EXPECT_EQ(simplifyToolMessage(Tool("", shortMany)), "Result: " + shortMany);
}

TEST(EnhanceHistory, AssistantCutFallsOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string content;
    std::string wantKept;
    bool truncated;
  };
  const std::string ascii(900, 'x');
  // 799 ASCII bytes then a three-byte character straddling byte 800.
  const std::string straddle = std::string(799, 'a') + "\xe4\xb8\xad" + "tail";
  const std::vector<Case> cases = {
      {"ascii cut at 800 bytes", ascii, ascii.substr(0, 800), true},
      {"exactly 800 bytes stays whole", std::string(800, 'y'), std::string(800, 'y'), false},
      {"a character over the limit is dropped whole", straddle, std::string(799, 'a'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.wantKept + (c.truncated ? "\n... (truncated)" : "");
    EXPECT_EQ(simplifyAssistantMessage(M("assistant", c.content)), want);
  }
  EXPECT_EQ(simplifyAssistantMessage(WithCalls(M("assistant", "plan"), {"a", "b"})),
            "plan\n\n[Assistant made tool calls: a, b]");
  EXPECT_EQ(simplifyAssistantMessage(WithCalls(M("assistant", ""), {"only"})), "\n\n[Assistant made tool calls: only]");
}

TEST(EnhanceHistory, UserPartsKeepOnlyTaggedText) {
  Msg m = M("user", "fallback <reminder>x</reminder>");
  auto part = [](const std::string& type, const std::string& text) {
    agent_graph::definition::ChatMessagePart p;
    p.Type = type;
    p.Text = text;
    return p;
  };
  m.MultiContent = {part("text", "hello"), part("text", "<query>fix it</query>"), part("image_url", "<a>")};
  EXPECT_EQ(simplifyUserMessage(m), "<query>fix it</query>\n");
  m.MultiContent = {part("text", "plain"), part("text", "<reminder>only</reminder>")};
  EXPECT_EQ(simplifyUserMessage(m), "fallback");
  m.MultiContent.clear();
  EXPECT_EQ(simplifyUserMessage(m), "fallback");
}

TEST(EnhanceHistory, ExcludedTagsAreRemoved) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"block with attribute across lines", "a<reminder kind=\"x\">b\nc</reminder>d", "ad"},
      {"spaces inside the tags", "a< reminder >b</ reminder >d", "ad"},
      {"self-closing tag", "a<reminder />d", "ad"},
      {"shortest match per block", "1<reminder>x</reminder>2<reminder>y</reminder>3", "123"},
      {"five line feeds become two", "a\n\n\n\n\nb", "a\n\nb"},
      {"blank lines with spaces fold", "a\n \n\t\n b", "a\n\n b"},
      {"outer white space is trimmed", "  \n text \n ", "text"},
      {"other tags stay", "<note>keep</note>", "<note>keep</note>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(removeExcludedXMLTags(c.in), c.want);
  }
}

}  // namespace
}  // namespace kemor::chat::chains
