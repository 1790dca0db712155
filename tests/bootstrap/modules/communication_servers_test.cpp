#include "bootstrap/modules/communication_servers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "auth/login_server.h"
#include "base/clock.h"
#include "bootstrap/modules/modules.h"
#include "core/transport/comm_server.h"
#include "global/global.h"
#include "config/env_config.h"
#include "remoting/settings.h"
#include "storage/blevesearch/camel_case_ext.h"
#include "prompt/engine.h"
#include "support/fake_remote_service.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::bootstrap::modules {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

class CommServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("kcs");  // short: the socket path inside stays under the limit
    dir_ = tmp_->Path();
    saved_ = global::WorkDir;
    global::WorkDir = dir_.string();
    clock_ = std::make_shared<base::FakeClock>();
    base::SetClock(clock_);
  }
  void TearDown() override {
    module_.reset();
    base::SetClock(nullptr);
    core::transport::SetManagerInst(nullptr);
    global::WorkDir = saved_;
    tmp_.reset();
  }
  void StartModule(const std::string& transportType, int inFd = 0, int outFd = 1) {
    quit_ = base::Chan<std::string>(1);
    module_ = std::make_unique<CommunicationServersModule>(dir_.string(), false, transportType, quit_, inFd, outFd);
    ASSERT_TRUE(module_->Start(base::Background()));
  }
  std::optional<kemor::testing::TempDir> tmp_;
  fs::path dir_;
  std::string saved_;
  std::shared_ptr<base::FakeClock> clock_;
  base::Chan<std::string> quit_{1};
  std::unique_ptr<CommunicationServersModule> module_;
};

TEST_F(CommServersTest, InfoFilesAnnounceThePrivateSocketAndGoAwayOnStop) {
  StartModule("");
  auto sock = (dir_ / "kemor.sock").string();
  const int wsPort = module_->TransportInfo().WsPort;
  EXPECT_GT(wsPort, 0);
  EXPECT_EQ(::kemor::testing::ReadFile(dir_ / ".info"), fmt::format("{}\n{}\n{}\n", wsPort, ::getpid(), sock));
  EXPECT_EQ(::kemor::testing::ReadFile(dir_ / ".info.json"),
            fmt::format(R"({{"websocketPort":{},"pid":{},"ipcServerPath":"{}","isDev":false}})", wsPort, ::getpid(), sock));
  for (const char* f : {".info", ".info.json", "kemor.sock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  ASSERT_TRUE(module_->Stop(base::Background()));
  EXPECT_FALSE(fs::exists(dir_ / ".info"));
  EXPECT_FALSE(fs::exists(dir_ / ".info.json"));
  EXPECT_FALSE(fs::exists(sock));
  // the watcher has stopped: nothing comes back
  clock_->Advance(60s);
  EXPECT_FALSE(fs::exists(dir_ / ".info.json"));
}

TEST_F(CommServersTest, WatcherRestoresInfoJson) {
  StartModule("websocket");
  auto json = dir_ / ".info.json";
  std::string kept = ::kemor::testing::ReadFile(json);
  fs::remove(json);
  // the idle timer and the watcher's sleep: wait until the watcher sleeps again before moving time on
  ASSERT_TRUE(WaitFor([&] { return clock_->PendingTimers() >= 2; }));
  const size_t sleeping = clock_->PendingTimers();
  clock_->Advance(5s);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(json) && ::kemor::testing::ReadFile(json) == kept; }));
  // after the fast phase the check runs every 30 s
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock_->WaitForTimers(sleeping));
    clock_->Advance(5s);
  }
  ASSERT_TRUE(clock_->WaitForTimers(sleeping));  // the sixth check is done and the watcher sleeps again
  std::ofstream(json) << "changed";
  clock_->Advance(29s);
  // had the check fallen due, the watcher would rewrite the file before it sleeps again
  ASSERT_TRUE(clock_->WaitForTimers(sleeping));
  EXPECT_EQ(::kemor::testing::ReadFile(json), "changed");
  clock_->Advance(1s);
  EXPECT_TRUE(WaitFor([&] { return ::kemor::testing::ReadFile(json) == kept; }));
}

