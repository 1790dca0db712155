#pragma once
// The console's chain recorder: a linker that turns the output values of each finished chain step into
// a section of text lines (header with the step's cost, body, footer) in the request's analysis block
// of the result collector.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "quorvelchecker/linkimp/linkimp.h"

namespace kemor::quorvelchecker {

using Values = linkimp::Values;

// The chain value under which the coding agent's graph state travels.
inline constexpr const char* kKeyAgentStage = "agentStage";

// Start times of requests, by request id; entries are never removed.
class ChanCost {
 public:
  // Stores the current time under key, replacing an earlier one.
  void RecordStart(const std::string& key);
  // Whole milliseconds since key's start, or -1 without one.
  int64_t CostMilliseconds(const std::string& key);
  std::string CostMillisecondsStr(const std::string& key);

 private:
  std::shared_mutex mu_;
  std::map<std::string, base::TimePoint> record_;
};

// Writes step sections to the result collector.
class Analysis {
 public:
  // Writes the section of step `name` for the request named in values.
  void Run(const base::Context& ctx, const std::string& name, int64_t cost, const Values& values);
  // Hands lines kept for the request to the collector and forgets them.
  void Flush(const std::string& requestId);

  // Lines written to the collector under the recorder's mutex (recorder first, collector second).
  void addOutput(const std::string& requestId, const std::vector<std::string>& lines);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> outputs_;
};

class QuorvelChain : public linkimp::Linker {
 public:
  QuorvelChain(std::shared_ptr<ChanCost> cost, std::shared_ptr<Analysis> analysis)
      : cost_(std::move(cost)), analysis_(std::move(analysis)) {}

  void HandleChainEnd(const base::Context& ctx, const Values& outputs) override;
  void HandleChainStart(const base::Context& ctx, const Values& inputs) override;
  void SetName(const std::string& name) override;

 private:
  std::mutex nameMu_;
  std::string name_;
  std::shared_ptr<ChanCost> cost_;
  std::shared_ptr<Analysis> analysis_;
};

// The request id of a step's values: the text at "key_request_id", else "".
std::string RequestIdOf(const Values& values);

}  // namespace kemor::quorvelchecker
