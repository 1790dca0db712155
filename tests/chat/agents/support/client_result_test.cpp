// The client's picture of tool results: line offsets of semantic hits by tool, wiki de-duplication, grep
// lines, folder listings, read ranges, and results without a picture.
#include "chat/agents/support/client_result.h"

#include <gtest/gtest.h>

#include "chat/agents/tool/agent/agent_response.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/terminal.h"
#include "chat/agents/tool/memory/memory_tools.h"
#include "chat/agents/tool/plan/plan_tools.h"
#include "chat/agents/tool/task/task_tools.h"
#include "chat/agents/tool/file/grep_code_types.h"
#include "chat/agents/tool/file/list_dir.h"
#include "codebase/tool_result.h"

namespace kemor::chat::agents::support {
namespace {

using Json = ::kemor::definition::Json;

std::any SemanticHits() {
  auto s = std::make_shared<codebase::SemanticSearchResult>();
  s->Documents.push_back({"/w/a.go", "a.go", 0, 9, "symbol", "", "", "", ""});
  s->Documents.push_back({"/w/a.go", "a.go", 20, 29, "code", "", "", "", ""});
  s->Documents.push_back({"", "", 0, 0, "wiki", "wiki", "w1", "T", "S"});
  s->Documents.push_back({"", "", 3, 4, "wiki", "wiki", "w1", "T", "S"});
  auto r = std::make_shared<codebase::CodebaseToolResult>();
  r->Type = codebase::kResultTypeSemanticSearch;
  r->Result = s;
  return r;
}

TEST(ConvertResultForClient, SemanticHitsByTool) {
  auto one = ConvertResultForClient(base::Background(), "search_codebase", SemanticHits());
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 3u);  // the second wiki chunk with the same key is dropped
  EXPECT_EQ((*one)[0], Json::parse(R"({"fileName":"a.go","path":"/w/a.go","startLine":1,"endLine":10,"type":"code"})"));
  EXPECT_EQ((*one)[1]["startLine"], 21);
  EXPECT_EQ((*one)[2], Json::parse(R"({"startLine":1,"endLine":1,"type":"wiki","wikiId":"w1","wikiTitle":"T","wikiSubtitle":"S"})"));
  for (const char* tool : {"lsp", "search_symbol"}) {
    auto zero = ConvertResultForClient(base::Background(), tool, SemanticHits());
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ((*zero)[0].value("startLine", -1), -1) << tool;  // 0 is left out
    EXPECT_EQ((*zero)[0]["endLine"], 9) << tool;
  }
}

TEST(ConvertResultForClient, FileResults) {
  auto grep = std::make_shared<tool::file::GrepCodeResponse>();
  tool::file::LineItem l;
  l.Path = "/w/b.go";
  l.FileName = "b.go";
  l.Line = 42;
  grep->Lines.push_back(l);
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "grep_code", std::any(grep)),
            Json::parse(R"([{"fileName":"b.go","path":"/w/b.go","startLine":42,"endLine":42}])"));

  auto dir = std::make_shared<tool::file::ListDirResponse>();
  dir->Files.push_back({"src", "/w/src", 0, true, 3});
  dir->Files.push_back({"a.txt", "/w/a.txt", 12, false, 0});
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "list_dir", std::any(dir)),
            Json::parse(R"([{"fileName":"src","path":"/w/src","fileCount":3,"type":"directory"},)"
                        R"({"fileName":"a.txt","path":"/w/a.txt","fileSize":12,"type":"file"}])"));

  auto read = std::make_shared<tool::codebase::ReadFileResponse>();
  read->Path = "C:\\w\\c.go";
  read->StartLine = 1;
  read->EndLine = 5;
  read->IsEntire = true;
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "read_file", std::any(read)),
            Json::parse(R"([{"fileName":"c.go","path":"C:\\w\\c.go","startLine":1,"endLine":5,"isEntire":true}])"));
}

