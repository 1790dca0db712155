// The coding agent's context for one turn beside its floor in the same program:
// - InitAgentContext for mode "agent" in the editor build (and mode "experts", which also writes the team
//   record under its file lock);
// - floor: the standard tool builder of the factory making the same tool types.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chat/agents/coder/agent_context.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/tool/factory/factory.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/records.h"
#include "global/global.h"
#include "remoting/clients.h"

namespace kemor::chat::agents::coder::agent_context_bench {

namespace fs = std::filesystem;
namespace rpc = ::kemor::core::transport::handler::rpc;
namespace factory = ::kemor::chat::agents::tool::factory;

// A small workspace, a home of its own for the experts folders, the editor build and the remote clients.
const std::string& Setup() {
  static const std::string root = [] {
    fs::path base = fs::temp_directory_path() / ("kemor-agentctx-bench-" + std::to_string(::getpid()));
    fs::create_directories(base / "ws" / "src");
    fs::create_directories(base / "home");
    std::ofstream(base / "ws" / "src" / "main.c") << "int main(void) { return 0; }\n";
    ::setenv("HOME", (base / "home").c_str(), 1);
    global::BuildFormType = "ide";
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
    const std::string ws = fs::canonical(base / "ws").string();
    global::SetIndexerFlag(ws, true);
    return ws;
  }();
  return root;
}

base::Context TurnCtx() {
  const std::string& root = Setup();
  definition::WorkspaceInfo info;
  info.WorkspaceFolders.push_back({"file://" + root, "ws"});
  auto index = std::make_shared<rpc::standin::ProjectFileIndex>(info);
  return base::WithValue(base::WithValue(base::Background(), rpc::kFileIndexerKey, index), definition::kContextKeyWorkspace,
                         info);
}

void InitFor(benchmark::State& state, const std::string& mode) {
  const base::Context ctx = TurnCtx();
  size_t count = 0;
  for (auto _ : state) {
    auto out = InitAgentContext(ctx, "", "bench-session", "bench-request", mode, "/bin/bash", nullptr);
    if (!out) {
      state.SkipWithError(out.error().String().c_str());
      break;
    }
    const auto* ac = out->Value(common::CtxKeyCoderAgentContext);
    count = ac != nullptr && *ac ? (*ac)->Tools.size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["tools"] = static_cast<double>(count);
}
void BM_InitAgentContext_Agent(benchmark::State& s) { InitFor(s, "agent"); }
void BM_InitAgentContext_Experts(benchmark::State& s) { InitFor(s, "experts"); }

// Floor: the factory's standard builder making the tool types of the agent's list that it knows.
void BM_Factory_SameToolTypes(benchmark::State& state) {
  const base::Context ctx = TurnCtx();
  size_t count = 0;
  for (auto _ : state) {
    auto b = factory::InitFromStandardContext(ctx, "bench-session", "bench-request", nullptr);
    for (const char* type : {"search_codebase", "list_dir", "search_file", "grep_code", "read_file", "search_replace",
                             "create_file", "delete_file", "run_in_terminal", "get_terminal_output", "get_problems",
                             "create_memory", "fetch_content", "search_web", "fetch_rule", "lsp", "add_tasks",
                             "update_tasks", "search_memory", "skill", "edit_file", "ask_user"}) {
      b->AddTool(type);
    }
    auto tools = b->Build();
    count = tools.size();
    benchmark::DoNotOptimize(tools);
  }
  state.counters["tools"] = static_cast<double>(count);
}

BENCHMARK(BM_InitAgentContext_Agent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitAgentContext_Experts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Factory_SameToolTypes)->Unit(benchmark::kMicrosecond);

}  // namespace kemor::chat::agents::coder::agent_context_bench
