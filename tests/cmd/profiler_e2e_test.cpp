// The engine profiling itself, through the real kemor program and the loopback remote service: the
// `profiler` command, "profiler/start" with its "profiler/finished" notification, files readable with the
// kit's reader and by protoc, the refusals, and the heartbeat's process statistics.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>

#include "base/process.h"
#include "core/transport/peer.h"
#include "profiler-kit/crypto/crypto.h"
#include "profiler-kit/pprof/profile.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"
#include "../base/test_wait.h"

namespace kemor::cmd::profilere2e {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using kemor::base::testing::Eventually;
using nlohmann::json;
namespace fs = std::filesystem;

base::ProcessResult RunProgram(std::vector<std::string> argv, base::Duration limit = 60s) {
  base::ProcessOptions opts;
  opts.argv = std::move(argv);
  opts.timeout = limit;
  auto r = base::RunProcess(base::Background(), opts);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().String());
  return r ? *r : base::ProcessResult{};
}

// The profile files of a folder, by collector name.
std::map<std::string, std::string> FilesOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    for (const char* c : {"cpu", "memory", "goroutine", "trace", "gc"}) {
      if (name.find(std::string("_") + c + "_") != std::string::npos) out[c] = e.path().string();
    }
  }
  return out;
}

class ProfilerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    testing::EngineLaunch launch;
    launch.limit = 150s;
    auto p = testing::StartEngine(work_, launch);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
    auto info = json::parse(testing::ReadFile(work_ / ".info.json"));
    auto peer = Peer::Dial(info["ipcServerPath"].get<std::string>());
    ASSERT_TRUE(peer.has_value());
    peer_.reset(*peer);
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
  }
  std::string Key() { return testing::ReadFile(work_ / "cache" / "profiler" / "profile.key"); }
  fs::path TriggerFile() { return work_ / "cli" / "profiling_trigger"; }

  testing::LoopbackEngineEnv remote_;
  testing::TempDir tmp_{"kpe"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<base::Process> engine_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(ProfilerE2E, CommandMethodFilesAndHeartbeat) {
  const auto started = std::chrono::steady_clock::now();
  // --- the command ---
  auto cmd = RunProgram({testing::KemorBinary(), "profiler", "-d", "2", "-w", work_.string()});
  ASSERT_EQ(cmd.exit_code, 0) << cmd.out << cmd.err;
  EXPECT_NE(cmd.out.find("Starting profiler for 2 seconds...\nUsing custom work directory: " + work_.string() + "\n"), std::string::npos);
  EXPECT_NE(cmd.out.find(fmt::format("Found zarn process (PID: {}) at: ", engine_->Pid())), std::string::npos) << cmd.out;
  EXPECT_NE(cmd.out.find("Profiler started successfully. Result: {Success:true Message:Profiler started successfully for 2 seconds "
                         "Duration:2 OutputDir:"),
            std::string::npos)
      << cmd.out;
  EXPECT_NE(cmd.out.find("Profiler started successfully!"), std::string::npos);
  const json trigger = json::parse(testing::ReadFile(TriggerFile()));
  EXPECT_EQ(trigger["duration"], 2);
  const std::string cliId = trigger["feedbackId"].get<std::string>();
  ASSERT_TRUE(std::regex_match(cliId, std::regex("cli-[0-9]{14}"))) << cliId;
  const fs::path cliDir = work_ / "cache" / "profiler" / cliId.substr(4);
  EXPECT_EQ(trigger["outputDir"], cliDir.string());
  // the run ends, its files stay, the trigger file goes
  ASSERT_TRUE(Eventually([&] { return !fs::exists(TriggerFile()); }, 20s));
  auto cliFiles = FilesOf(cliDir);
  ASSERT_EQ(cliFiles.size(), 5u);
  for (const char* c : {"cpu", "memory", "goroutine"}) {
    EXPECT_TRUE(cliFiles[c].ends_with(".pprof.enc")) << cliFiles[c];
    EXPECT_EQ(testing::FileMode(cliFiles[c]), 0600u);
  }
  EXPECT_EQ(testing::FileMode(cliDir), 0700u);
  EXPECT_EQ(testing::FileMode(work_ / "cache" / "profiler" / "profile.key"), 0600u);
  ASSERT_EQ(Key().size(), 32u);

  // --- the method, and its notification ---
  auto reply = peer_->Request(1, "profiler/start", {{"duration", 2}, {"feedbackId", "fb"}}, 10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["success"], true) << reply->dump();
  EXPECT_EQ((*reply)["result"]["message"], "Profiler started successfully for 2 seconds");
  EXPECT_EQ((*reply)["result"]["outputDir"], (work_ / "cache" / "profiler" / "fb").string());
  std::optional<json> finished;
  for (int i = 0; i < 20 && !finished; ++i) {
    auto m = peer_->Recv(2s);
    if (m && m->value("method", "") == "profiler/finished") finished = (*m)["params"];
  }
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ((*finished)["feedbackId"], "fb");
  EXPECT_EQ((*finished)["duration"], 2);
  ASSERT_EQ((*finished)["files"].size(), 5u) << finished->dump();
  for (const auto& [name, path] : (*finished)["files"].items()) EXPECT_TRUE(fs::exists(path.get<std::string>())) << name;

  // --- a file through the kit's reader, gunzipped, decoded by protoc ---
  const std::string cpuPath = (*finished)["files"]["cpu"].get<std::string>();
  auto reader = profiler_kit::crypto::CreateReader(Key(), cpuPath);
  ASSERT_TRUE(reader.has_value()) << reader.error().String();
  auto gz = profiler_kit::crypto::ReadAll(**reader);
  ASSERT_TRUE(gz.has_value());
  auto raw = profiler_kit::pprof::Gunzip(*gz);
  ASSERT_TRUE(raw.has_value());
  base::ProcessOptions protoc;
  protoc.argv = {"protoc", "--decode_raw"};
  protoc.stdin_data = *raw;
  auto decoded = base::RunProcess(base::Background(), protoc);
  ASSERT_TRUE(decoded.has_value() && decoded->exit_code == 0) << "protoc (Debian protobuf-compiler) is needed";
  for (const char* s : {"\"samples\"", "\"count\"", "\"cpu\"", "\"nanoseconds\""}) {
    EXPECT_NE(decoded->out.find(std::string("6: ") + s), std::string::npos) << s << "\n" << decoded->out.substr(0, 2000);
  }

  // --- refusals and the bound ---
  struct Case {
    json params;
    std::string message;
  };
  const Case refused[] = {
      {{{"duration", 1}, {"feedbackId", "../up"}}, "Failed to start profiler: feedbackId must be a plain name"},
      {{{"duration", 1}, {"outputDir", tmp_.File("elsewhere")}}, "Failed to start profiler: outputDir must lie inside "},
  };
  int id = 2;
  for (const auto& c : refused) {
    auto r = peer_->Request(id++, "profiler/start", c.params, 10s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["result"]["success"], false);
    EXPECT_EQ((*r)["result"]["message"].get<std::string>().rfind(c.message, 0), 0u) << r->dump();
  }
  EXPECT_FALSE(fs::exists(tmp_.File("elsewhere")));
  auto bounded = peer_->Request(id++, "profiler/start", {{"duration", 900}, {"feedbackId", "long"}}, 10s);
  ASSERT_TRUE(bounded.has_value());
  EXPECT_EQ((*bounded)["result"]["success"], true) << bounded->dump();
  EXPECT_EQ((*bounded)["result"]["duration"], 600);
  EXPECT_EQ(json::parse(testing::ReadFile(TriggerFile()))["duration"], 600);
  EXPECT_EQ(json::parse(testing::ReadFile(TriggerFile()))["feedbackId"], "cli-long");

  // --- the heartbeat carries the process statistics once a 30 s sample is in ---
  auto nproc = RunProgram({"nproc"});
  const int cores = std::stoi(nproc.out);
  std::optional<json> cur;
  ASSERT_TRUE(Eventually(
      [&] {
        for (const char* path : {"/algo/api/v1/heartbeat", "/algo/telemetry/api/v1/heartbeat", "/telemetry/api/v1/heartbeat",
                                 "/api/v1/heartbeat"}) {
          for (const auto& r : remote_.Service().server().RequestsTo(path)) {
            auto body = json::parse(remote_.Service().DecodedBody(r), nullptr, false);
            if (body.is_discarded() || !body.contains("event_data") || !body["event_data"].contains("cur_profiler")) continue;
            cur = json::parse(body["event_data"]["cur_profiler"].get<std::string>());
            return true;
          }
        }
        return false;
      },
      100s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ((*cur)["pid"], engine_->Pid());
  EXPECT_EQ((*cur)["cpu_cores"], cores);
  EXPECT_GT((*cur)["mem_rss"].get<uint64_t>(), 0u);
}

TEST(ProfilerCommand, RefusesWithoutAnEngine) {
  testing::TempDir tmp("kpc");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"profiler", "-d", "0", "-w", tmp.Path().string()}, "duration must be positive, got 0"},
      {{"profiler", "-d", "2", "-w", tmp.Path().string()},
       "profiler error: failed to find zarn info: failed to read info file " + (tmp.Path() / ".info.json").string()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testing::KemorBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv, 20s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE((r.out + r.err).find(c.error), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace kemor::cmd::profilere2e