TEST(ConvertResultForClient, TerminalEditMemoryTaskAndProblemResults) {
  auto terminal = std::make_shared<tool::ide::RunInTerminalResponse>();
  terminal->Command = "ls";
  terminal->TerminalId = "t1";
  terminal->Content = "a.txt";
  terminal->ExitCode = 2;

  auto applied = std::make_shared<tool::apply::EditFileResponse>();
  applied->FilePath = "/w/a.py";
  applied->Language = "python";
  applied->FileStatus = "APPLIED";
  applied->ApplyResult = std::make_shared<definition::DiffApplyResult>();
  applied->ApplyResult->workingSpaceFileId = "f1";
  applied->DiffApplyGenerateFinish = std::make_shared<definition::DiffApplyGenerateFinish>();
  applied->DiffApplyGenerateFinish->diffInfo.add = 3;
  applied->DiffApplyGenerateFinish->lastDiffInfo.del = 1;
  applied->DiffApplyGenerateFinish->mode = "MODIFIED";
  auto failed = std::make_shared<tool::apply::EditFileResponse>();
  failed->FilePath = "/w/b.py";
  failed->ErrorCode = 40400;
  auto told = std::make_shared<tool::apply::EditFileResponse>();
  told->Message = "kept";
  told->MessageCode = "error.code.x";
  told->ErrorCode = 40400;

  auto memory = std::make_shared<tool::memory::CreateMemoryResponse>();
  memory->Memory.ID = "m1";
  memory->Memory.Title = "Style";
  memory->Memory.Category = "rule";
  auto noMemory = std::make_shared<tool::memory::CreateMemoryResponse>();
  auto found = std::make_shared<tool::memory::SearchMemoryResponse>();
  found->Memories.resize(2);
  found->Memories[0].ID = "m1";
  found->Memories[0].Title = "Style";
  found->Memories[1].ID = "m2";

  auto added = std::make_shared<tool::plan::AddTasksResponse>();
  added->Results.push_back({"t1", true, "ok", "added"});
  added->DetailPlan.MarkdownContent = "- [ ] t1";
  auto teamTask = std::make_shared<tool::task::TaskUpdateResponse>();
  teamTask->Task_.ID = "7";
  teamTask->Task_.Subject = "Write";
  teamTask->Task_.Status = "pending";
  auto noTask = std::make_shared<tool::task::TaskCreateResponse>();

  auto problems = std::make_shared<tool::ide::GetProblemsResponse>();
  definition::Problem p;
  p.filePath = "/w/src/a.go";
  p.severity = "error";
  p.message = "undefined: x";
  p.range.start.line = 4;
  p.range.end = {4, 9};
  problems->Problems.push_back(p);

  auto spawned = std::make_shared<tool::agent::AgentToolResponse>();
  spawned->Content = "started";

  struct Case {
    const char* name;
    const char* tool;
    std::any raw;
    std::optional<Json> want;
  };
  const std::vector<Case> cases = {
      {"terminal", "run_in_terminal", terminal, Json::parse(R"([{"terminalId":"t1","content":"a.txt","exitCode":2}])")},
      {"applied edit", "search_replace", applied,
       Json::parse(R"([{"language":"python","path":"/w/a.py","fileId":"f1","fileStatus":"APPLIED",)"
                   R"("diffInfo":{"add":3,"delete":0,"sourceMd5":"","targetMd5":"","addCounts":0,"delCounts":0,"modCounts":0,"addChars":0,"delChars":0},)"
                   R"("lastDiffInfo":{"add":0,"delete":1,"sourceMd5":"","targetMd5":"","addCounts":0,"delCounts":0,"modCounts":0,"addChars":0,"delChars":0},)"
                   R"("message":"","messageCode":"","mode":"MODIFIED"}])")},
      {"memory", "update_memory", memory, Json::parse(R"([{"id":"m1","name":"Style","category":"rule"}])")},
      {"memory without a record", "update_memory", noMemory, Json::array()},
      {"memory search", "search_memory", found, Json::parse(R"([{"id":"m1","title":"Style"},{"id":"m2"}])")},
      {"task list", "add_tasks", added,
       Json::parse(R"([{"results":[{"ID":"t1","Success":true,"Message":"ok","Action":"added"}],)"
                   R"("detailPlan":{"taskTreeJson":"","markdownContent":"- [ ] t1"}}])")},
      {"team task", "TaskUpdate", teamTask,
       Json::parse(R"({"taskList":[{"id":"7","subject":"Write","status":"pending","owner":"","blockedBy":[]}]})")},
      {"team task without a task", "TaskCreate", noTask, std::nullopt},
      {"problems", "get_problems", problems,
       Json::parse(R"([{"fileName":"a.go","path":"/w/src/a.go","severity":"error","message":"undefined: x",)"
                   R"("range":{"start":{"line":4,"character":0},"end":{"line":4,"character":9}}}])")},
      {"sub-agent", "Agent", spawned, Json::parse(R"([{"type":"text","text":"started"}])")},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertResultForClient(base::Background(), c.tool, c.raw), c.want) << c.name;

  // An edit failure without a message reads its code; a message of its own is kept.
  auto f = ConvertResultForClient(base::Background(), "create_file", std::any(failed));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ((*f)[0].value("messageCode", ""), "error.code.40400");
  EXPECT_FALSE((*f)[0].value("message", "").empty());
  EXPECT_EQ((*f)[0].value("fileStatus", "-"), "-");  // an empty status is left out
  auto t = ConvertResultForClient(base::Background(), "create_file", std::any(told));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ((*t)[0].value("message", ""), "kept");
  EXPECT_EQ((*t)[0].value("messageCode", ""), "error.code.x");
}

TEST(ConvertResultForClient, NothingWithoutAPicture) {
  EXPECT_FALSE(ConvertResultForClient(base::Background(), "x", std::any()).has_value());
  EXPECT_FALSE(ConvertResultForClient(base::Background(), "x", std::any(std::make_shared<int>(3))).has_value());
  auto other = std::make_shared<codebase::CodebaseToolResult>();
  other->Type = "graph";
  EXPECT_EQ(*ConvertResultForClient(base::Background(), "lsp", std::any(other)), Json::parse(R"({"type":"graph"})"));
}

}  // namespace
}  // namespace kemor::chat::agents::support
