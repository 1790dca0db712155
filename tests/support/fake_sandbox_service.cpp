#include "support/fake_sandbox_service.h"

#include <gtest/gtest.h>

#include <thread>

namespace kemor::testing {

FakeSandboxService::FakeSandboxService() {
  server_.Route("POST", "/api/v1/tools/call", [this](const RecordedRequest& r) -> HttpReply {
    std::function<HttpReply(const RecordedRequest&)> next;
    {
      std::lock_guard lk(mu_);
      if (!queue_.empty()) {
        next = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (next) return next(r);
    auto body = r.Json();
    std::string session;
    if (body.is_object() && body.contains("arguments") && body["arguments"].contains("session_id")) {
      session = body["arguments"]["session_id"].get<std::string>();
    }
    return HttpReply::Json(Output(session, "", 0));
  });
  auto started = server_.Start();
  EXPECT_TRUE(started.has_value());
}

std::string FakeSandboxService::Endpoint() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

void FakeSandboxService::QueueReply(int status, nlohmann::json body, std::chrono::milliseconds delay) {
  QueueHandler([status, body = std::move(body), delay](const RecordedRequest&) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return HttpReply::Json(body, status);
  });
}

void FakeSandboxService::QueueHandler(std::function<HttpReply(const RecordedRequest&)> handler) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(handler));
}

std::vector<std::string> FakeSandboxService::Bodies() const {
  std::vector<std::string> out;
  for (const auto& r : server_.RequestsTo("/api/v1/tools/call")) out.push_back(r.raw_body);
  return out;
}

nlohmann::json FakeSandboxService::Output(const std::string& sessionId, const std::string& text, int exitCode) {
  return {{"session_id", sessionId}, {"type", "text"}, {"text", text}, {"exit_code", exitCode}};
}

}  // namespace kemor::testing
