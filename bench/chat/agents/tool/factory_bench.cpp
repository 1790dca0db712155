// The tool factory and evaluation capture, each beside its floor in the same program:
// - InitFromStandardContext plus a coding agent's set of ten tool types, per build, beside the same ten
//   tools made by calling their constructors directly;
// - one grep_code call (the real `rg`, a small workspace) with evaluation capture off and on, beside the
//   capture calls alone with the switch off and on and the same loop without them.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "chat/agents/tool/apply/create_file.h"
#include "chat/agents/tool/apply/delete_file.h"
#include "chat/agents/tool/apply/edit_file.h"
#include "chat/agents/tool/apply/search_replace.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/common/capture.h"
#include "chat/agents/tool/factory/factory.h"
#include "chat/agents/tool/file/eval_capture.h"
#include "chat/agents/tool/file/grep_code_v2.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/search_file.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/terminal.h"
#include "context-search-engine/pkg/eval_metrics/eval_mode.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/records.h"

namespace kemor::chat::agents::tool::factory_bench {

namespace fs = std::filesystem;
namespace kit = ::kemor::agent_graph::tool;
namespace rpc = ::kemor::core::transport::handler::rpc;
namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;
using namespace ::kemor::chat::agents::tool;  // NOLINT: the tool packages by their short names

// 50 source files of 40 lines; each holds the pattern once.
const std::string& SmallWorkspace() {
  static const std::string root = [] {
    fs::path p = fs::temp_directory_path() / "kemor-factory-bench";
    fs::create_directories(p / "src");
    for (int i = 0; i < 50; ++i) {
      std::ofstream out(p / "src" / ("f" + std::to_string(i) + ".c"));
      for (int l = 0; l < 40; ++l) out << (l == 20 ? "int NeedleWord = 1;\n" : "int other_line = 0;\n");
    }
    return fs::canonical(p).string();
  }();
  return root;
}

base::Context TurnCtx() {
  const std::string& root = SmallWorkspace();
  definition::WorkspaceInfo info;
  info.WorkspaceFolders.push_back({"file://" + root, "ws"});
  auto index = std::make_shared<rpc::standin::ProjectFileIndex>(info);
  return base::WithValue(base::WithValue(base::Background(), rpc::kFileIndexerKey, index), definition::kContextKeyWorkspace,
                         info);
}

void BM_Factory_StandardContextAndTenTools(benchmark::State& state) {
  const base::Context ctx = TurnCtx();
  for (auto _ : state) {
    auto b = factory::InitFromStandardContext(ctx, "s", "r", nullptr);
    b->AddToolWithConfig("grep_code", factory::ToolOptMaxResultCount(25))
        .AddToolWithConfig("read_file", factory::ToolOptMaxLineCount(1000))
        .AddToolWithConfig("search_file", factory::ToolOptMaxResultCount(25))
        .AddTool("list_dir")
        .AddTool("search_replace")
        .AddTool("edit_file")
        .AddTool("create_file")
        .AddTool("delete_file")
        .AddTool("run_in_terminal")
        .AddTool("get_problems");
    auto tools = b->Build();
    if (tools.size() != 10) state.SkipWithError("tool set incomplete");
    benchmark::DoNotOptimize(tools);
  }
}

// Floor: the same ten tools from their constructors, with the settings the factory gives them.
void BM_Constructors_TenTools(benchmark::State& state) {
  const std::string& root = SmallWorkspace();
  const std::string desc = "One sentence explain why this tool is being used, and how it contributes to the goal.";
  for (auto _ : state) {
    std::vector<std::shared_ptr<kit::BaseTool>> tools;
    tools.push_back(*file::NewGrepCodeToolV2({root, 25, desc, 0, nullptr}));
    codebase::ReadFileConfig rc;
    rc.WorkspacePath = root;
    rc.MaxLineCount = 1000;
    tools.push_back(*codebase::NewReadFileToolFormIde(rc));
    tools.push_back(*file::NewSearchFileToolV2({root, 25, desc, 0}));
    tools.push_back(*file::NewListDirTool({root, {}}));
    tools.push_back(*apply::NewSearchReplaceTool({"s", "r", desc, false, {}, ""}));
    tools.push_back(*apply::NewEditFileTool({"s", "r", desc, {}}));
    tools.push_back(*apply::NewCreateFileTool({"s", "r", desc, {}}));
    tools.push_back(*apply::NewDeleteFileTool({"s", "r", desc}));
    ide::RunInTerminalConfig tc;
    tc.WorkspacePath = root;
    tc.Timeout = 1800;
    tools.push_back(*ide::NewRunInTerminalTool(tc));
    tools.push_back(*ide::NewGetProblemsTool({"s", "r", 300, desc}));
    benchmark::DoNotOptimize(tools);
  }
}

void GrepCall(benchmark::State& state, bool evalMode) {
  const bool was = eval::IsEvalMode();
  eval::SetEvalModeForTest(true);
  file::RegisterEvalFunc();
  eval::SetEvalModeForTest(evalMode);
  const base::Context ctx = TurnCtx();
  auto b = factory::InitFromStandardContext(ctx, "s", "r", nullptr);
  auto tool = std::dynamic_pointer_cast<kit::InvokableTool>(b->AddTool("grep_code").Build().at(0));
  const std::string args = nlohmann::json{{"regex", "NeedleWord"}}.dump();
  for (auto _ : state) {
    auto input = std::make_shared<kit::ToolInput>();
    input->Arguments = args;
    input->Extra["tool_call_id"] = std::string("bench-call");
    auto r = tool->Invoke(ctx, input);
    if (!r.ok()) state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output);
  }
  eval::SetEvalModeForTest(was);
}
void BM_GrepCode_CaptureOff(benchmark::State& s) { GrepCall(s, false); }
void BM_GrepCode_CaptureOn(benchmark::State& s) { GrepCall(s, true); }

