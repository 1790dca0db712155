// The output file's tool-call line at the 200th action (read, rewrite of the status line, whole-file
// write under the team storage's lock) beside its floor, a plain append of the same line to a file of the
// same size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "chat/agents/subagent/task/output_writer.h"
#include "chat/experts/team_storage.h"

namespace kemor::chat::agents::subagent::task {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBenchArgs = R"({"file_path":"src/chat/agents/subagent/task/output_writer.cpp"})";

struct BenchDir {
  BenchDir() {
    path = fs::temp_directory_path() / ("koutbench-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void BM_WriteToolCallAt200(benchmark::State& state) {
  BenchDir dir;
  AgentOutputWriter w(::kemor::chat::experts::TeamStorage(dir.path.string()), "bench");
  for (auto _ : state) {
    state.PauseTiming();
    w.InitRunningOutput();
    for (int i = 0; i < 199; ++i) w.WriteToolCall("read_file", kBenchArgs);
    state.ResumeTiming();
    w.WriteToolCall("read_file", kBenchArgs);  // the 200th
  }
}
BENCHMARK(BM_WriteToolCallAt200)->Unit(benchmark::kMicrosecond);

void BM_PlainAppendFloor(benchmark::State& state) {
  BenchDir dir;
  const std::string line = "[Tool: ReadFile] src/chat/agents/subagent/task/output_writer.cpp\n";
  const std::string file = (dir.path / "floor.output").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = RunningOutputText(199);
    for (int i = 0; i < 199; ++i) body += line;
    int wfd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(wfd, body.data(), body.size());
    ::close(wfd);
    state.ResumeTiming();
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
}
BENCHMARK(BM_PlainAppendFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
