// The settings, feature-flag, extension and image-upload methods and the message catalogue through the
// real kemor program and its socket, with two clients.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "core/transport/peer.h"
#include "encrypt/encrypt.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::core::api::config {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;

class SettingsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    Prepare();
    auto p = testing::StartEngine(work_);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
    a_ = Connect();
    b_ = Connect();
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
  }
  virtual void Prepare() {}

  std::unique_ptr<Peer> Connect() {
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto p = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    EXPECT_TRUE(p.has_value());
    return std::unique_ptr<Peer>(p.value_or(nullptr));
  }
  static json Req(int id, const std::string& method, json params = json::object()) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  }
  // Sends a request and returns its reply; engine requests met on the way are answered and kept.
  json Call(Peer& peer, int id, const std::string& method, json params = json::object()) {
    peer.Send(Req(id, method, params));
    while (true) {
      auto m = peer.Recv(10s);
      if (!m) {
        ADD_FAILURE() << "no reply to " << method;
        return json();
      }
      if (m->contains("method")) {
        Keep(peer, *m);
        continue;
      }
      if ((*m)["id"] == id) return *m;
    }
  }
  void Keep(Peer& peer, const json& m) {
    if (m.contains("id")) peer.Send(json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", nullptr}});
    (&peer == a_.get() ? seenA_ : seenB_).push_back(m);
  }
  // Waits for an engine message of that method on the peer (answering engine requests).
  std::optional<json> WaitFor(Peer& peer, const std::string& method) {
    auto& seen = &peer == a_.get() ? seenA_ : seenB_;
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i]["method"] == method) {
        json m = seen[i];
        seen.erase(seen.begin() + static_cast<long>(i));
        return m;
      }
    }
    while (auto m = peer.Recv(10s)) {
      if (!m->contains("method")) continue;
      if ((*m)["method"] == method) {
        if (m->contains("id")) peer.Send(json{{"jsonrpc", "2.0"}, {"id", (*m)["id"]}, {"result", nullptr}});
        return m;
      }
      Keep(peer, *m);
    }
    return std::nullopt;
  }
  json Settings() const {
    std::ifstream in(work_ / "cache" / "app-config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str(), nullptr, false);
  }

  testing::LoopbackEngineEnv remote_;
  testing::TempDir tmp_{"kcfg"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<base::Process> engine_;
  std::unique_ptr<Peer> a_, b_;
  std::vector<json> seenA_, seenB_;
};

TEST_F(SettingsE2E, ReadChangeAndBroadcast) {
  auto fresh = Call(*a_, 1, "config/getGlobal");
  const json& g = fresh["result"];
  EXPECT_EQ(g["commandDenyList"], "rm,mv,sudo,wget,curl,chown");
  EXPECT_EQ(g["enableAutoMemory"], true);
  EXPECT_EQ(g["endpoint"], "");
  EXPECT_EQ(g["terminalRunMode"], "askEveryTime");

  auto upd = Call(*a_, 2, "config/updateGlobal", json{{"mcpAutoRun", "enable"}});
  EXPECT_EQ(upd["result"]["success"], true) << upd.dump();
  for (Peer* p : {a_.get(), b_.get()}) {
    auto note = WaitFor(*p, "config/changeGlobal");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ((*note)["params"]["mcpAutoRun"], "enable");
    EXPECT_EQ((*note)["params"]["commandDenyList"], "rm,mv,sudo,wget,curl,chown");
  }
  auto file = Settings();
  EXPECT_EQ(file["mcpAutoRun"], "enable");
  EXPECT_EQ(file["commandDenyList"], "rm,mv,sudo,wget,curl,chown");
  EXPECT_EQ(file["terminalRunMode"], "askEveryTime");

  auto batch = Call(*a_, 3, "config/updateBatch", json{{"updates", {{"enableAutoMemory", "false"}}}});
  EXPECT_EQ(batch["error"]["code"], -32603);
  EXPECT_EQ(batch["error"]["message"], "type mismatch for field enableAutoMemory");
  batch = Call(*a_, 4, "config/updateBatch", json{{"updates", {{"noSuchSetting", "x"}}}});
  EXPECT_EQ(batch["error"]["message"], "cannot set field: noSuchSetting");
  batch = Call(*a_, 5, "config/updateBatch", json{{"updates", {{"enableAutoMemory", false}}}});
  EXPECT_EQ(batch["result"], (json{{"success", true}}));
  EXPECT_EQ(Settings()["enableAutoMemory"], false);

  struct WebCase {
    std::string value, code;
  };
  for (const auto& c : {WebCase{"disabled", "InvalidParams"}, WebCase{"", "InvalidParams"}}) {
    auto r = Call(*a_, 6, "config/updateGlobalWebToolsAutoExecute", json{{"webToolsExecutionMode", c.value}});
    EXPECT_EQ(r["result"]["success"], false);
    EXPECT_EQ(r["result"]["errorCode"], c.code);
    EXPECT_EQ(r["result"]["errorMessage"], "Invalid WebToolsExecutionMode");
  }
  auto web = Call(*a_, 7, "config/updateGlobalWebToolsAutoExecute", json{{"webToolsExecutionMode", "enabledAutoExecute"}});
  EXPECT_EQ(web["result"]["success"], true);
  EXPECT_EQ(Settings()["webToolsExecutionMode"], "enabledAutoExecute");

  auto allow = Call(*b_, 8, "config/appendCommandAllowList", json{{"commandString", "git status && npm test | grep ok"}});
  EXPECT_EQ(allow["result"]["success"], true);
  EXPECT_EQ(Call(*b_, 9, "config/getGlobal")["result"]["commandAllowList"], "git status,npm test,grep ok");

  EXPECT_EQ(Call(*b_, 10, "config/getEndpoint")["result"], (json{{"endpoint", ""}}));
  EXPECT_EQ(Call(*b_, 11, "settings/change", json::object())["result"], json::object());
  EXPECT_EQ(Call(*b_, 12, "config/updateProjectConfiguration", json{{"quest", nullptr}})["result"], (json{{"success", true}}));

  // A notification runs and is never answered.
  a_->Send(json{{"jsonrpc", "2.0"}, {"method", "config/updateGlobalTerminalRunMode"}, {"params", {{"terminalRunMode", "autoRun"}}}});
  auto note = WaitFor(*b_, "config/changeGlobal");
  while (note && (*note)["params"]["terminalRunMode"] != "autoRun") note = WaitFor(*b_, "config/changeGlobal");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(Settings()["terminalRunMode"], "autoRun");
  auto ping = Call(*a_, 13, "ping");
  EXPECT_EQ(ping["id"], 13);
}

TEST_F(SettingsE2E, EndpointChangeReachesEveryClient) {
  // A new endpoint and then the same one again: both are announced, and the model list goes.
  int id = 1;
  for (const std::string endpoint : {"https://dedicated.example", "https://dedicated.example", ""}) {
    auto r = Call(*a_, id++, "config/updateEndpoint", json{{"endpoint", endpoint}});
    EXPECT_EQ(r["result"], (json{{"success", true}})) << r.dump();
    for (Peer* p : {a_.get(), b_.get()}) {
      auto note = WaitFor(*p, "config/changeEndpoint");
      ASSERT_TRUE(note.has_value()) << endpoint;
      EXPECT_TRUE(note->contains("id")) << "sent as a request";
      EXPECT_EQ((*note)["params"], (json{{"endpoint", endpoint}}));
      for (const char* method : {"config/refreshModels", "model/refresh"}) {
        auto models = WaitFor(*p, method);
        ASSERT_TRUE(models.has_value()) << method;
        EXPECT_FALSE(models->contains("id")) << method << " is a notification";
        EXPECT_EQ((*models)["params"], json::object()) << method;
      }
    }
    EXPECT_EQ(Call(*b_, id++, "config/getEndpoint")["result"], (json{{"endpoint", endpoint}}));
    EXPECT_EQ(Settings()["endpoint"], endpoint);
    // config/getGlobal never shows the endpoint.
    EXPECT_EQ(Call(*b_, id++, "config/getGlobal")["result"]["endpoint"], "");
  }
}

TEST_F(SettingsE2E, FeatureFlagsExtensionsAndImages) {
  auto flags = Call(*a_, 1, "feature/getFeatureFlags");
  EXPECT_EQ(flags["result"]["result"]["features"], (json::array({{{"name", "wiki"}, {"enabled", true}}})));
  EXPECT_EQ(flags["result"]["errorCode"], "");
  flags = Call(*a_, 2, "feature/getFeatureFlags", json{{"features", {"wiki", "chat", "wiki"}}});
  EXPECT_EQ(flags["result"]["result"]["features"],
            (json::array({{{"name", "wiki"}, {"enabled", true}}, {{"name", "chat"}, {"enabled", false}}, {{"name", "wiki"}, {"enabled", true}}})));

  EXPECT_EQ(Call(*a_, 3, "extension/contextProvider/loadComboBoxItems", json{{"identifier", "nobody"}})["result"], json::array());
  auto kb = Call(*a_, 40, "kb/list", json{{"requestId", "r1"}, {"sessionId", "s"}});
  EXPECT_EQ(kb["error"]["code"], -32603);
  EXPECT_EQ(kb["error"]["message"], "knowledge base listing is not available");
  auto ext = Call(*a_, 4, "extension/query");
  EXPECT_EQ(ext["result"]["commandShowPosition"], "bottom");

  std::string gif = tmp_.Write("a.gif", std::string("GIF89a") + std::string(20, '\0'));
  auto r = Call(*a_, 5, "image/upload", json{{"imageUri", gif}, {"requestId", "c-1"}});
  EXPECT_EQ(r["result"]["errorCode"], "not_support_image_type");
  EXPECT_EQ(r["result"]["result"]["requestId"], "c-1");
  r = Call(*a_, 6, "image/upload", json{{"imageUri", tmp_.File("missing.png")}, {"requestId", "c-2"}});
  EXPECT_EQ(r["result"]["errorCode"], "unknown_error");
  EXPECT_EQ(r["result"]["errorMessage"], "Unknown Error");

  std::string png = tmp_.Write("a.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0'));
  r = Call(*a_, 7, "image/upload", json{{"imageUri", png}, {"requestId", "c-3"}});
  EXPECT_EQ(r["result"]["result"]["success"], true);
  EXPECT_EQ(r["result"]["result"]["requestId"], "");
  EXPECT_EQ(r["result"]["requestId"].get<std::string>().size(), 36u);
  // Nobody is signed in: the upload fails, and every client hears of it.
  for (Peer* p : {a_.get(), b_.get()}) {
    auto note = WaitFor(*p, "image/uploadResultNotification");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ((*note)["params"]["result"]["requestId"], "c-3");
    EXPECT_EQ((*note)["params"]["errorCode"], "image_upload_error");
  }
}

class CatalogueE2E : public SettingsE2E {
 protected:
  void Prepare() override {
    auto& server = remote_.Service().server();
    const std::string text = "error.code.45408=File edit took too long (served)";
    server.Route("GET", "/release/public/resources/i18n/zh_CN.properties", testing::HttpReply::Text(text));
    // One language of one key: a new language to the catalogue, so it is applied whatever its size.
    server.Route("GET", "/release/public/resources/i18n/metadata.json",
                 testing::HttpReply::Json(json{{"xx_XX", {{"language", "xx_XX"}, {"md5_hash", encrypt::Md5EncodeBytes(text)},
                                                          {"key_count", 1}, {"download_url", "zh_CN.properties"}}}}));
  }
};

TEST_F(CatalogueE2E, FirstStartSeedsAndTheFirstCycleWritesBack) {
  const fs::path dir = work_ / "cache" / "i18n";
  EXPECT_TRUE(fs::exists(dir / "zh_CN.properties"));
  auto end = std::chrono::steady_clock::now() + 10s;
  // The language file is written first, then the catalogue names it.
  auto written = [&] {
    return fs::exists(dir / "xx_XX.properties") &&
           testing::ReadFile(dir / "metadata.json").find("\"xx_XX\"") != std::string::npos;
  };
  while (!written() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(dir / "xx_XX.properties"));
  EXPECT_EQ(testing::ReadFile(dir / "xx_XX.properties"), "error.code.45408=File edit took too long (served)");
  EXPECT_NE(testing::ReadFile(dir / "metadata.json").find("\"xx_XX\""), std::string::npos);
  EXPECT_NE(testing::ReadFile(dir / "en_US.properties").find("error.code.45408=File editing timed out"), std::string::npos);
}

}  // namespace
}  // namespace kemor::core::api::config
