#pragma once
// Test fixture: the process reporter posts to a loopback server, and the test reads back what it posted.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_wait.h"
#include "common/remoting/client/test_servers.h"
#include "core/telemetry/log_capture.h"
#include "core/telemetry/reporter.h"
#include "support/test_util.h"
#include "util/sysinfo.h"

namespace kemor::core::telemetry {

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnHome();
    testlog::LogCapture::Get().Clear();
    reporter_ = Install();
  }

  // Records carry the machine id, which is kept under the engine home: the tests use a home of their own
  // (without a cache folder, so nothing is written), set once before the first record.
  static void UseOwnHome() {
    static const kemor::testing::TempDir home("tel");
    static std::once_flag once;
    std::call_once(once, [] {
      ::setenv("KEMOR_HOME", home.Path().c_str(), 1);
      util::sysinfo::ResetMachineIdCache();
    });
  }
  void TearDown() override { ResetReporterForTest(); }

  // Installs a new process reporter posting to server_ (fail_build_: its requests cannot be built).
  std::shared_ptr<LogReporter> Install(size_t max_queue = LogReporter::Options{}.max_queue) {
    namespace client = common::remoting::client;
    LogReporter::Options o;
    o.client = std::make_shared<client::Client>(std::chrono::seconds(5),
                                                std::make_shared<client::CurlTransport>(client::TransportSettings{}));
    o.build = [this](const std::string& method, const std::string& path,
                     const std::string& body) -> base::Result<client::Request> {
      if (fail_build_) return base::Fail(base::Error("no route"));
      client::Request r;
      r.method = method;
      r.url = server_.url(path);
      r.body = body;
      return r;
    };
    o.max_queue = max_queue;
    return InstallReporter(std::move(o));
  }

  // Waits until at least n events are queued, flushes, and returns every record posted so far.
  std::vector<nlohmann::json> Events(size_t n) {
    (void)base::testing::Eventually([&] { return reporter_->Queued() >= n; });
    reporter_->summitAsyncReport();
    std::vector<nlohmann::json> out;
    for (const auto& m : server_.requests()) {
      for (const auto& e : nlohmann::json::parse(m.body)) out.push_back(e);
    }
    return out;
  }

  testing_servers::HttpServer server_;
  std::shared_ptr<LogReporter> reporter_;
  bool fail_build_ = false;
};

}  // namespace kemor::core::telemetry
