// The task tools' hot paths beside their floors: add_tasks on a stored 500-task tree beside one JSON
// decode and encode of the same tree; TaskList over 1,000 team tasks beside encoding those tasks as JSON;
// TaskUpdate of one of 1,000 tasks beside encoding that task and writing its file; and the sandbox
// terminal's output shortening of 10 MB beside copying the 10 MB.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "chat/agents/tool/plan/plan_tools.h"
#include "chat/agents/tool/task/task_tools.h"
#include "chat/agents/tool/terminal/sandbox_terminal.h"
#include "chat/chains/common/context_keys.h"
#include "definition/chat_ask_records.h"
#include "extension/plan/task_tree.h"
#include "extension/task/task_store.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "util/atomic_file.h"

namespace kemor::chat::agents::tool::task_bench {
namespace fs = std::filesystem;
namespace kit = ::kemor::agent_graph::tool;
namespace store = ::kemor::extension::plan;
namespace team = ::kemor::extension::task;

// A temporary HOME with the chat database open in it.
struct BenchHome {
  fs::path root;
  bool ok = false;
  BenchHome() {
    root = fs::temp_directory_path() / ("kemor-taskbench-" + std::to_string(::getpid()));
    fs::create_directories(root / "db");
    setenv("HOME", root.c_str(), 1);
    if (!std::getenv("KEMOR_RES_DIR")) {
      auto res = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "res";
      setenv("KEMOR_RES_DIR", res.c_str(), 1);
    }
    ok = storage::database::InitDatabaseWithPath((root / "db" / "local.db").string()).has_value();
  }
  ~BenchHome() {
    storage::database::Close();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BenchHome& Home() {
  static BenchHome h;
  return h;
}

base::Context SessionCtx(const std::string& s) { return base::WithValue(base::Background(), chains::common::CtxKeySessionId, s); }

std::shared_ptr<kit::ToolInput> Input(std::string args) { return std::make_shared<kit::ToolInput>(kit::ToolInput{std::move(args), {}}); }

// 500 tasks: 100 roots with four subtasks each.
std::string Seed500(const std::string& session) {
  std::vector<store::RecordToAddOrUpdate> records;
  for (int r = 0; r < 100; ++r) {
    const std::string root = "root" + std::to_string(r);
    records.push_back({root, "", "", "PENDING", "Implement part " + std::to_string(r) + " of the feature"});
    for (int c = 0; c < 4; ++c) {
      records.push_back({root + "-" + std::to_string(c), root, "", "PENDING", "Step " + std::to_string(c) + " of part " + std::to_string(r)});
    }
  }
  store::AddOrUpdateTaskRecordsV2(session, records, false);
  return storage::database::TaskTreeTemplate()->GetTaskTreeBySessionId(session)->taskTreeJson;
}

void BM_AddTasksOn500TaskTree(benchmark::State& state) {
  if (!Home().ok) return state.SkipWithError("database did not open");
  const std::string seeded = Seed500("bench-add");
  definition::TaskTree row;
  row.sessionId = "bench-add";
  row.taskTreeJson = seeded;
  auto tool = *plan::NewAddTasksTool({});
  auto ctx = SessionCtx("bench-add");
  auto in = Input(R"({"tasks":[{"id":"fresh","content":"one more step","parent_task_id":"root50","after_task_id":"root50-1"}]})");
  for (auto _ : state) {
    auto r = tool->Invoke(ctx, in);
    if (!r.ok()) return state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output->Content.size());
    state.PauseTiming();
    (void)storage::database::TaskTreeTemplate()->UpdateTaskTree(row);  // back to 500 tasks
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddTasksOn500TaskTree)->Unit(benchmark::kMicrosecond);

void BM_AddTasksOn500TaskTreeFloor(benchmark::State& state) {
  if (!Home().ok) return state.SkipWithError("database did not open");
  const std::string seeded = Seed500("bench-add-floor");
  for (auto _ : state) {
    auto j = nlohmann::ordered_json::parse(seeded);
    benchmark::DoNotOptimize(j.dump().size());
  }
}
BENCHMARK(BM_AddTasksOn500TaskTreeFloor)->Unit(benchmark::kMicrosecond);

std::shared_ptr<team::TaskStore> Seed1000(const std::string& session) {
  auto s = *team::GetTaskStore(session);
  if (s->GetTaskListResponse().TotalCount >= 1000) return s;
  for (int i = 0; i < 1000; ++i) {
    auto t = team::NewTask("", "Task " + std::to_string(i), "Implement and test piece " + std::to_string(i) + " of the work");
    if (i % 3 == 0) t.Owner = "dev-" + std::to_string(i % 5);
    (void)s->CreateTaskAutoID(&t);
  }
  for (int i = 2; i <= 1000; i += 7) (void)s->AddBlockedBy(std::to_string(i), {std::to_string(i - 1)});
  return s;
}

void BM_TaskListOver1000(benchmark::State& state) {
  if (!Home().ok) return state.SkipWithError("database did not open");
  Seed1000("bench-team");
  auto tool = *task::NewTaskListTool({});
  auto ctx = SessionCtx("bench-team");
  auto in = Input("{}");
  for (auto _ : state) {
    auto r = tool->Invoke(ctx, in);
    benchmark::DoNotOptimize(r.Output->Content.size());
  }
}
BENCHMARK(BM_TaskListOver1000)->Unit(benchmark::kMicrosecond);

void BM_TaskListOver1000Floor(benchmark::State& state) {
  if (!Home().ok) return state.SkipWithError("database did not open");
  auto tasks = Seed1000("bench-team")->GetTaskListResponse().Tasks;
  for (auto _ : state) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& t : tasks) {
      nlohmann::ordered_json one;
      to_json(one, t);
      j.push_back(std::move(one));
    }
    benchmark::DoNotOptimize(j.dump().size());
  }
}
BENCHMARK(BM_TaskListOver1000Floor)->Unit(benchmark::kMicrosecond);

void BM_TaskUpdateOver1000(benchmark::State& state) {
  if (!Home().ok) return state.SkipWithError("database did not open");
  Seed1000("bench-team");
  auto tool = *task::NewTaskUpdateTool({});
  auto ctx = SessionCtx("bench-team");
  auto a = Input(R"({"taskId":"500","subject":"Renamed","status":"in_progress"})");
  auto b = Input(R"({"taskId":"500","subject":"Renamed again","status":"pending"})");
  bool flip = false;
  for (auto _ : state) {
    auto r = tool->Invoke(ctx, (flip = !flip) ? a : b);
    if (!r.ok()) return state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output->Content.size());
  }
}
BENCHMARK(BM_TaskUpdateOver1000)->Unit(benchmark::kMicrosecond);

