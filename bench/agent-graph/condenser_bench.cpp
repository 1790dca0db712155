// Condensing a 1 MiB transcript to a budget of 128k tokens, beside its floor: serialising the transcript
// and counting its tokens once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent-graph/memory/condenser/condenser.h"
#include "agent-graph/token_fixture.h"
#include "agent-graph/tokenizer/tokenizer.h"

namespace kemor::agent_graph::memory::condenser {
namespace {

// A system prompt, then user, assistant and tool messages of about 2 KiB each cut from the mixed text
// at line ends, ending on a user message; about 1 MiB of JSON.
const std::vector<MessagePtr>& Transcript() {
  static const std::vector<MessagePtr> messages = [] {
    const std::string text = testing::MixedText(testing::LoadTokenFixture(), false);
    std::vector<MessagePtr> out;
    auto add = [&](std::string role, std::string content) {
      auto m = std::make_shared<definition::Message>();
      m->Role = std::move(role);
      m->Content = std::move(content);
      out.push_back(std::move(m));
    };
    add("system", "You are a coding agent working in the user's repository.");
    static const char* kRoles[] = {"user", "assistant", "tool", "assistant"};
    size_t pos = 0;
    size_t turn = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', std::min(text.size(), pos + 2048));
      end = end == std::string::npos ? text.size() : end + 1;
      add(kRoles[turn++ % 4], text.substr(pos, end - pos));
      pos = end;
    }
    add("user", "Now fix the failing test.");
    return out;
  }();
  return messages;
}

void BM_Condense1MiB(benchmark::State& state) {
  testing::EnsureResDir();
  const auto& messages = Transcript();
  TokenLimitedCondenser condenser(128 * 1024, "dravo");
  size_t kept = 0;
  for (auto _ : state) {
    CondenseResult r = condenser.Condense(messages);
    kept = r.kept.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["messages"] = static_cast<double>(messages.size());
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_Condense1MiB)->Unit(benchmark::kMillisecond);

// Floor: one serialisation and one count of the whole transcript.
void BM_SerializeAndCountOnce(benchmark::State& state) {
  testing::EnsureResDir();
  const auto& messages = Transcript();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = SerializeMessages(messages);
    bytes = text->size();
    benchmark::DoNotOptimize(tokenizer::CalDravoTokenCount(*text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeAndCountOnce)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::agent_graph::memory::condenser