TEST_F(CommServersTest, IdleEngineQuitsWithServerTimeout) {
  StartModule("");
  clock_->Advance(core::transport::IdleTimeout - 1s);
  EXPECT_FALSE(quit_.TryRecv().has_value());
  clock_->Advance(1s);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 0s);
  (void)ctx;
  ASSERT_TRUE(WaitFor([&] {
    auto r = quit_.TryRecv();
    if (r) {
      EXPECT_EQ(*r, "server timeout");
    }
    return r.has_value();
  }));
  cancel();
}

TEST_F(CommServersTest, StdioNeverQuitsForIdleness) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  StartModule("stdio", in[0], out[1]);
  EXPECT_EQ(::kemor::testing::ReadFile(dir_ / ".info"), fmt::format("0\n{}\n\n", ::getpid()));
  EXPECT_FALSE(fs::exists(dir_ / "kemor.sock"));
  EXPECT_EQ(module_->TransportInfo().ServerTimer, nullptr);  // nothing counts idle time
  clock_->Advance(core::transport::IdleUnlimitedTimeout * 2);
  ASSERT_TRUE(clock_->WaitForTimers(1));  // only the info file watcher, asleep again
  EXPECT_FALSE(quit_.TryRecv().has_value());
  ::close(in[1]);
  ::close(out[0]);
}

// The status line of one GET on 127.0.0.1:port, or -1 when nothing answers.
int LoopbackGetStatus(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  std::string req = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", path, port);
  (void)::write(fd, req.data(), req.size());
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  int status = -1;
  if (std::sscanf(got.c_str(), "HTTP/1.1 %d", &status) != 1) return -1;
  return status;
}

TEST_F(CommServersTest, ProfileServerServesOnlyThePagesWebsocketPath) {
  StartModule("");
  const int profilePort = static_cast<int>(global::ProfileWebsocketPort);
  const int httpPort = static_cast<int>(global::HttpPort);
  ASSERT_GT(profilePort, 0);
  ASSERT_GT(httpPort, 0);
  EXPECT_NE(profilePort, httpPort);
  auto authServer = auth::AuthServer();
  ASSERT_TRUE(authServer);
  ASSERT_TRUE(authServer->Cm()) << "the login server carries the profile page's client manager";
  // the account side does not serve the page's websocket yet (501); nothing else is routed there
  EXPECT_EQ(LoopbackGetStatus(profilePort, "/ws"), 501);
  EXPECT_EQ(LoopbackGetStatus(profilePort, "/profile"), 404);
  EXPECT_EQ(LoopbackGetStatus(httpPort, "/profile"), 501);
  ASSERT_TRUE(module_->Stop(base::Background()));
  EXPECT_EQ(LoopbackGetStatus(profilePort, "/ws"), -1);
}

TEST(QuitChanTest, OneReasonWaitsLaterOnesAreDropped) {
  base::Chan<std::string> q(1);  // as the start routine makes it
  EXPECT_TRUE(q.TrySend("first"));
  EXPECT_FALSE(q.TrySend("second"));
  auto first = q.Recv(base::Background());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "first");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_FALSE(q.Recv(ctx).has_value());
}

// The modules' services talk to a loopback stand-in of the remote service and keep their files in a
// temporary home, never the developer's.
class RegistrationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("KEMOR_HOME");
    if (old != nullptr) oldHome_ = old;
    ::setenv("KEMOR_HOME", home_.Path().c_str(), 1);
    // The service signs and encodes as the engine does, so the election takes its node lists and never
    // falls back to the built-in hosts.
    fake_ = std::make_unique<kemor::testing::FakeRemoteService>(
        kemor::testing::EngineServiceOptions(remoting::Settings().AppCode, remoting::Settings().AppSalt));
    ASSERT_TRUE(fake_->Start());
    fake_->SetNodeLists(nlohmann::json{{"centerNodes", nlohmann::json::array({fake_->Endpoint()})},
                                       {"inferNodes", nlohmann::json::array({fake_->Endpoint()})}});
    nlohmann::json env = {{"remote_config",
                           {{"login_url", "https://login.example.test/device/selectAccounts"},
                            {"big_model_endpoint", fake_->Endpoint()}}}};
    config::loadEnvConfigFrom(home_.Write("env.json", env.dump()));
    config::ConfigureRemoteConfig();
  }
  void TearDown() override {
    config::ResetEnvConfigState();
    fake_->Stop();
    if (oldHome_) {
      ::setenv("KEMOR_HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("KEMOR_HOME");
    }
  }
  kemor::testing::TempDir home_{"kreg"};
  std::unique_ptr<kemor::testing::FakeRemoteService> fake_;
  std::optional<std::string> oldHome_;
};

