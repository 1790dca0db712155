// The real kemor program over its real socket and standard streams.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "global/global.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"
#include "kemor_version.h"

namespace kemor::cmd {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using kemor::testing::JsonRpcTestClient;
namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

// The signals sent to the whole process that no thread has taken yet (ShdPnd in /proc/<pid>/status).
std::optional<uint64_t> SharedPendingSignals(pid_t pid) {
  std::istringstream status(::kemor::testing::ReadFile(fmt::format("/proc/{}/status", pid)));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return std::nullopt;
}

class Engine : public ::testing::Test {
 protected:
  // The engines started here inherit a loopback remote service: no test reaches the network.
  void SetUp() override { ASSERT_TRUE(remote_.Started()); }
  void TearDown() override {
    for (auto& p : procs_) p->Kill();
    procs_.clear();
  }
  testing::LoopbackEngineEnv remote_;
  base::Process* Launch(std::vector<std::string> extra) {
    std::vector<std::string> argv{testing::KemorBinary(), "start", "--workDir", work_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    base::ProcessOptions opts;
    opts.argv = argv;
    opts.timeout = 60s;
    auto p = base::Process::Start(base::Background(), opts);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().String());
    procs_.push_back(std::move(*p));
    return procs_.back().get();
  }
  // Starts the socket engine and waits until its info file announces the socket.
  base::Process* LaunchSocketEngine() {
    auto* p = Launch({});
    EXPECT_TRUE(WaitFor([&] { return fs::exists(work_ / ".info.json"); }));
    return p;
  }
  std::unique_ptr<JsonRpcTestClient> Connect() {
    auto path = json::parse(::kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    auto c = std::make_unique<JsonRpcTestClient>();
    auto st = c->ConnectUnix(path, 5000ms);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().String());
    return c;
  }
  base::Result<base::ProcessResult> Finish(base::Process* p) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
    auto r = p->Wait(ctx);
    cancel();
    return r;
  }

  testing::TempDir tmp_{"ke2e"};
  fs::path work_ = tmp_.Path() / "w";  // made by the engine itself
  std::vector<std::unique_ptr<base::Process>> procs_;
};

TEST_F(Engine, AgentHostAnswersConsentsAndResumeNotices) {
  auto* engine = LaunchSocketEngine();
  auto client = Connect();
  auto notice = [&](const std::string& requestId) {
    auto r = client->CallResult("chat/receive/notice", json{{"sessionId", "s1"}, {"requestId", requestId}, {"processType", "Resume"}});
    EXPECT_TRUE(r.has_value()) << r.error().String();
    return r ? *r : json();
  };
  // The agents module starts the host in the background of the engine's start.
  ASSERT_TRUE(WaitFor([&] { return notice("no-such-request")["errorMessage"] != "agent server not initialized"; }));
  EXPECT_EQ(notice("no-such-request"),
            json::parse(R"({"requestId":"no-such-request","errorMessage":"agent not exists","successful":false})"));
  EXPECT_EQ(notice(""), json::parse(R"({"requestId":"","errorMessage":"failed to resume agent: requestId is blank","successful":false})"));
  auto approve = client->CallResult("tool/call/approve", json{{"sessionId", "s1"}, {"requestId", "r1"}, {"toolCallId", "unknown"}, {"approval", true}});
  ASSERT_TRUE(approve.has_value()) << approve.error().String();
  EXPECT_EQ(*approve, json::parse(R"({"requestId":"r1","errorMessage":"tool confirm chan not found","successful":false})"));
  client->Close();
  ::kill(engine->Pid(), SIGTERM);
  auto r = Finish(engine);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0);
}

