// Loading a project's 50 custom sub-agent files (list the folder, read and parse every front matter) beside
// its floor: reading the same 50 files whole.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chat/agents/subagent/task/custom_agent_loader.h"
#include "support/test_util.h"

namespace kemor::chat::agents::subagent::task {
namespace {

constexpr int kAgentFiles = 50;

struct AgentFolder {
  AgentFolder() {
    for (int i = 0; i < kAgentFiles; ++i) {
      std::string text = "---\nname: agent-" + std::to_string(i) +
                         "\ndescription: Reviews one part of the code base and reports what it finds\n"
                         "tools: Read, Grep, Bash\ndisallowedTools: Write\nskills: a, b\n---\n";
      for (int line = 0; line < 40; ++line) text += "Line " + std::to_string(line) + " of the agent's instructions.\n";
      files.push_back(dir.Write(".kemor/agents/agent-" + std::to_string(i) + ".md", text));
    }
  }
  kemor::testing::TempDir dir{"kbench-agents"};
  std::vector<std::string> files;
};

AgentFolder& Folder() {
  static AgentFolder f;
  return f;
}

void BM_LoadProjectAgents(benchmark::State& state) {
  auto& f = Folder();
  for (auto _ : state) {
    auto agents = LoadProjectAgents(f.dir.Path().string());
    if (!agents || agents->size() != kAgentFiles) state.SkipWithError("agents not loaded");
    benchmark::DoNotOptimize(agents);
  }
  state.SetItemsProcessed(state.iterations() * kAgentFiles);
}
BENCHMARK(BM_LoadProjectAgents);

void BM_ReadAgentFilesFloor(benchmark::State& state) {
  auto& f = Folder();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& path : f.files) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      bytes += text.str().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kAgentFiles);
}
BENCHMARK(BM_ReadAgentFilesFloor);

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
