#pragma once
// The state-graph engine: named nodes over one shared state, plain edges and router branches, a run that
// starts at "START", ends at "END", may pause before chosen nodes, and reports everything as events.
//
// A Graph is built once per agent kind and only read afterwards; Compile makes one CompiledGraph per run.
// Stream starts the run in a task of its own and returns the event queue, which the caller must read
// until it closes (the queue is unbuffered: the run advances only as its events are read).

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::agent_graph::graph {

inline constexpr std::string_view START = "START";
inline constexpr std::string_view END = "END";

// The node-not-found and no-edge errors of a run.
extern const base::Error ErrNodeNotFound;    // "node not found"
extern const base::Error ErrNoOutgoingEdge;  // "no outgoing edge found for node"

// The state an agent kind runs its graph over.
class State {
 public:
  virtual ~State() = default;
  // An independent copy, for snapshots and events.
  virtual std::shared_ptr<State> Clone() const = 0;
  // A state built from a chain's output map.
  virtual std::shared_ptr<State> FromChainOutput(const std::map<std::string, std::any>& output) const = 0;
  // The state as a chain's input map.
  virtual std::map<std::string, std::any> ToChainInput() const = 0;
};
using StatePtr = std::shared_ptr<State>;

class NodeRunnable {
 public:
  virtual ~NodeRunnable() = default;
  // Runs the node on `state`; returns the state for the rest of the run (the same object or a new one).
  virtual base::Result<StatePtr> Stream(const base::Context& ctx, StatePtr state) = 0;
};

using NodeFunction = std::function<base::Result<StatePtr>(const base::Context&, StatePtr)>;

class FunctionNodeRunnable : public NodeRunnable {
 public:
  explicit FunctionNodeRunnable(NodeFunction fn) : function(std::move(fn)) {}
  base::Result<StatePtr> Stream(const base::Context& ctx, StatePtr state) override { return function(ctx, std::move(state)); }
  NodeFunction function;
};

class PathRouter {
 public:
  virtual ~PathRouter() = default;
  // Router keys for the next node, in preference order. A failure counts as "no keys".
  virtual base::Result<std::vector<std::string>> Invoke(const base::Context& ctx, StatePtr state) = 0;
};

using RouterFunction = std::function<base::Result<std::vector<std::string>>(const base::Context&, StatePtr)>;

class FunctionPathRouter : public PathRouter {
 public:
  explicit FunctionPathRouter(RouterFunction fn) : function(std::move(fn)) {}
  base::Result<std::vector<std::string>> Invoke(const base::Context& ctx, StatePtr state) override {
    return function(ctx, std::move(state));
  }
  RouterFunction function;
};

// Per-node-execution meta: one entry, "name" -> node name.
using NodeMeta = std::map<std::string, std::string>;

// Observer of node executions; called on the run task.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void HandleNodeEnd(const base::Context& ctx, const StatePtr& output, const NodeMeta& meta) = 0;
  virtual void HandleNodeError(const base::Context& ctx, const StatePtr& input, const NodeMeta& meta,
                               const base::Error& err) = 0;
  virtual void HandleNodeStart(const base::Context& ctx, const StatePtr& input, const NodeMeta& meta) = 0;
};

struct CallbackHandler {
  std::shared_ptr<Handler> handler;
  // nullopt: every node; a list (even empty): only the nodes named in it.
  std::optional<std::vector<std::string>> callbackNodes;
};

struct CallOptions {
  std::vector<std::string> InterruptBefore;
  bool Debug = false;  // not read by the run
  std::vector<CallbackHandler> callbackHandlers;
};
using CallOption = std::function<void(CallOptions&)>;

CallOption WithInterruptBefore(std::vector<std::string> nodes);
CallOption WithCallbackHandlers(std::vector<CallbackHandler> handlers);

struct StateSnapshot {
  StatePtr Values;
  std::vector<std::string> Next;  // after each executed node: the one next node
};

using Status = std::string;
inline const Status StatusInit = "init";
inline const Status StatusNormal = "normal";
inline const Status StatusInterruptBefore = "interrupt_before";
inline const Status StatusDone = "done";
inline const Status StatusError = "error";
inline const Status StatusUserCanceled = "user_canceled";

using EventType = std::string;
inline const EventType EventTypeStatusChanged = "status_changed";
inline const EventType EventTypeStepResult = "step_result";

struct StatusChangedPayload {
  ::kemor::agent_graph::graph::Status Status;
  std::string NextNode;                 // only for "interrupt_before"
  StatePtr State;                       // the snapshot's values at the change
  std::optional<base::Error> InnerErr;  // only for "error": the cause
};