TEST_F(Engine, StartLaysOutTheWorkFolderHoldsTheLockAndClosesOnSigterm) {
  auto* engine = LaunchSocketEngine();
  for (const char* d : {"bin", "cache", "logs", "model", "tmp", "cache/env"}) EXPECT_TRUE(fs::is_directory(work_ / d)) << d;
  EXPECT_TRUE(fs::exists(work_ / ".lock"));
  std::string sock = (work_ / "kemor.sock").string();
  auto info = ::kemor::testing::ReadFile(work_ / ".info.json");
  EXPECT_EQ(info.find('\n'), std::string::npos);
  auto j = json::parse(info);
  int wsPort = j.value("websocketPort", 0);
  EXPECT_GT(wsPort, 0);
  EXPECT_EQ(::kemor::testing::ReadFile(work_ / ".info"), fmt::format("{}\n{}\n{}\n", wsPort, engine->Pid(), sock));
  EXPECT_EQ(j.dump(), fmt::format(R"({{"ipcServerPath":"{}","isDev":false,"pid":{},"websocketPort":{}}})", sock, engine->Pid(), wsPort));
  EXPECT_LT(info.find("websocketPort"), info.find("\"pid\""));
  EXPECT_LT(info.find("ipcServerPath"), info.find("isDev"));
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* f : {".info", ".info.json"}) {
    ASSERT_EQ(::stat((work_ / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  ASSERT_EQ(::stat(work_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // a second engine on the same folder returns at once and leaves the first alone
  auto* second = Launch({});
  auto r2 = Finish(second);
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(r2->exit_code, 0);
  // a development build writes the plain log, and the refused start says why there
  if (!global::IsReleaseVersion(KEMOR_VERSION)) {
    auto log = ::kemor::testing::ReadFile(work_ / "logs" / "kemor.log");
    EXPECT_NE(log.find("Failed to obtain info lock: "), std::string::npos) << log;
  }
  auto client = Connect();
  auto pong = client->CallResult("ping");
  ASSERT_TRUE(pong.has_value()) << pong.error().String();
  EXPECT_EQ((*pong)["success"], true);
  EXPECT_TRUE(fs::exists(work_ / ".info.json"));
  client->Close();

  ::kill(engine->Pid(), SIGTERM);
  auto r = Finish(engine);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0);
  for (const char* f : {".info", ".info.json", ".lock", "kemor.sock"}) EXPECT_FALSE(fs::exists(work_ / f)) << f;
}

TEST_F(Engine, SocketAnswersFramedRequests) {
  LaunchSocketEngine();
  auto client = Connect();
  ASSERT_TRUE(client->Notify("ping"));  // a notification: no reply
  ASSERT_TRUE(client->Send(json{{"jsonrpc", "2.0"}, {"id", "abc"}, {"method", "ping"}}));
  auto reply = client->WaitForMessage([](const json& m) { return m.contains("id"); }, 5000ms);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], "abc");  // the id comes back in the form it was sent
  EXPECT_EQ((*reply)["result"], (json{{"success", true}}));

  auto missing = client->Call("chat/nothing");
  ASSERT_TRUE(missing.has_value()) << missing.error().String();
  EXPECT_EQ((*missing)["error"]["code"], -32601);
  EXPECT_EQ((*missing)["error"]["message"], "method not found: chat/nothing");
  EXPECT_FALSE(missing->contains("result"));

  auto broken = Connect();
  ASSERT_TRUE(broken->SendRaw("Content-Length: nope\r\n\r\n{}"));
  EXPECT_TRUE(broken->WaitForClose(5000ms));
  auto pong = client->CallResult("ping");
  ASSERT_TRUE(pong.has_value()) << pong.error().String();
  // only the replies to the two requests arrived: the notification got none
  size_t replies = 0;
  for (const auto& m : client->Messages()) replies += m.contains("id");
  EXPECT_EQ(replies, 3u);
}

TEST_F(Engine, SigpipeAndSigintDoNotStopIt) {
  auto* engine = LaunchSocketEngine();
  for (int i = 0; i < 50; ++i) ::kill(engine->Pid(), SIGPIPE);
  ::kill(engine->Pid(), SIGINT);
  // The engine's signal watcher has taken every one of them.
  EXPECT_TRUE(WaitFor([&] { return SharedPendingSignals(engine->Pid()) == uint64_t{0}; }))
      << ::kemor::testing::ReadFile(fmt::format("/proc/{}/status", engine->Pid()));
  auto client = Connect();
  ASSERT_TRUE(client->CallResult("ping").has_value());
  ::kill(engine->Pid(), SIGTERM);
  auto r = Finish(engine);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0) << r->State() << " " << r->err;
}

TEST_F(Engine, StdioTransportAnswersOnStdout) {
  JsonRpcTestClient client;
  ASSERT_TRUE(client.StartProcess({testing::KemorBinary(), "start", "--transportType", "stdio", "--workDir", work_.string()}));
  ASSERT_TRUE(client.Notify("ping"));
  ASSERT_TRUE(client.Send(json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "ping"}}));
  auto reply = client.WaitForMessage([](const json& m) { return m.contains("id"); }, 5000ms);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->dump(), R"({"id":5,"jsonrpc":"2.0","result":{"success":true}})");
  auto missing = client.Call("x/y");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ((*missing)["error"]["message"], "method not found: x/y");
  // The info file is written as the servers start, which may finish after the first answers.
  const std::string info = fmt::format("0\n{}\n\n", client.Pid());
  EXPECT_TRUE(WaitFor([&] { return ::kemor::testing::ReadFile(work_ / ".info") == info; }))
      << ::kemor::testing::ReadFile(work_ / ".info");
  EXPECT_FALSE(fs::exists(work_ / "kemor.sock"));
  ::kill(client.Pid(), SIGTERM);
  EXPECT_EQ(client.WaitForExit(10000ms), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(work_ / ".info"));
}

TEST_F(Engine, RootCommandAndBadArguments) {
  base::ProcessOptions opts;
  opts.argv = {testing::KemorBinary()};
  auto r = base::RunProcess(base::Background(), opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, fmt::format("Kemor current version {}\nKemor is an intelligent code assistant which makes your coding easy\n", KEMOR_VERSION));
  opts.argv = {testing::KemorBinary(), "no-such-command"};
  r = base::RunProcess(base::Background(), opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 1);
  opts.argv = {testing::KemorBinary(), "start", "--socketPort", "not-a-number"};
  r = base::RunProcess(base::Background(), opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 1);
}

}  // namespace
}  // namespace kemor::cmd
