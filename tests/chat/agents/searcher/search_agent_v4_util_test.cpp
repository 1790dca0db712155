// The search sub-agent's range parsing and merging, the numbered excerpts its finish step reads from disk
// (only inside the workspace), and the filter that hides its JSON answer from the client while it streams.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent-graph/memory/memory.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/searcher/search_agent_v4_util.h"
#include "chat/agents/searcher/search_context.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "support/test_util.h"

namespace kemor::chat::agents::searcher {
namespace {

namespace pc = ::kemor::chat::agents::prebuild::common;
namespace kitdef = ::kemor::agent_graph::definition;

std::string Lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line" + std::to_string(i) + "\n";
  return out;
}

std::string Numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("{:6}→line{}\n", i, i);
  return out;
}

TEST(SearchRanges, ParseRange) {
  struct Case {
    std::string text;
    bool ok;
    FileRange want;
    std::string err;
  } cases[] = {
      {"L5", true, {5, 5}, ""},
      {" L1-L5 ", true, {1, 5}, ""},
      {"L30-L10", true, {10, 30}, ""},
      {"L0-L9", true, {0, 9}, ""},
      {"L10-20", false, {}, "failed to parse start line"},
      {"10-20", false, {}, "invalid range string"},
      {"L1-L2-L3", false, {}, "invalid range string"},
      {"Lx-L3", false, {}, "failed to parse start line"},
      {"L3-Ly", false, {}, "failed to parse end line"},
      {"", false, {}, "invalid range string"},
  };
  for (const auto& c : cases) {
    auto r = parseRange(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      EXPECT_EQ(r.error().String(), c.err) << c.text;
    }
  }
}

TEST(SearchRanges, MergeRange) {
  using V = std::vector<FileRange>;
  struct Case {
    V in, want;
  } cases[] = {
      {{}, {}},
      {{{7, 9}}, {{7, 9}}},
      {{{1, 5}, {8, 12}, {16, 20}}, {{1, 12}, {16, 20}}},
      {{{16, 20}, {1, 5}}, {{1, 5}, {16, 20}}},
      {{{10, 20}, {23, 30}}, {{10, 30}}},   // a gap of two lines merges
      {{{10, 20}, {24, 30}}, {{10, 20}, {24, 30}}},
      {{{1, 50}, {5, 10}, {3, 4}}, {{1, 50}}},  // contained ranges keep the larger end
      {{{5, 6}, {5, 40}, {5, 7}}, {{5, 40}}},   // equal starts merge in any order
  };
  for (const auto& c : cases) EXPECT_EQ(mergeRange(c.in), c.want);
}

TEST(SearchRanges, ParseFileContentByFileRange) {
  const std::string file = Lines(1, 10);  // ends with a line break: 11 lines
  EXPECT_EQ(parseFileContentByFileRange(file, {2, 3}), Numbered(2, 3));
  EXPECT_EQ(parseFileContentByFileRange(file, {0, 9}), Numbered(1, 9));
  EXPECT_EQ(parseFileContentByFileRange(file, {9, 50}), Numbered(9, 10) + "    11→\n");
  EXPECT_EQ(parseFileContentByFileRange(file, {40, 50}), "");
}

TEST(SearchRanges, ExtractTags) {
  EXPECT_EQ(extractDocumentationContent("x <documentation>\n  doc text \n</documentation> y"), "doc text");
  EXPECT_EQ(extractDocumentationContent("none"), "");
  auto ok = extractSearchResultsV4("<search_results>\n{\"retained\":{\"a\":[\"L1\"]}}\n</search_results>");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Retained.at("a"), std::vector<std::string>{"L1"});
  EXPECT_EQ(extractSearchResultsV4("no tags").error().String(), "search_results tags not found in content");
  auto bad = extractSearchResultsV4("<search_results>{not json</search_results>");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().String().starts_with("failed to parse search results JSON: ")) << bad.error().String();
}

std::shared_ptr<pc::SimpleAgentState> StateWithAnswer(const std::string& answer) {
  auto state = std::make_shared<pc::SimpleAgentState>();
  state->ShortTermMemory = std::make_shared<::kemor::agent_graph::memory::BaseShortTermMemory>(nullptr);
  auto m = std::make_shared<kitdef::Message>();
  m->Role = "assistant";
  m->Content = answer;
  state->ShortTermMemory->AddMessage(m);
  return state;
}