struct StepResultPayload {
  std::string Node;
  StatePtr State;  // a clone of the state the node returned
};

struct Event {
  std::string Id;
  EventType Type;
  base::TimePoint GmtEvent;
  std::variant<std::monostate, StatusChangedPayload, StepResultPayload> PayLoad;
};

// The value a resume hands the paused run: a context to run on from then on, or none to keep its own.
using ResumeValue = std::optional<base::Context>;

class CompiledGraph;

struct Node {
  std::string name;
  std::shared_ptr<NodeRunnable> runnable;
};
struct Edge {
  std::string startKey;
  std::string endKey;
};
struct Branch {
  std::shared_ptr<PathRouter> path;
  std::map<std::string, std::string> pathMap;
};

// The graph builder. Hold it in a shared_ptr: compiled graphs keep it alive.
class Graph : public std::enable_shared_from_this<Graph> {
 public:
  static std::shared_ptr<Graph> New() { return std::make_shared<Graph>(); }

  void AddNode(const std::string& name, std::shared_ptr<NodeRunnable> runnable);
  void AddNode(const std::string& name, NodeFunction fn);
  void AddEdge(const std::string& startKey, const std::string& endKey);
  void AddConditionalEdges(const std::string& startKey, std::shared_ptr<PathRouter> path,
                           std::map<std::string, std::string> pathMap);
  void AddConditionalEdges(const std::string& startKey, RouterFunction fn, std::map<std::string, std::string> pathMap);

  // A new, independent run over this builder.
  std::shared_ptr<CompiledGraph> Compile(const std::vector<CallOption>& options = {});

  const std::map<std::string, Node>& nodes() const { return nodes_; }
  const std::vector<Edge>& edges() const { return edges_; }
  const std::map<std::string, Branch>& branches() const { return branches_; }

 private:
  std::map<std::string, Node> nodes_;
  std::vector<Edge> edges_;
  std::map<std::string, Branch> branches_;
  std::atomic<bool> compiled_{false};
};

// One run of a graph. Stream, Resume, UpdateState and Cancel may be called from any task.
class CompiledGraph : public std::enable_shared_from_this<CompiledGraph> {
 public:
  CompiledGraph(std::shared_ptr<const Graph> builder, CallOptions options);

  const std::string Id;

  // Starts the run in a new task and returns its event queue. A second Stream continues from the snapshot
  // and takes no input.
  base::Result<base::Chan<Event>> Stream(const base::Context& ctx, StatePtr input);
  // Continue a paused run; Resume makes ctx the run's context, ResumeWithOriginCtx keeps the run's own.
  // Both wait until the paused run took the value.
  base::Result<bool> Resume(const base::Context& ctx);
  base::Result<bool> ResumeWithOriginCtx(const base::Context& ctx);
  // Replaces the snapshot's values while the run is paused; the resumed node runs on them.
  base::Result<bool> UpdateState(StatePtr state);
  // Stops the run at the next node boundary (or at once when it is paused) as "user_canceled".
  bool Cancel();

  Status GetStatus() const;
  StateSnapshot GetStateSnapshot() const;
  base::Status AddCallbackHandler(std::shared_ptr<Handler> handler, std::optional<std::vector<std::string>> nodes);

 private:
  struct RunChans;
  void RunTask(std::shared_ptr<RunChans> run, base::Context ctx, StatePtr state, std::string current);
  void RunLoop(RunChans& run, base::Context& ctx, StatePtr state, std::string current);
  void SetStatus(RunChans& run, const Status& status, std::string nextNode = {},
                 std::optional<base::Error> innerErr = std::nullopt);
  void Send(RunChans& run, Event event);
  base::Result<std::string> NextNode(const base::Context& ctx, const std::string& from, const StatePtr& state);
  base::Result<StatePtr> RunNode(const base::Context& ctx, const Node& node, StatePtr state);
  base::Result<bool> ResumeWith(ResumeValue value);

  std::shared_ptr<const Graph> builder_;
  std::vector<std::string> interruptBefore_;

  mutable std::mutex mu_;  // guards everything below but the cancel flag
  Status status_ = StatusInit;
  StateSnapshot stateSnapShot_;
  bool resumeClaimed_ = false;  // a resume is handing its value to the current pause
  std::shared_ptr<RunChans> run_;
  std::vector<CallbackHandler> callbacksHandlers_;

  std::atomic<bool> cancelFlag_{false};
  // Cancelled by Cancel(); wakes a paused run whatever context it waits with.
  std::pair<base::Context, base::CancelFunc> cancelSignal_;
};

}  // namespace kemor::agent_graph::graph