TEST_F(RegistrationRun, TableIsConsistentAndEveryModuleStarts) {
  const auto& table = RegistrationTable();
  ASSERT_EQ(table.size(), 29u);
  std::set<std::string> names;
  for (const auto& m : table) EXPECT_TRUE(names.insert(m.name).second) << m.name;
  for (const auto& m : table) {
    for (const char* dep : m.waitsFor) EXPECT_TRUE(names.count(dep)) << m.name << " waits for " << dep;
  }
  // the modules the link needs start before the others, so they wait for none of them
  for (const char* name : LinkWaitsFor()) {
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& m) { return std::string(m.name) == name; });
    ASSERT_NE(it, table.end()) << name;
    EXPECT_TRUE(it->waitsFor.empty()) << name;
  }
  EXPECT_EQ(std::string(table.front().name), "remoting");
  EXPECT_EQ(std::string(table.back().name), "hook");

  auto manager = BootstrapManager::NewBootstrapManager(common::logging::Logger(), "kemor", "1.0.0.dev");
  manager->SetReporter(nullptr);
  RegisterModules(manager, false);
  auto started = manager->Start(base::Background(), 300s);
  for (const auto& m : table) EXPECT_EQ(manager->GetState(m.name), "running") << m.name;
  if (!started) {
    manager->RegisterDoneReport(base::Background(), 0s);
    (void)WaitFor([&] { return !manager->GetMetrics().ModuleMetrics.empty(); });
    for (const auto& m : manager->GetMetrics().ModuleMetrics) {
      if (!m.Error.empty()) ADD_FAILURE() << m.Name << ": " << m.Error;
    }
  }
  ASSERT_TRUE(started) << started.error().String();
  // The prompt module filled the plain store from the texts built into the program.
  EXPECT_TRUE(prompt::Engine().get("freeChatSystemKey").has_value());
  // The kvstore module registered the full-text token filter the text indexes name.
  EXPECT_TRUE(storage::blevesearch::NewTokenFilter(storage::blevesearch::kCamelCaseExtFilter));
  // The election asked the loopback service for its node lists.
  EXPECT_TRUE(WaitFor([&] { return !fake_->server().RequestsTo("/algo/api/v3/service/region/endpoints").empty(); }));
  // Stopping ends what the modules started (threads included) and leaves each one stopped.
  ASSERT_TRUE(manager->Stop(base::Background()));
  for (const auto& m : table) EXPECT_EQ(manager->GetState(m.name), "stopped") << m.name;
}

TEST(Registration, AFailedDependencyFailsItsWaiters) {
  auto manager = BootstrapManager::NewBootstrapManager(common::logging::Logger(), "kemor", "1.0.0.dev");
  manager->SetReporter(nullptr);
  manager->MustRegister(std::make_shared<WaitingModule>("database", std::vector<std::string>{},
                                                        [](const base::Context&) -> base::Status { return base::Fail("disk gone"); }));
  manager->MustRegister(std::make_shared<WaitingModule>("meta", std::vector<std::string>{"database"}));
  manager->MustRegister(std::make_shared<WaitingModule>("worktree", std::vector<std::string>{"meta"}));
  manager->MustRegister(std::make_shared<WaitingModule>("graph", std::vector<std::string>{}));
  manager->MustRegister(std::make_shared<WaitingModule>("lonely", std::vector<std::string>{"nobody"}));
  ASSERT_FALSE(manager->Start(base::Background(), 300s));
  EXPECT_EQ(manager->GetState("graph"), "running");
  std::map<std::string, std::string> errors;
  manager->RegisterDoneReport(base::Background(), 0s);
  ASSERT_TRUE(WaitFor([&] { return !manager->GetMetrics().ModuleMetrics.empty(); }));
  for (const auto& m : manager->GetMetrics().ModuleMetrics) errors[m.Name] = m.Error;
  EXPECT_EQ(errors["meta"], "wait for database module failed: dependent module database failed to start");
  EXPECT_EQ(errors["worktree"], "dependent module meta failed to start");  // handed on unchanged
  EXPECT_EQ(errors["lonely"], "wait for nobody module failed: module nobody not registered");
}

}  // namespace
}  // namespace kemor::bootstrap::modules
