// A workspace folder's hashed tree through the real kemor program: built in the background after
// "initialize", written under the work folder, restored from it on the next start without reading the
// unchanged files, and reported to the (loopback) remote service.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "definition/records.h"
#include "support/fake_remote_service.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::cmd {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeRemoteService;
using kemor::testing::HttpReply;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::RecordedRequest;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kTreeAppCode = "tcod";
constexpr const char* kTreeAppSalt = "TESTSALT0123456789abcdefghijklmn";

bool WaitForTree(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every node of the tree file, by relative path.
void CollectNodes(const json& n, std::map<std::string, json>& out) {
  out[n.value("relativePath", "")] = n;
  if (auto it = n.find("children"); it != n.end()) {
    for (const auto& c : *it) CollectNodes(c, out);
  }
}

class WorkspaceTreeE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_ / "bin");
    fake_ = std::make_unique<FakeRemoteService>(testing::EngineServiceOptions(kTreeAppCode, kTreeAppSalt));
    fake_->server().Route("POST", "/algo/api/v1/tracking", [this](const RecordedRequest& req) {
      auto body = json::parse(fake_->DecodedBody(req), nullptr, false);
      if (body.is_object()) body = json::array({body});
      std::lock_guard lock(mu_);
      if (body.is_array()) {
        for (auto& e : body) events_.push_back(e);
      }
      return HttpReply::Json({{"success", true}});
    });
    ASSERT_TRUE(fake_->Start());
    fake_->SetNodeLists(json{{"centerNodes", json::array({fake_->Endpoint()})}, {"inferNodes", json::array({fake_->Endpoint()})}});
    json env = {{"remote_config",
                 {{"login_url", "https://login.example.test/device/selectAccounts"},
                  {"big_model_endpoint", fake_->Endpoint()},
                  {"message_encode", "1"}}},
                {"remoting_config", {{"app_code", kTreeAppCode}, {"app_salt", kTreeAppSalt}}}};
    std::ofstream(work_ / "bin" / "env.json") << env.dump(2);
    MakeFixture();
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
    fake_->Stop();
  }

  void MakeFixture() {
    ASSERT_EQ(Shell("git init -q '" + ws_.string() + "' && git -C '" + ws_.string() +
                    "' remote add origin 'https://user:tok@h/x.git' && echo ok"),
              "ok");
    WriteText(ws_ / "src/a.go", "package src\n\nfunc A() int { return 1 }\n");
    WriteText(ws_ / "src/b.go", "package src\n\nfunc B() int { return 2 }\n");
    WriteText(ws_ / "lib/only.go", "package lib\n\nconst Only = 1\n");
    WriteText(ws_ / "docs/guide.md", "# Guide\n\nHow to use it.\n");
    WriteText(ws_ / "node_modules/x/i.js", "module.exports = 1;\n");
    WriteText(ws_ / ".env", "TOKEN=do-not-index\n");
    WriteText(ws_ / "img.png", "an image that is text\n");
    WriteText(ws_ / "big.bin", std::string(2 * 1024 * 1024, 'b'));
    WriteText(ws_ / ".aiignore", "docs/\n");
    for (int i = 0; i <= 1000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "many/f%04d.txt", i);
      WriteText(ws_ / name, "0123456789abcdefghi\n");  // 20 bytes
    }
  }

  void Launch(bool traced) {
    base::ProcessOptions opts;
    opts.argv = {testing::KemorBinary(), "start", "--workDir", work_.string()};
    if (traced) {
      opts.argv.insert(opts.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-e", "trace=openat", "-o", trace_.string()});
    }
    opts.env = {"KEMOR_HOME=" + work_.string(), "KEMOR_PROCESS_HOME=" + work_.string(), "HOME=" + work_.string(),
                "PATH=/usr/bin:/bin"};
    opts.timeout = 120s;
    auto p = base::Process::Start(base::Background(), opts);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
    ASSERT_TRUE(WaitForTree([&] { return fs::exists(work_ / ".info.json"); }, 30000ms)) << Log();
  }
  void Initialize() {
    auto path = json::parse(testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    JsonRpcTestClient client;
    auto st = client.ConnectUnix(path, 5000ms);
    ASSERT_TRUE(st.has_value()) << (st ? "" : st.error().String());
    auto init = client.Call("initialize", json{{"processId", 1},
                                              {"workspaceFolders", json::array({json{{"uri", "file://" + ws_.string()}, {"name", "ws"}}})},
                                              {"ideSeries", "vscode"}});
    ASSERT_TRUE(init.has_value()) << init.error().String();
    client.Close();
  }
  void Stop(bool traced = false) {
    pid_t pid = engine_->Pid();
    if (traced) {
      // the engine is the first process the trace names
      std::ifstream trace(trace_);
      std::string first;
      std::getline(trace, first);
      pid = static_cast<pid_t>(std::atoi(first.c_str()));
      ASSERT_GT(pid, 0);
    }
    ::kill(pid, SIGTERM);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
    auto r = engine_->Wait(ctx);
    cancel();
    ASSERT_TRUE(r.has_value()) << r.error().String();
    engine_.reset();
  }
  std::string Log() { return testing::ReadFile(work_ / "logs" / "kemor.log"); }
  fs::path TreeFile() const {
    return work_ / "index/tree/v2_dev" / ("ws_" + definition::GetWorkspaceId(ws_.string()) + ".json");
  }
  std::vector<json> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  testing::TempDir tmp_{"kwt"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path ws_ = fs::weakly_canonical(tmp_.Path()) / "ws";
  fs::path trace_ = tmp_.Path() / "openat.txt";
  std::unique_ptr<FakeRemoteService> fake_;
  std::unique_ptr<base::Process> engine_;
  std::mutex mu_;
  std::vector<json> events_;
};

TEST_F(WorkspaceTreeE2e, TheFirstBuildIsStoredReportedAndRestoredWithoutReadingFiles) {
  Launch(false);
  Initialize();
  ASSERT_TRUE(WaitForTree([&] { return fs::exists(TreeFile()); }, 10000ms)) << Log();
  ASSERT_TRUE(WaitForTree([&] { return Log().find("BUILD SUCCESS 【INITIALIZE】") != std::string::npos; }, 5000ms)) << Log();
  // a second initialize of the folder reaches the same, built tree (its background step opens it) and
  // builds no second one
  Initialize();
  ASSERT_TRUE(WaitForTree([&] { return Log().find("MerkleTree already open for workspace") != std::string::npos; },
                          5000ms)) << Log();
  EXPECT_EQ(Log().find("BUILD SUCCESS 【INITIALIZE】"), Log().rfind("BUILD SUCCESS 【INITIALIZE】"));

  auto tree = json::parse(testing::ReadFile(TreeFile()), nullptr, false);
  ASSERT_TRUE(tree.is_object());
  // src, lib, docs, many; 1001 + 8 files; a.go, b.go, only.go and the first 1000 of many/ indexing
  EXPECT_EQ(tree["dirNum"], 4);
  EXPECT_EQ(tree["fileNum"], 1009);
  EXPECT_EQ(tree["indexingFileNum"], 1003);
  EXPECT_EQ(tree["rootPath"], ws_.string());
  std::map<std::string, json> nodes;
  CollectNodes(tree["root"], nodes);
  for (const auto& [path, n] : nodes) {
    EXPECT_EQ(path.find("node_modules"), std::string::npos) << path;
    EXPECT_NE(path.rfind(".git", 0), 0u) << path;
  }
  struct Expect {
    std::string path;
    bool indexing;
  };
  for (const auto& e : {Expect{".env", false}, Expect{"img.png", false}, Expect{"big.bin", false}, Expect{"docs/guide.md", false},
                        Expect{".aiignore", false}, Expect{"src/a.go", true}, Expect{"many/f0999.txt", true},
                        Expect{"many/f1000.txt", false}}) {
    ASSERT_TRUE(nodes.count(e.path)) << e.path;
    EXPECT_EQ(nodes[e.path]["indexing"], e.indexing) << e.path;
  }
  EXPECT_EQ(nodes["big.bin"]["fileType"], 6);  // large, and binary by its extension
  int manyIndexing = 0;
  for (const auto& c : nodes["many"]["children"]) manyIndexing += c["indexing"].get<bool>() ? 1 : 0;
  EXPECT_EQ(manyIndexing, 1000);

  // a folder with one indexing file: the digest of that file's digest text
  std::string want = Shell("printf %s \"$(sha256sum '" + (ws_ / "lib/only.go").string() +
                           "' | cut -c1-64)\" | sha256sum | cut -c1-64");
  EXPECT_EQ(nodes["lib"]["rhash"], want);
  EXPECT_EQ(nodes["lib"]["hash"], want);

  Stop();
  // the first build's event, the remote without its user information
  const json* first = nullptr;
  auto events = Events();
  for (const auto& e : events) {
    if (e.value("event_type", "") == "chat-codebase-mtree-first-build" && e["event_data"].value("workspace_path", "") == ws_.string()) {
      first = &e;
    }
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)["event_data"]["remote_origin"], "https://h/x.git");
  EXPECT_EQ((*first)["event_data"]["total_leaf_node_cnt"], "1009");
  EXPECT_EQ((*first)["event_data"]["total_indexing_leaf_node_cnt"], "1003");
  for (const auto& e : events) EXPECT_EQ(e.dump().find("user:tok@"), std::string::npos);

  // restart with nothing changed: restored from the stored tree, no fixture file opened to hash or classify it
  const std::string before = testing::ReadFile(TreeFile());
  Launch(true);
  Initialize();
  ASSERT_TRUE(WaitForTree([&] { return Log().find("BUILD SUCCESS 【RESTORE FROM DISK】") != std::string::npos; }, 20000ms)) << Log();
  Stop(true);
  std::ifstream trace(trace_);
  std::string line;
  int opened = 0;
  int readStored = 0;  // the trace is real: it shows the stored tree being read
  const std::string prefix = "\"" + ws_.string() + "/";
  while (std::getline(trace, line)) {
    if (line.find(TreeFile().string()) != std::string::npos) ++readStored;
    size_t at = line.find(prefix);
    if (at == std::string::npos || line.find("O_DIRECTORY") != std::string::npos) continue;
    std::string rel = line.substr(at + prefix.size(), line.find('"', at + 1) - at - prefix.size());
    if (rel.rfind(".git/", 0) == 0 || rel == ".gitignore" || rel == ".aiignore" || rel == ".kemorignore") continue;
    ADD_FAILURE() << "opened " << rel;
    ++opened;
  }
  EXPECT_EQ(opened, 0);
  EXPECT_GT(readStored, 0);
  auto after = json::parse(testing::ReadFile(TreeFile()), nullptr, false);
  EXPECT_EQ(after["root"]["rhash"], json::parse(before)["root"]["rhash"]);
}

}  // namespace
}  // namespace kemor::cmd
