// History build over 1,000 encrypted records, beside the floor of reading the same rows undecrypted.
// Run with KEMOR_RES_DIR=<build>/bin/res (the database loads sqlite-vec at open).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "chat/service/session_service.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::chat::service {
namespace {

namespace db = storage::database;
constexpr int kRecords = 1000;
constexpr const char* kSession = "bench-session";

bool Filled() {
  static kemor::testing::TempDir home{"ksessb"};
  static const bool ok = [] {
    std::filesystem::create_directories(home.Path() / "db");
    if (!db::InitDatabaseWithPath((home.Path() / "db" / "local.db").string())) return false;
    for (int i = 0; i < kRecords; ++i) {
      db::ChatRecord r;
      r.sessionId = kSession;
      r.requestId = "r" + std::to_string(i);
      r.chatTask = i == 100 ? "SESSION_HISTORY_CLEAR" : "FREE_INPUT";
      r.question = std::string(400, 'q');
      r.answer = std::string(2000, 'a');
      r.chatContext = R"({"features":[],"extra":{"k":"v"}})";
      r.gmtCreate = i;
      if (!db::ChatRecordTemplate()->InsertChat(r)) return false;
    }
    InitSessionService();
    return true;
  }();
  return ok;
}

void BM_GetSessionRecordsForHistoryBuild(benchmark::State& state) {
  if (!Filled()) return state.SkipWithError("database did not open");
  auto store = SessionServiceManager();
  for (auto _ : state) {
    auto r = store->GetSessionRecordsForHistoryBuild(kSession);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetSessionRecordsForHistoryBuild)->Unit(benchmark::kMillisecond);

// Floor: the same rows and columns read as stored, without decryption or the history walk.
void BM_ReadRowsUndecrypted(benchmark::State& state) {
  if (!Filled()) return state.SkipWithError("database did not open");
  auto pool = db::DataSource();
  for (auto _ : state) {
    size_t bytes = 0;
    auto s = pool->Query(db::ChatRecordOrmTemplate::kSessionChatsQuery, {std::string(kSession), int64_t{0}, int64_t{999999}},
                         [&](const storage::sqlite::Stmt& st) -> base::Status {
                           for (int c = 0; c < 23; ++c) bytes += st.Text(c).size();
                           return base::Ok();
                         });
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ReadRowsUndecrypted)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat::service
