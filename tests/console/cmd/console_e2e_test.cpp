// The ConsoleTavish program as a child process, with its own home and work folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "support/fake_engine_peer.h"
#include "support/loopback_engine_env.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace kemor::console::cmd {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string Binary() {
  const char* b = std::getenv("CONSOLE_TAVISH_BIN");
  return b ? b : fs::absolute("bin/ConsoleTavish").string();
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

class ConsoleProgram : public ::testing::Test {
 protected:
  base::Result<base::ProcessResult> Run(std::vector<std::string> args, base::Duration timeout = 60s,
                                        std::vector<std::string> env = {}) {
    base::ProcessOptions o;
    o.argv = {Binary()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.dir = dir_.Path().string();
    o.extra_env = {"KEMOR_WORK_DIR=" + home(), "HOME=" + dir_.Path().string(), "TZ=UTC"};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    o.timeout = timeout;
    return base::RunProcess(base::Background(), o);
  }
  std::string home() const { return (dir_.Path() / "h").string(); }
  std::string work() const { return home() + "/kemorcli"; }

  kemor::testing::TempDir dir_{"kce"};
};

TEST_F(ConsoleProgram, UnknownOutputFormatIsReportedAndExitsZero) {
  auto r = Run({"chat", "-o", "xml", "--repo", "/tmp/x"});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_NE(r->err.find("Error: unknown output format: xml (valid: human, json, text)\n"), std::string::npos) << r->err;
  // nothing of the chat road ran
  EXPECT_EQ(r->out.find("Using command-line parameters"), std::string::npos);
}

TEST_F(ConsoleProgram, CommandLineErrorsExitOne) {
  for (std::vector<std::string> args : {std::vector<std::string>{"bogus"}, {"chat", "--no-such-flag"}, {"chat", "--timeout", "abc"}}) {
    auto r = Run(args);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(r->exit_code, 1) << args[0];
    EXPECT_FALSE(r->err.empty());
  }
  auto help = Run({});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exit_code, 0);
  EXPECT_NE(help->out.find("A CLI tool for interacting with Tavish/Kemor via Unix Socket"), std::string::npos);
}

TEST_F(ConsoleProgram, StartReleasesTheRegionCacheAndReadsConfigYaml) {
  dir_.Write("config.yaml", "repositories: []\n");
  auto r = Run({"chat", "-o", "json"});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_NE(r->out.find("已释放嵌入的 cache.json 到: " + work() + "/cache/cache.json"), std::string::npos) << r->out;
  auto cache = json::parse(std::ifstream(work() + "/cache/cache.json"));
  EXPECT_EQ(cache["regionEnv"], "cn");
  EXPECT_EQ(cache["lastWorktreeCleanupTime"], 1772613572168);
  // an empty list ends the command without starting the engine
  EXPECT_NE(r->out.find(R"("message":"Loaded config from: ")"), std::string::npos) << r->out;
  EXPECT_FALSE(fs::exists(work() + "/kemor.sock"));

  auto again = Run({"chat", "-f", dir_.File("missing.yaml")});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->exit_code, 0);
  EXPECT_NE(again->out.find("已覆盖 cache.json: "), std::string::npos);
  EXPECT_NE(again->out.find("Failed to load config: open " + dir_.File("missing.yaml")), std::string::npos) << again->out;
  EXPECT_NE(again->out.find("Tip: Use --repo to specify repository without config file"), std::string::npos);
}

TEST_F(ConsoleProgram, ConnectOnlyTalksToTheRunningEngineAndJsonLinesKeepTheirKeyOrder) {
  fs::create_directories(work());
  kemor::testing::FakeEnginePeer peer(work() + "/kemor.sock");
  ASSERT_TRUE(peer.Start());
  auto r = Run({"chat", "--connect-only", "-o", "json", "-r", "/tmp/a,/tmp/b", "-r", "/tmp/c"});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  ASSERT_TRUE(peer.WaitFor([](const auto& msgs) { return !msgs.empty(); }));
  auto init = peer.WithMethod("initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].message["params"]["workspaceFolders"], json::array());

  bool sawRepos = false, sawFailure = false;
  for (const auto& line : Lines(r->out)) {
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "not one JSON object: " << line;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    ASSERT_GE(keys.size(), 4u) << line;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"timestamp", "level", "category", "message"}))
        << line;
    if (j["message"] == "Using command-line parameters (no config file needed)") {
      sawRepos = true;
      EXPECT_EQ(j["data"]["repos"], json({"/tmp/a", "/tmp/b", "/tmp/c"}));
    }
    if (j["level"] == "error" && j["category"] == "connection") {
      sawFailure = true;
      EXPECT_EQ(j["message"],
                "Failed to connect to tavish: not logged in. Please login via Kemor.app first, or run without --connect-only to "
                "start authentication");
      EXPECT_EQ(j["data"], json({{"connectOnly", true}}));
    }
  }
  EXPECT_TRUE(sawRepos) << r->out;
  EXPECT_TRUE(sawFailure) << r->out;
  EXPECT_EQ(r->out.find("Troubleshooting tips"), std::string::npos);  // human format only
  EXPECT_TRUE(fs::is_symlink(work() + "/cache/db"));
}

