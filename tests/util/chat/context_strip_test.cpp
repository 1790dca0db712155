#include "util/chat/context_strip.h"

#include <gtest/gtest.h>

namespace kemor::util::chat {
namespace {

std::string SelectedBlock(size_t total) {
  std::string open = "<selected_codes>", close = "</selected_codes>";
  return open + std::string(total - open.size() - close.size(), 'x') + close;
}

TEST(RemoveContextContent, Table) {
  const std::string notice =
      "The user has made the following changes to the file src/a.go:\n```\n- old\n+ new\n```\n"
      "Please ensure the changes are not ignored in subsequent file edits\n";
  struct C {
    std::string in, want;
  };
  for (const C& c : {
           C{"one <file>path\ncontent</file> two", "one  two"},
           C{"  <file_content path=\"x\">a\nb</file_content>q<file_content>c</file_content>  ", "q"},
           C{"<file>a</file>keep</file>", "keep</file>"},
           C{"ask\n" + notice + "more", "ask\nThe user has made some changes to the file src/a.go\nmore"},
           C{"a<source_code_excerpts>x</source_code_excerpts>b<teamDocs>d</teamDocs>c", "abc"},
           C{"<git_commits>1</git_commits><code_change>2</code_change><rule_content>3</rule_content>q", "q"},
           C{"<user_memories>m</user_memories> q <project_instructions>p</project_instructions>", "q"},
           C{"<project_instructions>only</project_instructions>", ""},
           C{"<file>unclosed", "<file>unclosed"},
       }) {
    EXPECT_EQ(RemoveContextContent(c.in), c.want) << c.in;
  }
}

TEST(RemoveSelectedCodeContent, FirstBlockDecides) {
  std::string small = SelectedBlock(9999), big = SelectedBlock(10000);
  ASSERT_EQ(small.size(), 9999u);
  std::string keep = " a " + small + " b " + big + " ";
  EXPECT_EQ(RemoveSelectedCodeContent(keep), keep);  // untouched, not even trimmed
  EXPECT_EQ(RemoveSelectedCodeContent(" a " + big + " b " + small), "a  b");
  EXPECT_EQ(RemoveSelectedCodeContent("  none  "), "none");
}

TEST(ProcessOneTurnAssemblyMessages, StripsUserMessagesOnly) {
  std::vector<Message> msgs(4);
  msgs[0].Role = "user";
  msgs[0].Content = "fix <file>f</file> now";
  msgs[1].Role = "user";
  msgs[1].Content = "unchanged because parts exist <file>f</file>";
  auto img = std::make_shared<agent_graph::definition::ChatMessageImageURL>();
  img->URL = "data:x";
  msgs[1].MultiContent = {{"text", " q <rule_content>r</rule_content>", nullptr},
                          {"image_url", "", img},
                          {"text", "<project_instructions>p</project_instructions>", nullptr}};
  msgs[2].Role = "assistant";
  msgs[2].Content = "<file>kept</file>";
  msgs[3].Role = "tool";
  msgs[3].Content = "<file>kept</file>";
  auto& out = ProcessOneTurnAssemblyMessages(msgs);
  EXPECT_EQ(&out, &msgs);
  EXPECT_EQ(msgs[0].Content, "fix  now");
  EXPECT_EQ(msgs[1].Content, "unchanged because parts exist <file>f</file>");
  ASSERT_EQ(msgs[1].MultiContent.size(), 1u);
  EXPECT_EQ(msgs[1].MultiContent[0].Text, "q");
  EXPECT_EQ(msgs[2].Content, "<file>kept</file>");
  EXPECT_EQ(msgs[3].Content, "<file>kept</file>");
}

TEST(SerializeMessages, CompactForm) {
  EXPECT_EQ(SerializeMessages({}).value(), "[]");
  std::vector<Message> msgs(2);
  msgs[0].Role = "user";
  msgs[0].Content = "ignored when parts exist";
  auto img = std::make_shared<agent_graph::definition::ChatMessageImageURL>();
  img->URL = "u";
  msgs[0].MultiContent = {{"text", "a<b>&c\xE2\x80\xA8", nullptr}, {"image_url", "", img}};
  msgs[1].Role = "assistant";
  msgs[1].Content = "ok";
  msgs[1].ReasoningContent = "why";
  agent_graph::definition::ToolCall tc;
  tc.Index = 3;
  tc.ID = "c1";
  tc.Type = "function";
  tc.Function = {"read", R"({"p":1})"};
  tc.Extra = {{"k", "v"}};
  tc.CallID = "x";
  msgs[1].ToolCalls = {tc};
  EXPECT_EQ(SerializeMessages(msgs).value(),
            R"([{"role":"user","content":"","contents":[{"type":"text","text":"a\u003cb\u003e\u0026c\u2028"}]},)"
            R"({"role":"assistant","content":"ok","tool_calls":[{"id":"c1","type":"function","function":{"name":"read","arguments":"{\"p\":1}"}}],"reasoning_content":"why"}])");
  msgs[1].Content = "\xFF";
  auto bad = SerializeMessages(msgs);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().String().rfind("error marshaling simple messages: ", 0), 0u);
}

}  // namespace
}  // namespace kemor::util::chat
