#pragma once
// The traffic recorder of a protocol link: every message sent or received, one JSON object per line, in
// "acp.log". The file holds at most 5000 entries: the next one empties it and starts again.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "common/logging/logging.h"

namespace kemor::acp_sdk::connection {

using Json = nlohmann::ordered_json;

class JsonlLogger {
 public:
  virtual ~JsonlLogger() = default;
  // A notification, sent or received.
  virtual void LogNotification(std::string_view method, std::string_view sessionId, const std::optional<Json>& params) = 0;
  // A request, sent or received.
  virtual void LogRequest(std::string_view method, std::string_view sessionId, const std::optional<Json>& request) = 0;
  // The outcome of a request (and of a received extension notification).
  virtual void LogResponse(std::string_view method, std::string_view sessionId, const std::optional<Json>& response,
                           const std::optional<base::Error>& error) = 0;
  virtual base::Status Close() = 0;
};

// The recorder on one file. Its own failures go to its logger and never reach the traffic.
class AcpJsonlLogger final : public JsonlLogger {
 public:
  static constexpr int kMaxCount = 5000;

  // Opens (creating it 0600, emptying it) the file; a symbolic link in its place is refused.
  static base::Result<std::unique_ptr<AcpJsonlLogger>> New(const std::string& path);
  ~AcpJsonlLogger() override;

  void LogNotification(std::string_view method, std::string_view sessionId, const std::optional<Json>& params) override;
  void LogRequest(std::string_view method, std::string_view sessionId, const std::optional<Json>& request) override;
  void LogResponse(std::string_view method, std::string_view sessionId, const std::optional<Json>& response,
                   const std::optional<base::Error>& error) override;
  base::Status Close() override;

  const std::string& Path() const { return path_; }
  void SetLogger(common::logging::Logger logger) { logger_ = std::move(logger); }

 private:
  AcpJsonlLogger(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Write(Json entry);

  std::mutex mu_;
  int fd_ = -1;
  std::string path_;
  int count_ = 0;
  int maxCount_ = kMaxCount;
  bool disabled_ = false;
  common::logging::Logger logger_ = common::logging::Default();
};

// The recorder on path (see AcpJsonlLogger::New).
base::Result<std::unique_ptr<AcpJsonlLogger>> NewAcpJsonlLogger(const std::string& path);

// The folder of "acp.log" when none is given: <user configuration folder>/Kemor/SharedClientCache/cli/logs;
// without one, the same below $XDG_RUNTIME_DIR or, failing that, below a private folder made for it.
std::string DefaultLogDir();

// Creates the folder (missing parts 0700) and the recorder on "acp.log" in it; empty dir: DefaultLogDir().
// Failures are logged as warnings ("failed to create log directory", "failed to create jsonl logger") and
// give no recorder.
std::shared_ptr<JsonlLogger> OpenJsonlLogger(const std::string& dir, const common::logging::Logger& logger);

// The JSON text with "<", ">" and "&" escaped as \u003c, \u003e and \u0026 (they occur only in strings).
std::string EscapeHtml(std::string text);

// A copy of session params in which the values of MCP server env entries and headers read "***".
Json MaskSecrets(const Json& params);

}  // namespace kemor::acp_sdk::connection