// The engine runs in this process and the login takes the access-token road; the service's answer lacks a
// user id, so the login fails with its own text, no token from the answer is shown and no user file is written.
TEST_F(ConsoleProgram, StartsTheEngineInProcessAndLogsInWithTheAccessToken) {
  kemor::testing::TestHttpServer service;
  ASSERT_TRUE(service.Start());
  service.Route("POST", "/algo/api/v3/user/jobToken",
                kemor::testing::HttpReply::Json({{"name", "job"}, {"token", "JOB-AT"}, {"refreshToken", "JOB-RT"}}));
  auto r = Run({"chat", "-r", dir_.Path().string()}, 90s,
               {"KEMOR_ACCESS_TOKEN=tok", "KEMOR_API_BASE_URL=" + service.BaseUrl() + "/algo"});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  const std::string sock = work() + "/kemor.sock";
  EXPECT_NE(r->out.find("Starting tavish server..."), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("Unix socket connected successfully at " + sock + "!"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("Sent basic initialize message via Unix socket"), std::string::npos);
  EXPECT_NE(r->out.find("Using access token authentication"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("empty user ID in response"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("JOB-AT"), std::string::npos);
  EXPECT_EQ(r->err.find("JOB-AT"), std::string::npos);
  EXPECT_NE(r->out.find("\nTroubleshooting tips:\n1. Ensure Zarn/Kemor server is running\n"), std::string::npos);
  auto reqs = service.RequestsTo("/algo/api/v3/user/jobToken");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/algo/api/v3/user/jobToken?Encode=1");
  EXPECT_FALSE(reqs[0].Header("Signature").empty());
  EXPECT_FALSE(fs::exists(work() + "/cache/user"));
  // the engine used the console's work folder as its home, and closed there on the way out
  EXPECT_TRUE(fs::is_directory(work() + "/logs"));
  for (const char* f : {"/kemor.sock", "/.info", "/.info.json", "/.lock"}) EXPECT_FALSE(fs::exists(work() + f)) << f;
  // the chats are private: the shared database folder, the database and its journal files
  struct stat st {};
  for (const std::string& d : {work(), home() + "/SharedClientCache/cache/db"}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  for (const auto& e : fs::directory_iterator(home() + "/SharedClientCache/cache/db")) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
  }
}

// The whole chat road against the engine in the process: the job-token login, each repository opened on
// a connection of its own and accepted by the engine, then the end of the road; in json format every line
// of standard output is one JSON object, the region-cache lines included.
TEST_F(ConsoleProgram, ChatLogsInLoadsEveryRepositoryAndEndsInJsonLines) {
  kemor::testing::LoopbackEngineEnv env;
  ASSERT_TRUE(env.Started());
  auto expire = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()) + 24h;
  env.Service().server().Route("POST", "/algo/api/v3/user/jobToken",
                               kemor::testing::HttpReply::Json({{"id", "u-job"},
                                                                {"name", "job"},
                                                                {"token", "JOB-AT"},
                                                                {"refreshToken", "JOB-RT"},
                                                                {"expireTime", expire.count()}}));
  std::vector<std::string> repos;
  for (const char* name : {"r1", "r2"}) {
    auto repo = dir_.Path() / name;
    fs::create_directories(repo);
    dir_.Write(std::string(name) + "/main.go", "package main\n");
    auto init = base::RunProcess(base::Background(), {.argv = {"git", "init", "-q", repo.string()}});
    ASSERT_TRUE(init && init->exit_code == 0);
    repos.push_back(repo.string());
  }
  auto r = Run({"-o", "json", "chat", "--repo", repos[0] + "," + repos[1], "--timeout", "5"}, 120s,
               {"KEMOR_ACCESS_TOKEN=tok", "KEMOR_API_BASE_URL=" + env.Service().Endpoint()});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->exit_code, 0) << r->err;

  std::vector<std::string> road;  // project states and the end, in order
  bool loggedIn = false, cacheLine = false;
  for (const auto& line : Lines(r->out)) {
    auto j = json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "not one JSON object: " << line;
    if (j.contains("status") && j.contains("projectPath")) {
      road.push_back(j["projectPath"].get<std::string>() + " " + j["status"].get<std::string>());
      EXPECT_EQ(j.value("error", ""), "") << line;
    }
    std::string message = j.value("message", "");
    if (message == "All tasks completed") road.push_back("completed");
    loggedIn |= message.starts_with("Job token authentication successful!");
    cacheLine |= message.starts_with("已释放嵌入的 cache.json 到: ");
  }
  EXPECT_TRUE(loggedIn) << r->out;
  EXPECT_TRUE(cacheLine) << r->out;
  EXPECT_EQ(road, (std::vector<std::string>{repos[0] + " loading", repos[0] + " loaded", repos[1] + " loading",
                                            repos[1] + " loaded", "completed"}))
      << r->out;
  EXPECT_EQ(r->out.find("JOB-AT"), std::string::npos);
  EXPECT_EQ(r->out.find("cannot initialize the workspace twice"), std::string::npos);
}

}  // namespace
}  // namespace kemor::console::cmd