class FinalResults : public ::testing::Test {
 protected:
  FinalResults() : dir_("srch") {
    proj_ = (dir_.Path() / "proj").string();
    dir_.Write("proj/a.txt", Lines(1, 20));
    dir_.Write("secret.txt", Lines(1, 3));
    std::filesystem::create_symlink(dir_.File("secret.txt"), proj_ + "/link.txt");
    ctx_ = definition::WithWorkspace(base::Background(), definition::NewWorkspaceInfo(proj_));
  }
  ::kemor::testing::TempDir dir_;
  std::string proj_;
  base::Context ctx_;
};

TEST_F(FinalResults, RetainedRangesBecomeNumberedBlocks) {
  auto state = StateWithAnswer(
      "<documentation>\nThe analysis.\n</documentation>\n"
      "<search_results>{\"retained\":{\"a.txt\":[\"L1-L5\",\"L8-L12\",\"bad\"]}}</search_results>");
  auto out = BuildFinalResultsV4(ctx_, state);
  ASSERT_TRUE(out);
  const std::string want = "The analysis.\n\nAfter analyzing the codebase, the subagent believes that the following "
                           "snippets are relevant to the user query:\n<file_content id=\"" +
                           proj_ + "/a.txt\" startLine=\"1\" endLine=\"12\">\n" + Numbered(1, 12) +
                           "</file_content>\n\n";
  EXPECT_EQ(state->RuntimeMeta->Summary, want);
  EXPECT_EQ(state->ShortTermMemory->Messages().back()->Content, "");
}

TEST_F(FinalResults, FilesOutsideTheWorkspaceAreNotRead) {
  auto state = StateWithAnswer("<search_results>{\"retained\":{\"../secret.txt\":[\"L1-L3\"],\"" + dir_.File("secret.txt") +
                               "\":[\"L1\"],\"link.txt\":[\"L1\"]}}</search_results>");
  ASSERT_TRUE(BuildFinalResultsV4(ctx_, state));
  EXPECT_EQ(state->RuntimeMeta->Summary,
            "After analyzing the codebase, the subagent believes that the following snippets are relevant to the user "
            "query:\n\n");
}

TEST_F(FinalResults, AMissingFileGivesAnEmptyBlock) {
  auto state = StateWithAnswer("<search_results>{\"retained\":{\"missing.txt\":[\"L1-L2\"]}}</search_results>");
  ASSERT_TRUE(BuildFinalResultsV4(ctx_, state));
  EXPECT_NE(state->RuntimeMeta->Summary.find("<file_content id=\"" + proj_ + "/missing.txt\" startLine=\"1\" endLine=\"2\">\n\n</file_content>"),
            std::string::npos)
      << state->RuntimeMeta->Summary;
}

TEST_F(FinalResults, AnswerWithoutResultsIsLeftAlone) {
  auto state = StateWithAnswer("just prose");
  ASSERT_TRUE(BuildFinalResultsV4(ctx_, state));
  EXPECT_EQ(state->RuntimeMeta, nullptr);
  EXPECT_EQ(state->ShortTermMemory->Messages().back()->Content, "just prose");
}

TEST_F(FinalResults, WithoutWorkspaceOnlyTheTextRemains) {
  auto state = StateWithAnswer("<search_results>{\"retained\":{\"a.txt\":[\"L1\"]}}</search_results>");
  ASSERT_TRUE(BuildFinalResultsV4(base::Background(), state));
  EXPECT_EQ(state->RuntimeMeta->Summary,
            "After analyzing the codebase, the subagent believes that the following snippets are relevant to the user "
            "query:\n\n");
  EXPECT_EQ(extractContentFromFileStructuredTagsV4(base::Background(), {}).error().String(),
            "workspace info not found in context");
}

std::string Stream(const std::vector<std::string>& chunks) {
  auto filter = BuildSearchAgentContentFilterV4(base::Background(), definition::AskParams{});
  std::string shown;
  for (const auto& c : chunks) shown += filter->Filter(base::Background(), c);
  return shown + filter->Flush();
}

