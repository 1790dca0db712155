#pragma once
// Test helper: installs a process reporter that posts to a loopback server and reads the events back.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_wait.h"
#include "common/remoting/client/test_servers.h"
#include "core/telemetry/reporter.h"
#include "support/test_util.h"
#include "util/sysinfo.h"

namespace kemor::testing {

class TelemetryCapture {
 public:
  TelemetryCapture() {
    // Records carry the machine id, kept under the engine home: use one of our own, set once.
    static const kemor::testing::TempDir home("kchatrep");
    static std::once_flag once;
    std::call_once(once, [] {
      ::setenv("KEMOR_HOME", home.Path().c_str(), 1);
      ::kemor::util::sysinfo::ResetMachineIdCache();
    });
    namespace client = common::remoting::client;
    core::telemetry::LogReporter::Options o;
    o.client = std::make_shared<client::Client>(std::chrono::seconds(5),
                                                std::make_shared<client::CurlTransport>(client::TransportSettings{}));
    o.build = [this](const std::string& method, const std::string& path,
                     const std::string& body) -> base::Result<client::Request> {
      client::Request r;
      r.method = method;
      r.url = server_.url(path);
      r.body = body;
      return r;
    };
    reporter_ = core::telemetry::InstallReporter(std::move(o));
  }
  ~TelemetryCapture() { core::telemetry::ResetReporterForTest(); }
  TelemetryCapture(const TelemetryCapture&) = delete;
  TelemetryCapture& operator=(const TelemetryCapture&) = delete;

  // The data of the events of this type (and of this request id when one is given), once at least n of
  // them have been posted or the wait ran out. Reports come from background tasks, some of them started by
  // an earlier test, so the queue is flushed until enough matching ones arrived.
  std::vector<nlohmann::json> Events(const std::string& type, size_t n, const std::string& requestId = "") {
    std::vector<nlohmann::json> out;
    (void)base::testing::Eventually([&] {
      reporter_->summitAsyncReport();
      out.clear();
      for (const auto& m : server_.requests()) {
        for (const auto& e : nlohmann::json::parse(m.body)) {
          if (e["event_type"] != type) continue;
          if (!requestId.empty() && e["event_data"].value("request_id", "") != requestId) continue;
          out.push_back(e["event_data"]);
        }
      }
      return out.size() >= n;
    });
    return out;
  }
  size_t Queued() const { return reporter_->Queued(); }

 private:
  testing_servers::HttpServer server_;
  std::shared_ptr<core::telemetry::LogReporter> reporter_;
};

}  // namespace kemor::testing
