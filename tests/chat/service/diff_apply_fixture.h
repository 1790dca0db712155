#pragma once
// The working-space fixture joined to a fake model service, a logged-in user and the apply operations;
// the answer streams of the remote diff apply are counted as they end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "auth/user_info.h"
#include "chat/service/diff_apply.h"
#include "chat/service/working_space_apply.h"
#include "chat/service/working_space_fixture.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_records.h"
#include "prompt/engine.h"
#include "remoting/remote_fixture.h"

namespace kemor::chat::service::testing {

using ::kemor::testing::FakeRemoteService;
using ::kemor::testing::SseScript;
namespace rpc = core::transport::handler::rpc;

// "line i\n" for i below n; the lines from..to-1 replaced by replacement.
inline std::string Numbered(int n, int from = 0, int to = -1, const std::string& replacement = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i >= from && i < to) {
      if (i == from) out += replacement;
      continue;
    }
    out += "line " + std::to_string(i) + "\n";
  }
  return out;
}

inline std::string Answer(const std::string& text) {
  return FakeRemoteService::Envelope(nlohmann::json{{"output", {{"text", text}}}, {"request_id", "m1"}}.dump());
}


class DiffApplyFixture : public WorkingSpaceFixture {
 protected:
  void SetUp() override {
    WorkingSpaceFixture::SetUp();
    ASSERT_TRUE(prompt::InitializeRepo());
    FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
    o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
    fake_ = std::make_unique<FakeRemoteService>(o);
    ASSERT_TRUE(fake_->Start());
    nlohmann::json env = {
        {"remote_config",
         {{"login_url", "https://login.example.test/device/selectAccounts"},
          {"big_model_endpoint", fake_->Endpoint()},
          {"message_encode", "1"}}},
        {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::string envPath = tmp_.Write("env/env.json", env.dump());
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom(envPath);
    config::ConfigureRemoteConfig();
    ASSERT_TRUE(remoting::LoadSettingsFrom(envPath));
    config::SetPersistentCache(std::make_shared<config::PersistentCacheManager>(tmp_.Path() / "env" / "cache.json"));
    auth_ = std::make_shared<remoting::testing::TestAuthProvider>();
    common::remoting::provider::SetAuthProvider(auth_);
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});

    auto user = std::make_shared<auth::ZarnUserInfo>();
    user->Uid = "u-7";
    auth::SetCachedUserInfo(user);
    SetWorkingSpaceServiceManager(svc_);
    InstallWorkingSpaceApplyOperations();
    core::experiment::ConfigService().UpdateAll({{"client.diff.apply.auto.lint.rate", "0"},
                                                 {"client.diff.apply.auto.lint.rate.no_ide", "0"},
                                                 {"client.tool.content.from_ide.rate", "0"}});
    SetCurrentSnapshot("s", AddSnapshot("S1", "s", "r1", "INIT", 1000));
    SetDiffApplyStreamDoneHookForTest([this](const std::string& id) {
      std::lock_guard lk(mu_);
      done_.push_back(id);
      cv_.notify_all();
    });
    definition::IdeConfig ide;
    ide.ideSeries = "VSCode";
    agentCtx_ = base::WithValue(ctx_, rpc::kContextKeyIdeConfig, ide);
  }
  void TearDown() override {
    SetDiffApplyStreamDoneHookForTest(nullptr);
    for (auto op : {OpApply, OpCompleteApply, OpStartApplied, OpCompleteApplied}) SetWorkingSpaceApplyOperation(op, nullptr);
    SetDiffApplyStreamLimitForTest(std::chrono::seconds(115));
    auth::SetCachedUserInfo(nullptr);
    SetWorkingSpaceServiceManager(nullptr);
    core::experiment::ConfigService().UpdateAll({});
    fake_->Stop();
    config::ResetEnvConfigState();
    config::SetPersistentCache(nullptr);
    WorkingSpaceFixture::TearDown();
  }

  // A new generating version of a file holding `content`, with `modification` as its edit.
  std::pair<std::string, std::string> NewItem(const std::string& name, const std::string& content,
                                           const std::string& modification) {
    std::string path = tmp_.Write("w/" + name, content);
    auto id = svc_->CreateWorkingSpaceFile(agentCtx_, "s", path, "go", "MODIFIED", "GENERATING", "", "agent");
    EXPECT_TRUE(id) << (id ? "" : id.error().String());
    SetWorkingSpaceFileGeneratingContent(*id, GeneratingContent{modification});
    return {*id, path};
  }
  // Waits until n answer streams have ended.
  bool WaitStreams(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return done_.size() >= n; });
  }
  static std::string Disk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<FakeRemoteService> fake_;
  std::shared_ptr<remoting::testing::TestAuthProvider> auth_;
  base::Context agentCtx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> done_;
};

}  // namespace kemor::chat::service::testing
