#pragma once
// Shared helpers of the agent protocol tests: a logger that keeps its lines, a recording Client handler,
// and where the test agents and the protocol SDK lie.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "acp-sdk/api/client.h"
#include "common/logging/logging.h"

namespace kemor::acp_sdk::testing {

// Lines of a logger, waited for by message.
class LogCapture {
 public:
  struct Line {
    common::logging::Level level;
    std::string message;
    std::vector<common::logging::Field> fields;
    std::string Field(const std::string& key) const {
      for (const auto& f : fields) {
        if (f.key == key) return f.json;
      }
      return {};
    }
  };

  LogCapture() {
    common::logging::Config c;
    c.Output = "file";
    c.Filename = "/dev/null";
    c.Level = -1;
    c.EntryHook = [this](const common::logging::Entry& e, const std::vector<common::logging::Field>& f, std::string_view) {
      std::lock_guard lock(mu_);
      lines_.push_back({e.level, e.message, f});
      cv_.notify_all();
    };
    logger_ = common::logging::NewLogger({c});
  }

  const common::logging::Logger& Logger() const { return logger_; }

  std::vector<Line> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<Line> With(const std::string& message) {
    std::vector<Line> out;
    for (auto& l : Lines()) {
      if (l.message == message) out.push_back(l);
    }
    return out;
  }
  // Waits until n lines carry the message (a safety limit fails the wait instead of hanging the run).
  bool WaitFor(const std::string& message, size_t n = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      size_t k = 0;
      for (const auto& l : lines_) k += l.message == message;
      return k >= n;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
  common::logging::Logger logger_;
};

// A Client that records what reaches it. Update can be held at a gate.
class RecordingClient : public api::Client {
 public:
  base::Result<api::ReadTextFileResponse> ReadTextFile(const base::Context&, const api::ReadTextFileRequest& req) override {
    std::lock_guard lock(mu_);
    reads.push_back(req);
    cv_.notify_all();
    api::ReadTextFileResponse r;
    r.Content = "content of " + req.Path;
    return r;
  }
  base::Result<api::WriteTextFileResponse> WriteTextFile(const base::Context&, const api::WriteTextFileRequest&) override {
    return base::Fail("writes are not served here");
  }
  base::Result<api::RequestPermissionResponse> RequestPermission(const base::Context&,
                                                                 const api::RequestPermissionRequest& req) override {
    std::lock_guard lock(mu_);
    permissions.push_back(req);
    api::RequestPermissionResponse r;
    if (permissionOption.empty()) {
      auto c = std::make_shared<api::CanceledOutcome>();
      c->Outcome = "cancelled";
      r.Outcome.Value = c;
    } else {
      auto s = std::make_shared<api::SelectedOutcome>();
      s->Outcome = "selected";
      s->OptionId = permissionOption;
      r.Outcome.Value = s;
    }
    return r;
  }
  base::Result<api::CreateTerminalResponse> CreateTerminal(const base::Context&, const api::CreateTerminalRequest&) override {
    return base::Fail("terminals are not served here");
  }
  base::Result<api::KillTerminalCommandResponse> KillTerminalCommand(const base::Context&,
                                                                     const api::KillTerminalCommandRequest&) override {
    return base::Fail("terminals are not served here");
  }
  base::Result<api::ReleaseTerminalResponse> ReleaseTerminal(const base::Context&, const api::ReleaseTerminalRequest&) override {
    return base::Fail("terminals are not served here");
  }
  base::Result<api::TerminalOutputResponse> TerminalOutput(const base::Context&, const api::TerminalOutputRequest&) override {
    return base::Fail("terminals are not served here");
  }
  base::Result<api::WaitForTerminalExitResponse> WaitForTerminalExit(const base::Context&,
                                                                     const api::WaitForTerminalExitRequest&) override {
    return base::Fail("terminals are not served here");
  }
  base::Result<api::ExtMethodResponse> ExtMethod(const base::Context&, const api::ExtMethodRequest& req) override {
    std::lock_guard lock(mu_);
    extMethods.push_back(req);
    return api::ExtMethodResponse{"{}"};
  }
  void ExtNotification(const base::Context&, const api::ExtNotificationRequest& req) override {
    std::lock_guard lock(mu_);
    extNotifications.push_back(req);
  }
  base::Status Update(const base::Context&, const api::SessionUpdateRequest& req) override {
    std::unique_lock lock(mu_);
    ++inUpdate;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !gateClosed; });
    --inUpdate;
    std::string text;
    if (auto chunk = req.Update.As<api::AgentMessageChunk>()) {
      if (auto t = chunk->Content.GetTextContent()) text = t->Text;
    }
    updates.push_back(req.Update.GetType() + ":" + text);
    cv_.notify_all();
    return base::Ok();
  }

  void CloseGate() {
    std::lock_guard lock(mu_);
    gateClosed = true;
  }
  void OpenGate() {
    std::lock_guard lock(mu_);
    gateClosed = false;
    cv_.notify_all();
  }
  // Waits (with a safety limit) until pred holds, under the client's lock.
  template <class Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return pred(*this); });
  }
  template <class F>
  auto Locked(F f) {
    std::lock_guard lock(mu_);
    return f(*this);
  }

  std::string permissionOption = "allow";
  std::vector<api::ReadTextFileRequest> reads;
  std::vector<api::RequestPermissionRequest> permissions;
  std::vector<api::ExtMethodRequest> extMethods;
  std::vector<api::ExtNotificationRequest> extNotifications;
  std::vector<std::string> updates;
  int inUpdate = 0;
  bool gateClosed = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

inline std::string SourceDir() {
  const char* s = std::getenv("KEMOR_SOURCE_DIR");
  return s != nullptr && s[0] != '\0' ? s : "..";
}
inline std::string SdkAgentScript() { return SourceDir() + "/tests/support/acp_sdk_agent.mjs"; }
inline std::string ScriptedAgentScript() { return SourceDir() + "/tests/support/acp_scripted_agent.js"; }
inline std::string SdkDir() { return SourceDir() + "/deps/node_modules/@agentclientprotocol/sdk"; }

}  // namespace kemor::acp_sdk::testing
