// The stored tool results of a session of 1,000 messages, beside the floor of reading the same messages
// from the store. Run with KEMOR_RES_DIR=<build>/bin/res (the database loads sqlite-vec at open).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "chat/agents/coder/graph.h"
#include "chat/service/session_service.h"
#include "definition/chat_ask_records.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::chat::agents::coder {
namespace {

namespace db = storage::database;
constexpr int kMessages = 1000;
constexpr const char* kToolResultsSession = "bench-tool-results";

bool ToolResultsFilled() {
  static kemor::testing::TempDir home{"ktoolres"};
  static const bool ok = [] {
    std::filesystem::create_directories(home.Path() / "db");
    if (!db::InitDatabaseWithPath((home.Path() / "db" / "local.db").string())) return false;
    for (int i = 0; i < kMessages; ++i) {
      definition::ChatMessage m;
      m.id = "m" + std::to_string(i);
      m.sessionId = kToolResultsSession;
      m.requestId = "r" + std::to_string(i / 10);
      m.role = i % 2 ? "tool" : "assistant";
      m.content = R"({"role":"x","content":")" + std::string(300, 'c') + R"("})";
      if (i % 2) {
        definition::Json result = {{"sessionId", kToolResultsSession},
                                   {"toolCallId", "call-" + std::to_string(i)},
                                   {"toolCallStatus", "FINISHED"},
                                   {"toolCallName", "read_file"},
                                   {"parameters", {{"file_path", "/p/src/file.cpp"}, {"start_line", 1}}},
                                   {"results", definition::Json::array({{{"path", "/p/src/file.cpp"}, {"text", std::string(600, 't')}}})}};
        m.toolResult = result.dump();
      }
      m.gmtCreate = i;
      if (!db::ChatMessageTemplate()->InsertChatMessage(true, m)) return false;
    }
    service::InitSessionService();
    return true;
  }();
  return ok;
}

void BM_GetToolResultsBySession(benchmark::State& state) {
  if (!ToolResultsFilled()) return state.SkipWithError("database did not open");
  for (auto _ : state) {
    auto r = GetToolResultsBySession(kToolResultsSession);
    if (!r || r->size() != kMessages / 2) return state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetToolResultsBySession)->Unit(benchmark::kMillisecond);

// Floor: the session's messages as the store reads them, without decoding the tool results.
void BM_GetChatMessageBySessionFloor(benchmark::State& state) {
  if (!ToolResultsFilled()) return state.SkipWithError("database did not open");
  auto store = service::SessionServiceManager();
  for (auto _ : state) {
    auto r = store->GetChatMessageBySession(kToolResultsSession);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetChatMessageBySessionFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat::agents::coder