// The capture calls of one grep_code step alone, over a response of 25 lines.
void CaptureOnly(benchmark::State& state, bool evalMode) {
  const bool was = eval::IsEvalMode();
  eval::SetEvalModeForTest(true);
  file::RegisterEvalFunc();
  eval::SetEvalModeForTest(evalMode);
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "grep_code";
  auto req = std::make_shared<file::GrepCodeRequestV2>();
  req->Regex = "NeedleWord";
  auto resp = std::make_shared<file::GrepCodeResponse>();
  for (int i = 0; i < 25; ++i) resp->Lines.push_back({"/w/src/f.c", "f.c", 21, "int NeedleWord = 1;", 21, 21, "", false});
  auto out = std::make_shared<kit::ToolOutput>();
  out->Content = std::string(2000, 'x');
  out->RawData = resp;
  for (auto _ : state) {
    auto input = std::make_shared<kit::ToolInput>();
    input->Extra["tool_call_id"] = std::string("bench-capture");
    common::CaptureToolInput(info, std::any(req), input);
    common::CaptureToolOutput(info, input, out);
    benchmark::DoNotOptimize(input);
  }
  eval::SetEvalModeForTest(was);
}
void BM_CaptureOnly_Off(benchmark::State& s) { CaptureOnly(s, false); }
// Floor of the two above: the loop's own input, no capture call.
void BM_CaptureOnly_Floor(benchmark::State& state) {
  for (auto _ : state) {
    auto input = std::make_shared<kit::ToolInput>();
    input->Extra["tool_call_id"] = std::string("bench-capture");
    benchmark::DoNotOptimize(input);
  }
}
void BM_CaptureOnly_On(benchmark::State& s) { CaptureOnly(s, true); }

BENCHMARK(BM_Factory_StandardContextAndTenTools)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Constructors_TenTools)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrepCode_CaptureOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepCode_CaptureOn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureOnly_Floor)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CaptureOnly_Off)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CaptureOnly_On)->Unit(benchmark::kNanosecond);

}  // namespace kemor::chat::agents::tool::factory_bench