void BM_TaskUpdateOver1000Floor(benchmark::State& state) {
  if (!Home().ok) return state.SkipWithError("database did not open");
  auto s = Seed1000("bench-team");
  auto t = *s->GetTask("500");
  const std::string path = (fs::path(s->Folder()) / "floor.json").string();
  for (auto _ : state) {
    nlohmann::ordered_json j;
    to_json(j, t);
    benchmark::DoNotOptimize(::kemor::util::WriteFileAtomic(path, j.dump(2), 0600).has_value());
  }
}
BENCHMARK(BM_TaskUpdateOver1000Floor)->Unit(benchmark::kMicrosecond);

std::string TenMegabytes() {
  std::string s;
  s.reserve(10 << 20);
  for (int i = 0; s.size() < (10u << 20); ++i) s += "[build] compiling unit " + std::to_string(i) + " of the project ... ok\n";
  return s;
}

void BM_ShortenTerminalOutput10MB(benchmark::State& state) {
  const std::string text = TenMegabytes();
  for (auto _ : state) benchmark::DoNotOptimize(terminal::ShortenTerminalOutput(text, terminal::kRunInTerminalLimits).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ShortenTerminalOutput10MB)->Unit(benchmark::kMillisecond);

void BM_ShortenTerminalOutput10MBFloor(benchmark::State& state) {
  const std::string text = TenMegabytes();
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ShortenTerminalOutput10MBFloor)->Unit(benchmark::kMillisecond);

}  // namespace kemor::chat::agents::tool::task_bench
