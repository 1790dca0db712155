#include "auth/device_token/device_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "auth/device_token/pavok_kit.h"
#include "base/clock.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace kemor::auth::device_token {
namespace {

TEST(MachineInfoOutputTest, LastObjectLineWins) {
  struct Case {
    const char* name;
    std::string out;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> cases = {
      {"only line", R"({"machineToken":"t1","machineType":"linux"})", std::make_pair("t1", "linux")},
      {"log lines around", "starting\n{\"machineToken\":\"a\",\"machineType\":\"x\"}\n  {\"machineToken\":\"b\",\"machineType\":\"y\"}  \nbye\n",
       std::make_pair("b", "y")},
      {"type not a text", R"({"machineToken":"t","machineType":5})", std::make_pair("t", "")},
      {"type missing", R"({"machineToken":"t"})", std::make_pair("t", "")},
      {"no object line", "hello\nworld\n", std::nullopt},
      {"last object broken", "{\"machineToken\":\"a\",\"machineType\":\"x\"}\n{not json}\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseMachineInfoOutput(c.out), c.want) << c.name;
  }
}

TEST(PavokKitTest, RegionEnvironmentsAndCallbackFromItsOwnThread) {
  EXPECT_EQ(EnvForRegion("1"), 3);
  EXPECT_EQ(EnvForRegion("2"), 4);
  EXPECT_EQ(EnvForRegion("3"), 5);
  EXPECT_EQ(EnvForRegion("9"), 0);
  EXPECT_EQ(EnvForRegion(""), 0);
  EXPECT_EQ(PavokGetToken(42), nullptr);  // never initialised for that environment

  std::promise<std::pair<int, std::thread::id>> called;
  InitPAVOKModule("2", [&](int env, int code) {
    EXPECT_EQ(code, 0);
    called.set_value({env, std::this_thread::get_id()});
  });
  auto fut = called.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [env, tid] = fut.get();
  EXPECT_EQ(env, 4);
  EXPECT_NE(tid, std::this_thread::get_id());
  std::string token = GetSecurityToken();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token, GetSecurityToken());  // stable for the machine
  freeSecurityToken(nullptr);
}

class DeviceTokenRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    ASSERT_TRUE(region_.Start());
    region_.Route("GET", "/algo/api/v2/service/region/endpoints",
                  testing::HttpReply::Json({{"inferNodes", {"infer-api7.example"}}, {"centerNodes", nlohmann::json::array()}}));
  }
  void TearDown() override {
    SetRunnerSettings({});
    ResetForTest();
    base::SetClock(nullptr);
  }
  // A child that counts its runs, waits a little and prints `out`.
  std::string Child(const std::string& out, int sleep_ms = 0) {
    std::string script = dir_.Path().string() + "/child.sh";
    std::ofstream f(script);
    f << "#!/bin/sh\n"
      << "echo run >> '" << dir_.Path().string() << "/runs'\n"
      << "echo \"$@\" > '" << dir_.Path().string() << "/args'\n"
      << "printf '%s' \"$KEMOR_MACHINE_TOKEN\" > '" << dir_.Path().string() << "/env_token'\n";
    if (sleep_ms > 0) f << "sleep " << sleep_ms / 1000.0 << "\n";
    f << "cat <<'JSON'\n" << out << "\nJSON\n";
    f.close();
    ::chmod(script.c_str(), 0700);
    SetRunnerSettings({script, region_.BaseUrl(), std::chrono::seconds(10)});
    return script;
  }
  int Runs() {
    std::ifstream f(dir_.Path().string() + "/runs");
    int n = 0;
    for (std::string line; std::getline(f, line);) ++n;
    return n;
  }
  std::string Read(const std::string& name) {
    std::ifstream f(dir_.Path().string() + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  testing::TestHttpServer region_;
  testing::TempDir dir_;
};

TEST_F(DeviceTokenRunnerTest, WaitingCallerGetsTheChildsAnswerAndTheRegion) {
  Child("log before\n{\"machineToken\":\"tok-1\",\"machineType\":\"linux\"}\nlog after");
  EXPECT_EQ(fetchToken(false), std::make_pair(std::string("tok-1"), std::string("linux")));
  EXPECT_EQ(Runs(), 1);
  EXPECT_NE(Read("args").find("machine-info -r 7 -t  -w"), std::string::npos) << Read("args");
  // fresh now: a cached caller is answered from memory without a child
  EXPECT_EQ(fetchToken(true).first, "tok-1");
  EXPECT_EQ(Runs(), 1);
  // the next child gets the last token through its environment, never on its command line
  EXPECT_EQ(fetchToken(false).first, "tok-1");
  EXPECT_EQ(Read("env_token"), "tok-1");
  EXPECT_EQ(Read("args").find("tok-1"), std::string::npos);
  EXPECT_NE(Read("args").find("-t linux"), std::string::npos);
}

TEST_F(DeviceTokenRunnerTest, IncompleteAnswerReachesTheWaiterButIsNotCached) {
  Child(R"({"machineToken":"tok-2","machineType":7})");
  EXPECT_EQ(fetchToken(false), std::make_pair(std::string("tok-2"), std::string()));
  EXPECT_EQ(getMachineInfoWithCache().token, "");
}

TEST_F(DeviceTokenRunnerTest, FreshForFiveMinutesToTheMillisecond) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  refreshCache("t", "linux");
  clock->Advance(std::chrono::milliseconds(300000));
  EXPECT_TRUE(getMachineInfoWithCache().fresh);
  clock->Advance(std::chrono::milliseconds(1));
  auto stale = getMachineInfoWithCache();
  EXPECT_FALSE(stale.fresh);
  EXPECT_EQ(stale.token, "t");
}

TEST_F(DeviceTokenRunnerTest, ConcurrentCachedCallersStartOneChildAndNeverWait) {
  Child(R"({"machineToken":"tok-3","machineType":"linux"})", 300);
  std::vector<std::thread> callers;
  std::vector<std::pair<std::string, std::string>> got(8);
  for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { got[i] = fetchToken(true); });
  for (auto& t : callers) t.join();
  for (const auto& g : got) EXPECT_EQ(g.first, "");  // nothing cached yet, and nobody waited
  for (int i = 0; i < 200 && getMachineInfoWithCache().token.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(getMachineInfoWithCache().token, "tok-3");
  EXPECT_EQ(Runs(), 1);
}

TEST_F(DeviceTokenRunnerTest, FailuresGiveEmptyValuesAndKeepTheCache) {
  refreshCache("old", "linux");
  auto clock = std::make_shared<base::FakeClock>(base::Now() + std::chrono::minutes(10));
  base::SetClock(clock);
  // a child that prints a whole answer and then fails
  std::string script = dir_.Path().string() + "/fail.sh";
  std::ofstream(script) << "#!/bin/sh\necho '{\"machineToken\":\"x\",\"machineType\":\"y\"}'\nexit 3\n";
  ::chmod(script.c_str(), 0700);
  SetRunnerSettings({script, region_.BaseUrl(), std::chrono::seconds(10)});
  EXPECT_EQ(fetchToken(false), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(getMachineInfoWithCache().token, "old");
}

TEST_F(DeviceTokenRunnerTest, NoRegionNoChild) {
  region_.Route("GET", "/algo/api/v2/service/region/endpoints", testing::HttpReply::Json({{"inferNodes", {"infer-node.example"}}}));
  Child(R"({"machineToken":"never","machineType":"linux"})");
  EXPECT_EQ(fetchToken(false).first, "");
  EXPECT_EQ(Runs(), 0);
  region_.Route("GET", "/algo/api/v2/service/region/endpoints", testing::HttpReply::Json({{"inferNodes", nlohmann::json::array()}}));
  EXPECT_EQ(getPAVOKRegion(), "");
  region_.Route("GET", "/algo/api/v2/service/region/endpoints", testing::HttpReply::Text("down", 503));
  EXPECT_EQ(getPAVOKRegion(), "");
}

// A program that names no executable (a test program, say) never starts itself and never looks the region up.
TEST_F(DeviceTokenRunnerTest, NoExecutableNoChildAndNoLookup) {
  SetRunnerSettings({"", region_.BaseUrl(), std::chrono::seconds(10)});
  EXPECT_EQ(fetchToken(false), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(region_.RequestCount(), 0u);
}

TEST_F(DeviceTokenRunnerTest, HungChildIsKilledAtTheLimit) {
  std::string script = dir_.Path().string() + "/hang.sh";
  std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
  ::chmod(script.c_str(), 0700);
  SetRunnerSettings({script, region_.BaseUrl(), std::chrono::milliseconds(200)});
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(fetchToken(false).first, "");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // the runner's lock is free again: the next caller starts a new child
  Child(R"({"machineToken":"after","machineType":"linux"})");
  EXPECT_EQ(fetchToken(false).first, "after");
}

}  // namespace
}  // namespace kemor::auth::device_token
