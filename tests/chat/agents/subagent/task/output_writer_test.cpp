// The sub-agent output file: the running form and its action lines, the counter, the result form, what a
// tool call shows of its arguments, and ids that do not name one file.
#include "chat/agents/subagent/task/output_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_util.h"

namespace kemor::chat::agents::subagent::task {
namespace {



std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OutputWriterFormat, ToolDisplayNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"read_file", "ReadFile"}, {"search_codebase", "SearchCodebase"}, {"todo_write", "TodoWrite"},
      {"Agent", "Agent"},        {"__a__b_", "AB"},                     {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toPascalCase(in), want) << in;
}

TEST(OutputWriterFormat, ShownArguments) {
  const std::string a120(120, 'a');
  // 119 bytes and a two-byte character: 121 bytes, cut before the character.
  const std::string split = std::string(119, 'b') + "\xc3\xa9";
  struct Case {
    const char* name;
    std::string tool, args, want;
  };
  const Case cases[] = {
      {"file path first", "read_file", R"({"file_path":"a.go","path":"b.go"})", "a.go"},
      {"empty file path gives path", "edit_file", R"({"file_path":"","path":"b.go"})", "b.go"},
      {"path list", "get_problems", R"({"file_paths":["x","y",3]})", "x, y"},
      {"list_dir without path", "list_dir", "{}", ""},
      {"grep regex", "grep_code", R"({"regex":"fo+"})", "fo+"},
      {"query", "search_memory", R"({"query":"q1"})", "q1"},
      {"url", "fetch_content", R"({"url":"https://x"})", "https://x"},
      {"command of 120 bytes", "run_in_terminal", R"({"command":")" + a120 + R"("})", a120},
      {"command of 121 bytes", "get_terminal_output", R"({"command":")" + a120 + R"(z"})", a120 + "..."},
      {"cut ends on a character", "run_in_terminal", R"({"command":")" + split + R"("})", std::string(119, 'b') + "..."},
      {"todo_write unparsed", "todo_write", R"({"todos":[)", R"({"todos":[)"},
      {"unknown tool", "Agent", R"({"prompt":"p"})", ""},
      {"arguments do not parse", "read_file", R"({"file_path":"a.go"...)", ""},
      {"not a string", "grep_code", R"({"regex":5})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filterToolArgs(c.tool, c.args), c.want) << c.name;
}

class OutputWriterFile : public ::testing::Test {
 protected:
  kemor::testing::TempDir dir_{"koutput"};
  ::kemor::chat::experts::TeamStorage storage_{dir_.Path().string()};
};

TEST_F(OutputWriterFile, RunningActionsThenResult) {
  AgentOutputWriter w(storage_, "sub-1");
  EXPECT_EQ(w.GetOutputPath(), (dir_.Path() / "agents" / "sub-1.output").string());
  w.ClearOutput();
  EXPECT_EQ(FileText(w.GetOutputPath()), "");
  w.InitRunningOutput();
  EXPECT_EQ(FileText(w.GetOutputPath()), "--- STATUS ---\nin_progress tools_used=0\n\n--- ACTIONS ---\n");
  w.WriteToolCall("list_dir", "{}");
  w.WriteToolCall("run_in_terminal", R"({"command":"make test"})");
  EXPECT_EQ(FileText(w.GetOutputPath()),
            "--- STATUS ---\nin_progress tools_used=2\n\n--- ACTIONS ---\n[Tool: ListDir] \n[Tool: RunInTerminal] make test\n");
  w.WriteResult("the answer");
  EXPECT_EQ(FileText(w.GetOutputPath()), "--- RESULT ---\nthe answer\n");
  // A result has no status marker: the next call starts a fresh running form, dropping the result.
  w.WriteToolCall("read_file", R"({"file_path":"a.go"})");
  EXPECT_EQ(FileText(w.GetOutputPath()),
            "--- STATUS ---\nin_progress tools_used=1\n\n--- ACTIONS ---\n[Tool: ReadFile] a.go\n");
  w.WriteError("boom");
  EXPECT_EQ(FileText(w.GetOutputPath()), "--- RESULT ---\nboom\n");
}

TEST_F(OutputWriterFile, FirstCallOnAMissingFileAndAStaleCount) {
  AgentOutputWriter w(storage_, "sub-2");
  w.WriteToolCall("grep_code", R"({"regex":"x"})");
  EXPECT_EQ(FileText(w.GetOutputPath()), "--- STATUS ---\nin_progress tools_used=1\n\n--- ACTIONS ---\n[Tool: GrepCode] x\n");
  // The counter lives in memory: a file with another number and an action without its line break is
  // rewritten with the writer's count.
  ASSERT_TRUE(storage_.WriteAgentOutput(
      "sub-2", "note\n--- STATUS ---\nin_progress tools_used=9\n--- ACTIONS ---\n[Tool: GrepCode] x"));
  w.WriteToolCall("search_file", R"({"query":"y"})");
  EXPECT_EQ(FileText(w.GetOutputPath()),
            "note\n--- STATUS ---\nin_progress tools_used=2\n--- ACTIONS ---\n[Tool: GrepCode] x\n[Tool: SearchFile] y\n");
}

TEST_F(OutputWriterFile, AgentIdsThatAreNotOneFileNameWriteNothing) {
  for (const std::string id : {"../escape", "a/b", "a\\b", ".."}) {
    AgentOutputWriter w(storage_, id);
    w.InitRunningOutput();
    w.WriteToolCall("list_dir", "{}");
    w.WriteResult("r");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "escape.output"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "agents" / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "agents" / "...output"));
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