TEST(SearchContentFilter, HidesResultsAndDocumentationTags) {
  struct Case {
    std::vector<std::string> chunks;
    std::string shown;
  } cases[] = {
      {{"<documentation>Doc</documentation>\n<search_results>{\"retained\":{}}</search_results>after"},
       "Doc\nafter"},
      {{"text <search_res", "ults>{\"retained\":{\"a.txt\":[\"L1\"]}}</search_", "results> tail"}, "text  tail"},
      {{"<docu", "mentation>Do", "c</documen", "tation>"}, "Doc"},
      {{"a < b"}, "a < b"},
      {{"end <sea"}, "end <sea"},
      {{"<search_results>{\"open\""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Stream(c.chunks), c.shown) << c.chunks.front();
}

TEST(SearchTaskPrompt, FillsTaskAndRequirements) {
  const std::string p = BuildSearcherUserPromptV4({"the question", "Find auth", "Look for {{.taskDesc}} login", "ctx"});
  EXPECT_TRUE(p.starts_with("\n<current_search_task>\n## Task Description\nFind auth\n")) << p;
  EXPECT_NE(p.find("## Specific Requirements\nLook for {{.taskDesc}} login\n"), std::string::npos)
      << "a value is not rendered again";
  EXPECT_NE(p.find("<task_output>"), std::string::npos);
  EXPECT_EQ(renderTemplate("{{.a}}-{{.a}}", nullptr), "{{.a}}-{{.a}}");
  const std::map<std::string, std::string> params = {{"a", "x"}};
  EXPECT_EQ(renderTemplate("{{.a}}-{{.a}}-{{.b}}", &params), "x-x-{{.b}}");
}

TEST(SearchSystemPrompt, CountsRangesFromLineOne) {
  const std::string p(systemPromptV4);
  EXPECT_NE(p.find("L1 = first line"), std::string::npos);
  EXPECT_EQ(p.find("L0"), std::string::npos);
  EXPECT_NE(p.find("<search_results>"), std::string::npos);
  EXPECT_NE(p.find("\"retained\""), std::string::npos);
}

TEST(SearchTools, NeedAWorkspace) {
  auto r = InitV4Tools(base::Background(), "s", "r", definition::AskParams{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "workspace info not found in context");
}

}  // namespace
}  // namespace kemor::chat::agents::searcher

namespace kemor::chat::agents::searcher {
namespace {

definition::ChatMessage Stored(const std::string& role, const nlohmann::json& body) {
  definition::ChatMessage m;
  m.role = role;
  m.content = body.is_string() ? body.get<std::string>() : body.dump();
  return m;
}

TEST(SearchInitialContext, FirstLineOfSuccessfulReads) {
  const nlohmann::json ok = {{"extra", {{"toolCallResult", {{"Status", "FINISHED"}}}}}};
  auto tool = [&](const std::string& name, nlohmann::json content, const char* status = "FINISHED") {
    nlohmann::json b = {{"name", name}, {"extra", {{"toolCallResult", {{"Status", status}}}}}};
    if (content.is_array()) {
      b["contents"] = content;
    } else {
      b["content"] = content;
    }
    return Stored("tool", b);
  };
  std::vector<definition::ChatMessage> messages = {
      Stored("system", ok),
      Stored("user", {{"content", "question"}}),
      tool("read_file", "/p/a.go lines 1-2\npackage a"),
      tool("read_file", "/p/failed.go\nx", "ERROR"),
      tool("grep_code", "/p/grep\nhit"),
      tool("read_file", nlohmann::json{{"content", "/p/inner.go\nbody"}}.dump()),
      tool("read_file", nlohmann::json::array({{{"text", "/p/parts"}}, {{"text", ".go\nrest"}}})),
      tool("read_file", "\nstarts with a break"),
      Stored("tool", std::string("not json")),
      Stored("tool", {{"name", "read_file"}, {"content", "/p/no-status.go"}}),
  };
  EXPECT_EQ(initialContextFromMessages(messages),
            "/p/a.go lines 1-2\n/p/inner.go\n/p/parts.go\n\nstarts with a break");
}

}  // namespace
}  // namespace kemor::chat::agents::searcher
