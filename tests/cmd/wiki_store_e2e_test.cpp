// The wiki store through the real kemor program: the knowledge tables at start, the extend info that
// initialize writes for a git folder's wiki row, and the server error codes a login clears.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "base/test_wait.h"
#include "encrypt/encrypt.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"
#include "util/url_query.h"

namespace kemor::cmd::wikistoree2e {
namespace {

using namespace std::chrono_literals;
using kemor::base::testing::Eventually;
using kemor::testing::JsonRpcTestClient;
using nlohmann::json;
namespace fs = std::filesystem;

// Output of a shell command, trailing line breaks kept.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class WikiStoreEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    fs::create_directories(work_ / "cache");
    std::ofstream(work_ / "cache" / "app-config.json") << R"({"preferredLanguage":"en"})";
  }
  void TearDown() override { Stop(); }

  void Start() {
    auto e = kemor::testing::StartEngine(work_, kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work_.string()}});
    ASSERT_TRUE(e.has_value()) << e.error().String();
    engine_ = std::move(*e);
  }
  void Stop() {
    if (engine_) engine_->Kill();
    engine_.reset();
    fs::remove(work_ / ".info.json");  // the next start writes its own
  }
  fs::path Db() const { return work_ / "cache" / "db" / "local.db"; }
  std::string Sql(const std::string& sql) { return Shell("sqlite3 " + Quote(Db().string()) + " " + Quote(sql) + " 2>&1"); }
  void Seed(const std::string& id, const std::string& key, const std::string& extend) {
    ASSERT_EQ(Sql(fmt::format("INSERT INTO agent_wiki_repo (id, workspace_path, name, progress_status, "
                              "wiki_present_status, optimized_catalog, current_document_structure, "
                              "catalogue_think_content, recovery_checkpoint, last_commit_id, last_commit_update, "
                              "gmt_create, gmt_modified, extend_info) VALUES ('{}', '{}', 'n-{}', 'completed', "
                              "'COMPLETED', '', '', '', '', '', '2025-03-01 14:05:09+08:00', "
                              "'2025-03-01 14:05:09+08:00', '2025-03-01 14:05:09+08:00', '{}')",
                              id, key, id, extend)),
              "");
  }
  std::string ExtendInfo(const std::string& id) {
    std::string v = Sql(fmt::format("SELECT extend_info FROM agent_wiki_repo WHERE id = '{}'", id));
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // A git repository on branch main with one commit.
  fs::path GitRepo(const std::string& name) {
    fs::path p = tmp_.Path() / name;
    fs::create_directories(p);
    std::ofstream(p / "a.go") << "package a\n";
    const std::string q = Quote(p.string());
    Shell("git -C " + q + " init -q -b main && git -C " + q + " -c user.name=t -c user.email=t@e add a.go && git -C " + q +
        " -c user.name=t -c user.email=t@e commit -q -m init");
    return p;
  }

  kemor::testing::LoopbackEngineEnv remote_;
  kemor::testing::TempDir tmp_{"kwikie2e"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<base::Process> engine_;
};

TEST_F(WikiStoreEngine, KnowledgeTablesAndInitializeExtendInfo) {
  Start();
  const std::string schema = Sql(".schema agent_knowledge_relation");
  for (const char* idx : {"CREATE INDEX idx_agent_knowledge_source", "CREATE INDEX idx_agent_knowledge_target",
                          "CREATE INDEX idx_agent_knowledge_relation_type",
                          "CREATE UNIQUE INDEX idx_agent_knowledge_unique_relation"}) {
    EXPECT_NE(schema.find(idx), std::string::npos) << idx << "\n" << schema;
  }
  const fs::path p = GitRepo("proj");
  const fs::path q = GitRepo("other");
  ASSERT_EQ(Shell("git -C " + Quote(p.string()) + " rev-parse --abbrev-ref HEAD"), "main\n");
  const std::string kept = R"({"language":"zh","active":false,"branch":"main","extra":"x"})";
  Seed("rp", p.string() + "#wiki#main#wiki#en", "");
  Seed("rq", q.string() + "#wiki#main#wiki#en", kept);

  JsonRpcTestClient client;
  auto sock = json::parse(kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
  ASSERT_TRUE(client.ConnectUnix(sock, 5000ms).has_value());
  auto init = client.Call("initialize", json{{"processId", 1},
                                             {"workspaceFolders", json::array({json{{"uri", p.string()}, {"name", "p"}},
                                                                               json{{"uri", q.string()}, {"name", "q"}}})},
                                             {"ideSeries", "vscode"}});
  ASSERT_TRUE(init.has_value()) << init.error().String();
  ASSERT_TRUE(Eventually([&] { return !ExtendInfo("rp").empty(); }, 5000ms))
      << kemor::testing::ReadFile(work_ / "logs" / "kemor.log");
  auto info = json::parse(ExtendInfo("rp"), nullptr, false);
  ASSERT_TRUE(info.is_object()) << ExtendInfo("rp");
  EXPECT_EQ(info, (json{{"language", "en"}, {"active", true}, {"branch", "main"}, {"shareStatus", ""},
                        {"server_error_code", ""}, {"zarn_version", ""}}));
  EXPECT_EQ(ExtendInfo("rq"), kept);

  // a second start over the same folder creates nothing and changes nothing
  const std::string master = Sql("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  const std::string relations = Sql("SELECT COUNT(*) FROM agent_knowledge_relation");
  Stop();
  Start();
  EXPECT_EQ(Sql("SELECT type, name, sql FROM sqlite_master ORDER BY name"), master);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM agent_knowledge_relation"), relations);
  EXPECT_EQ(ExtendInfo("rq"), kept);
}

json PassStatus(const std::string& id) {
  return {{"id", id}, {"accountId", "acc-" + id}, {"name", "Ann"}, {"whitelistStatus", "PASS"}, {"expireTime", 1}};
}

std::string Encoded(const std::string& text) { return util::QueryEscape(encrypt::CustomEncryptV1(text)); }

TEST_F(WikiStoreEngine, LoginClearsServerErrorCodes) {
  auto& svc = remote_.Service();
  svc.SetUserStatus(PassStatus("u-1"));
  svc.SetGrants(json::array({{{"userId", "u-1"}, {"userName", "Ann"}, {"grantType", "personal"}}}));
  Start();
  const std::string withCode =
      R"({"language":"en","active":true,"branch":"main","shareStatus":"on","server_error_code":"42901","zarn_version":"1.0.0.dev"})";
  const std::string otherCode =
      R"({"language":"zh","active":false,"branch":"dev","shareStatus":"","server_error_code":"42901","zarn_version":""})";
  const std::string clean = R"({"language":"en","active":true,"branch":"x","shareStatus":"","server_error_code":"","zarn_version":""})";
  Seed("a", "/pa#wiki#main#wiki#en", withCode);
  Seed("b", "/pb#wiki#dev#wiki#zh", otherCode);
  Seed("c", "/pc#wiki#x#wiki#en", clean);
  Seed("bad", "/pd#wiki#x#wiki#en", "not json");

  JsonRpcTestClient client;
  auto sock = json::parse(kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
  ASSERT_TRUE(client.ConnectUnix(sock, 5000ms).has_value());
  auto nonce = client.CallResult("login/generate_nonce", json::object(), 15000ms);
  ASSERT_TRUE(nonce.has_value());
  std::string auth = Encoded(json{{"uid", "u-1"}, {"aid", "a-1"}, {"orgId", ""}, {"name", "Ann"}}.dump());
  std::string token = Encoded("tk-9\nrf-9\n4102444800000");
  auto cb = client.CallResult("login/auth_callback",
                              {{"nonce", (*nonce)["nonce"]}, {"auth", auth}, {"tokenString", token}}, 15000ms);
  ASSERT_TRUE(cb.has_value());
  ASSERT_EQ((*cb)["success"], true) << cb->dump();

  ASSERT_TRUE(Eventually([&] { return ExtendInfo("b").find("42901") == std::string::npos; }, 10000ms))
      << ExtendInfo("b");
  for (const auto& id : {"a", "b"}) {
    auto j = json::parse(ExtendInfo(id));
    EXPECT_EQ(j["server_error_code"], "") << id;
  }
  auto a = json::parse(ExtendInfo("a"));
  EXPECT_EQ(a["shareStatus"], "on");
  EXPECT_EQ(a["zarn_version"], "1.0.0.dev");
  EXPECT_EQ(ExtendInfo("c"), clean);
  EXPECT_EQ(ExtendInfo("bad"), "not json");
  EXPECT_TRUE(Eventually([&] {
    return kemor::testing::ReadFile(work_ / "logs" / "kemor.log").find("[ResetUserInfo] failed to unmarshal extend info") !=
           std::string::npos;
  }, 5000ms));
}

}  // namespace
}  // namespace kemor::cmd::wikistoree2e
