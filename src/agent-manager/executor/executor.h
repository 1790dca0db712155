#pragma once
// The executor of one agent run: compiles a fresh graph run, turns the caller's request into the initial
// state, drains the graph's events into the agent's data processor, keeps the run's status summary, and
// resumes and cancels the run. One executor serves exactly one run.
//
// A run's outcome (done, error, cancelled) reaches callers only through the processor's events and the
// status summary; Run and RunSync fail only when the request cannot be converted or the graph cannot start.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent-graph/graph/graph.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "base/timer.h"

namespace kemor::agent_manager::executor {

namespace graph = ::kemor::agent_graph::graph;

// What an agent kind supplies for its request and state types. Node callbacks come from the graph task,
// HandleGraphEvent from the event reader: state shared between them must be guarded.
class DataProcessor : public graph::Handler {
 public:
  virtual base::Result<graph::StatePtr> ConvertInitInput(const base::Context& ctx, const std::any& request) = 0;
  virtual base::Result<graph::StatePtr> ConvertResumeInput(const std::any& request, const graph::StatePtr& current) = 0;
  virtual void HandleGraphEvent(const base::Context& ctx, const graph::Event& event) = 0;
  // For the processors' own users; the executor does not call it.
  virtual base::Result<bool> ResponsibleFor(const std::any& request, const graph::StatePtr& state) = 0;
};

class DataProcessorBuilder {
 public:
  virtual ~DataProcessorBuilder() = default;
  virtual std::shared_ptr<DataProcessor> Build() = 0;
};

// What an agent kind registers.
struct GraphConfig {
  std::string Name;
  std::shared_ptr<graph::Graph> GraphBuilder;
  std::vector<graph::CallOption> Options;
  std::shared_ptr<DataProcessorBuilder> ProcessorBuilder;
};

struct GraphRuntime {
  std::string Id;
  std::shared_ptr<graph::CompiledGraph> Graph;
  std::shared_ptr<DataProcessor> Processor;
};

// A new processor and graph run, the processor observing every node.
std::shared_ptr<GraphRuntime> BuildGraphRuntime(const GraphConfig& config);

// "init", "interrupted", or a graph status other than "interrupt_before".
using Status = std::string;
inline const Status StatusInit = "init";
inline const Status StatusInterrupted = "interrupted";

struct GraphStatus {
  std::string GraphName;
  std::string GraphId;
  graph::Status Status;
};

struct StatusSummary {
  executor::Status Status;
  std::map<std::string, GraphStatus> GraphStatuses;  // by graph id
};

class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  virtual base::Status ReportHeartbeat(const base::Context& ctx) = 0;
  virtual base::Status ReportStatus(const base::Context& ctx, const StatusSummary& summary) = 0;
};

class Executor {
 public:
  virtual ~Executor() = default;
  virtual base::Status Cancel(const base::Context& ctx) = 0;
  virtual base::Status Resume(const base::Context& ctx, std::any request) = 0;
  virtual base::Status ResumeSync(const base::Context& ctx, std::any request) = 0;
  virtual base::Status ResumeSyncWithOriginCtx(const base::Context& ctx, std::any request) = 0;
  virtual base::Status ResumeWithOriginCtx(const base::Context& ctx, std::any request) = 0;
  virtual base::Status Run(const base::Context& ctx, std::any request) = 0;
  virtual base::Status RunSync(const base::Context& ctx, std::any request) = 0;
  // RunSync that also returns the initial state the nodes were given.
  virtual base::Result<graph::StatePtr> RunSyncWithOutput(const base::Context& ctx, std::any request) = 0;
};

class Builder {
 public:
  virtual ~Builder() = default;
  virtual std::shared_ptr<Executor> Build() = 0;
  virtual Builder& WithOnFinish(std::function<void()> onFinish) = 0;
  virtual Builder& WithStatusReporter(std::shared_ptr<StatusReporter> reporter) = 0;
};

// Heartbeat period of a running executor.
inline constexpr base::Duration kHeartbeatPeriod = std::chrono::seconds(60);

class SingleGraphExecutor : public Executor, public std::enable_shared_from_this<SingleGraphExecutor> {
 public:
  SingleGraphExecutor(std::shared_ptr<GraphRuntime> runtime, StatusSummary summary,
                      std::shared_ptr<StatusReporter> reporter, std::function<void()> onFinish);

  base::Status Cancel(const base::Context& ctx) override;
  base::Status Resume(const base::Context& ctx, std::any request) override;
  base::Status ResumeSync(const base::Context& ctx, std::any request) override;
  base::Status ResumeSyncWithOriginCtx(const base::Context& ctx, std::any request) override;
  base::Status ResumeWithOriginCtx(const base::Context& ctx, std::any request) override;
  base::Status Run(const base::Context& ctx, std::any request) override;
  base::Status RunSync(const base::Context& ctx, std::any request) override;
  base::Result<graph::StatePtr> RunSyncWithOutput(const base::Context& ctx, std::any request) override;

  // A copy of the status summary.
  StatusSummary Summary() const;
  const GraphRuntime& Runtime() const { return *graphRuntime_; }

 private:
  base::Status StreamLoop(const base::Context& ctx, graph::StatePtr state);
  void RecordStatus(const base::Context& ctx, const graph::Status& status);
  base::Status ResumeSyncWith(const base::Context& ctx, const std::any& request, bool originCtx);
  void StartHeartbeat(const base::Context& ctx);
  void StopHeartbeat();

  std::shared_ptr<GraphRuntime> graphRuntime_;
  mutable std::mutex mu_;  // guards the summary and the heartbeat ticker
  StatusSummary statusSummary_;
  std::shared_ptr<StatusReporter> statusReporter_;
  std::shared_ptr<base::Ticker> heartbeat_;
  base::Chan<int> interruptChan_{1};  // one token per pause; closed when the run ends
  std::function<void()> onFinish_;
  // Cancelled by Cancel: releases an interrupt token that nobody will take.
  std::pair<base::Context, base::CancelFunc> stop_;
};

class SingleGraphExecutorBuilder : public Builder {
 public:
  explicit SingleGraphExecutorBuilder(std::shared_ptr<GraphConfig> config) : graphConfig_(std::move(config)) {}
  std::shared_ptr<Executor> Build() override;
  Builder& WithOnFinish(std::function<void()> onFinish) override;
  Builder& WithStatusReporter(std::shared_ptr<StatusReporter> reporter) override;

 private:
  std::shared_ptr<GraphConfig> graphConfig_;
  std::shared_ptr<StatusReporter> statusReporter_;
  std::function<void()> onFinish_;
};

}  // namespace kemor::agent_manager::executor
