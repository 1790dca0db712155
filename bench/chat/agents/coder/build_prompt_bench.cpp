// One coding-agent turn's prompts: a session's first turn with 1 and 10 workspace folders (tree doubles of a
// fixed 3 KB rendering) and a later turn, beside the floor of rendering the agent system prompt alone.
#include <benchmark/benchmark.h>

#include <string>

#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/prompt/build_prompt.h"
#include "definition/records.h"
#include "memory/stm/history.h"
#include "prompt/engine.h"
#include "prompt/render.h"
#include "tree/merkle_tree.h"

namespace kemor::chat::agents::coder::prompt {
namespace {

class RenderedTree : public ::kemor::tree::MerkleTree {
 public:
  RenderedTree() {
    for (int i = 0; i < 120; ++i) text_ += "│   pkg" + std::to_string(i) + "/file.go\n";
  }
  bool IsTmpTree() const override { return false; }
  base::Status DeleteFiles(const std::vector<std::string>&, bool) override { return base::Ok(); }
  base::Status IndexFiles(const std::vector<std::string>&) override { return base::Ok(); }
  std::vector<std::string> TreeToList() const override { return {}; }
  int64_t GetLeafNodeCount(bool) const override { return 120; }
  int64_t GetNotLeafNodeCount() const override { return 40; }
  std::string GetTree(const ::kemor::tree::RenderOptions&) const override { return text_; }

 private:
  std::string text_;
};

base::Context Workspace(int folders) {
  (void)::kemor::prompt::InitializeRepo();
  definition::WorkspaceInfo ws;
  for (int i = 0; i < folders; ++i) {
    const std::string path = "/bench/p" + std::to_string(i);
    ::kemor::tree::RegisterWorkspaceMerkleTree(path, std::make_shared<RenderedTree>());
    ws.WorkspaceFolders.push_back({"file://" + path, "p" + std::to_string(i)});
  }
  return base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
}

definition::AskParams Ask(const std::string& session) {
  definition::AskParams a;
  a.requestId = "req";
  a.sessionId = session;
  a.mode = "agent";
  a.chatTask = "FREE_INPUT";
  a.chatContext = definition::Json{{"text", "Add a retry to the HTTP client and cover it with a test."}};
  return a;
}

void BM_BuildPromptV2FirstTurn(benchmark::State& state) {
  const base::Context ctx = Workspace(static_cast<int>(state.range(0)));
  int64_t n = 0;
  for (auto _ : state) {
    auto ask = Ask("first-" + std::to_string(n++));
    common::CoderAgentState s;
    auto r = BuildPromptV2(ctx, ask, s);
    if (!r) state.SkipWithError(r.error().String().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildPromptV2FirstTurn)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_BuildPromptV2LaterTurn(benchmark::State& state) {
  const base::Context ctx = Workspace(1);
  for (auto _ : state) {
    state.PauseTiming();
    ::kemor::memory::stm::ConversationInfo info;
    info.FirstConversion = false;
    ::kemor::memory::stm::SetConversationInfo("later", info);
    auto ask = Ask("later");
    common::CoderAgentState s;
    state.ResumeTiming();
    auto r = BuildPromptV2(ctx, ask, s);
    if (!r) state.SkipWithError(r.error().String().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildPromptV2LaterTurn)->Unit(benchmark::kMillisecond);

// Floor: the agent system prompt rendered once, from a filled input.
void BM_BuildPromptV2Floor_SystemPromptRender(benchmark::State& state) {
  (void)::kemor::prompt::InitializeRepo();
  ::kemor::prompt::CoderAgentSystemPromptInput in;
  in.RequestId = "req";
  in.SessionId = "s";
  in.IsKemor = true;
  in.PreferredLanguage = "English";
  in.IsEnableSearchToolUsage = in.IsEnableLsp = in.IsSearchWikiInCodebase = true;
  for (auto _ : state) benchmark::DoNotOptimize(::kemor::prompt::RenderCoderAgentSystemPrompt(in));
}
BENCHMARK(BM_BuildPromptV2Floor_SystemPromptRender)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat::agents::coder::prompt
