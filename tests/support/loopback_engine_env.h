#pragma once
// The remote service of the engines a test starts: a loopback stand-in that signs and encodes as the
// engine does and hands out its own node lists, named by an env.json in a process folder that the
// started engines inherit (KEMOR_PROCESS_HOME). No engine started under it reaches the network.

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "remoting/message_encoding.h"
#include "support/fake_remote_service.h"
#include "support/test_util.h"

namespace kemor::testing {

// A stand-in service that signs with the given values and encodes bodies as the engine does.
inline FakeRemoteService::Options EngineServiceOptions(std::string appCode, std::string appSalt) {
  FakeRemoteService::Options o;
  o.app_code = std::move(appCode);
  o.app_salt = std::move(appSalt);
  o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
  o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
  return o;
}

class LoopbackEngineEnv {
 public:
  static constexpr const char* kAppCode = "tcod";
  static constexpr const char* kAppSalt = "TESTSALT0123456789abcdefghijklmn";

  LoopbackEngineEnv() {
    fake_ = std::make_unique<FakeRemoteService>(EngineServiceOptions(kAppCode, kAppSalt));
    started_ = fake_->Start().has_value();
    fake_->SetNodeLists(nlohmann::json{{"centerNodes", nlohmann::json::array({fake_->Endpoint()})},
                                       {"inferNodes", nlohmann::json::array({fake_->Endpoint()})}});
    nlohmann::json env = {{"remote_config",
                           {{"login_url", "https://login.example.test/device/selectAccounts"},
                            {"big_model_endpoint", fake_->Endpoint()},
                            {"message_encode", "1"},
                            {"region_endpoint_host", fake_->server().BaseUrl()}}},
                          {"remoting_config", {{"app_code", kAppCode}, {"app_salt", kAppSalt},
                                               {"resource_download_host", fake_->server().BaseUrl()}}}};
    // The message catalogue lists nothing unless a test serves one.
    fake_->server().Route("GET", "/release/public/resources/i18n/metadata.json", HttpReply::Json(nlohmann::json::object()));
    env_ = env;
    dir_.Write("bin/env.json", env.dump());
    if (const char* old = std::getenv("KEMOR_PROCESS_HOME")) old_ = old;
    ::setenv("KEMOR_PROCESS_HOME", dir_.Path().c_str(), 1);
  }
  ~LoopbackEngineEnv() {
    fake_->Stop();
    if (old_) {
      ::setenv("KEMOR_PROCESS_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("KEMOR_PROCESS_HOME");
    }
  }
  LoopbackEngineEnv(const LoopbackEngineEnv&) = delete;
  LoopbackEngineEnv& operator=(const LoopbackEngineEnv&) = delete;

  bool Started() const { return started_; }
  // Changes one value of the remote configuration for engines started from now on.
  void SetRemoteConfig(const std::string& key, const std::string& value) {
    env_["remote_config"][key] = value;
    dir_.Write("bin/env.json", env_.dump());
  }
  FakeRemoteService& Service() { return *fake_; }

 private:
  TempDir dir_{"kproc"};
  std::unique_ptr<FakeRemoteService> fake_;
  bool started_ = false;
  std::optional<std::string> old_;
  nlohmann::json env_;
};

}  // namespace kemor::testing
