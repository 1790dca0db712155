#pragma once
// Everything the console shows its user: one process-wide format (human, json, text), the line
// printers, and the collector that prints each chat request's answer as one block.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::console::output {

using Level = std::string;
inline const Level LevelInfo = "info";
inline const Level LevelStep = "step";
inline const Level LevelSuccess = "success";
inline const Level LevelWarning = "warning";
inline const Level LevelError = "error";

// Extra values of a message; only the json format prints them. An empty object means none.
using Data = nlohmann::json;

// One json-format line.
struct Message {
  std::string Timestamp;
  std::string Level;
  std::string Category;
  std::string Message;
  nlohmann::json Data = nlohmann::json::object();
};

struct IndexingStatus {
  std::string WorkspacePath;
  int64_t FileCount = 0;
  bool AutoIndex = false;
  std::string Progress;
  std::string VectorProgress;
  std::string GraphProgress;
  std::string Action;
  std::string Message;
};

struct ProjectStatus {
  std::string ProjectPath;
  std::string ProjectName;
  std::string Status;
  std::string Error;
  std::string Message;
};

// "human", "json" or "text"; anything else fails and leaves the format as it was.
base::Status SetOutputFormat(const std::string& format);
std::string GetOutputFormat();

void Print(const Level& level, const std::string& category, const std::string& message, const Data& data = Data::object());
void PrintIndexingStatus(const IndexingStatus& status);
void PrintProjectStatus(const ProjectStatus& status);

// The json encodings (one line each, no newline): keys in field order, data keys sorted, <, >, &,
// U+2028 and U+2029 escaped, invalid UTF-8 replaced.
base::Result<std::string> EncodeMessage(const Message& m);
base::Result<std::string> EncodeIndexingStatus(const IndexingStatus& s);
base::Result<std::string> EncodeProjectStatus(const ProjectStatus& s);

// Where standard output and standard error go; tests swap them. Each call is one whole write.
using Writer = std::function<void(std::string_view)>;
void SetStdoutWriter(Writer w);  // nullptr restores the real stream
void SetStderrWriter(Writer w);
void WriteStdout(std::string_view s);
void WriteStderr(std::string_view s);

class Output {
 public:
  virtual ~Output() = default;
  virtual void AddAnalysis(const std::string& requestId, const std::string& line) = 0;
  virtual void AddAnalysisArray(const std::string& requestId, const std::vector<std::string>& lines) = 0;
  virtual void AddChat(const std::string& requestId, const std::string& piece) = 0;
  virtual void AddChatArray(const std::string& requestId, const std::vector<std::string>& pieces) = 0;
  virtual void RenderResult(const std::string& requestId) = 0;
  virtual void SetRealTimeOutput(bool on) = 0;
};

class ResultOutput : public Output {
 public:
  void AddAnalysis(const std::string& requestId, const std::string& line) override;
  void AddAnalysisArray(const std::string& requestId, const std::vector<std::string>& lines) override;
  void AddChat(const std::string& requestId, const std::string& piece) override;
  void AddChatArray(const std::string& requestId, const std::vector<std::string>& pieces) override;
  void RenderResult(const std::string& requestId) override;
  void SetRealTimeOutput(bool on) override;

  void MarkCompleted(const std::string& requestId);
  bool RenderNextCompleted();
  void RenderAllCompleted();
  std::vector<std::string> CompletedOrder();

 private:
  void RenderLocked(const std::string& requestId);

  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> analysisResult_;
  std::map<std::string, std::vector<std::string>> chatResult_;
  std::vector<std::string> completedOrder_;
  bool realTimeOutput_ = false;
};

// The process-wide collector.
ResultOutput& QuorvelOutput();

}  // namespace kemor::console::output
