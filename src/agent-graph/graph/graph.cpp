#include "agent-graph/graph/graph.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/task_pool.h"
#include "agent-graph/log/log.h"
#include "util/uuid.h"

namespace kemor::agent_graph::graph {

namespace logging = ::kemor::agent_graph::log;

const base::Error ErrNodeNotFound = base::Error::Sentinel("node not found");
const base::Error ErrNoOutgoingEdge = base::Error::Sentinel("no outgoing edge found for node");

namespace {

const base::Error kErrNotInterruptBefore = base::Error::Sentinel("not interrupt_before status");

// The text of an exception caught from a node or router.
std::string CrashText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const base::Error& err) {
    return err.String();
  } catch (...) {
    return "unknown exception";
  }
}

// C++ unwinding leaves no stack to print.
constexpr std::string_view kNoStack = "(not recorded)";

bool HandlerMatches(const CallbackHandler& h, const std::string& node) {
  if (!h.handler) return false;
  if (!h.callbackNodes) return true;
  return std::find(h.callbackNodes->begin(), h.callbackNodes->end(), node) != h.callbackNodes->end();
}

}  // namespace

CallOption WithInterruptBefore(std::vector<std::string> nodes) {
  return [nodes = std::move(nodes)](CallOptions& o) { o.InterruptBefore = nodes; };
}

CallOption WithCallbackHandlers(std::vector<CallbackHandler> handlers) {
  return [handlers = std::move(handlers)](CallOptions& o) { o.callbackHandlers = handlers; };
}

// ---- building

void Graph::AddNode(const std::string& name, std::shared_ptr<NodeRunnable> runnable) {
  nodes_[name] = Node{name, std::move(runnable)};
}

void Graph::AddNode(const std::string& name, NodeFunction fn) {
  AddNode(name, std::make_shared<FunctionNodeRunnable>(std::move(fn)));
}

void Graph::AddEdge(const std::string& startKey, const std::string& endKey) { edges_.push_back({startKey, endKey}); }

void Graph::AddConditionalEdges(const std::string& startKey, std::shared_ptr<PathRouter> path,
                                std::map<std::string, std::string> pathMap) {
  branches_[startKey] = Branch{std::move(path), std::move(pathMap)};
}

void Graph::AddConditionalEdges(const std::string& startKey, RouterFunction fn,
                                std::map<std::string, std::string> pathMap) {
  AddConditionalEdges(startKey, std::make_shared<FunctionPathRouter>(std::move(fn)), std::move(pathMap));
}

std::shared_ptr<CompiledGraph> Graph::Compile(const std::vector<CallOption>& options) {
  compiled_ = true;
  CallOptions opts;
  for (const auto& o : options) {
    if (o) o(opts);
  }
  return std::make_shared<CompiledGraph>(shared_from_this(), std::move(opts));
}

// ---- running

struct CompiledGraph::RunChans {
  base::Chan<Event> out{0};
  base::Chan<ResumeValue> in{0};
  base::Context originCtx;
  base::CancelFunc originCancel;
};

CompiledGraph::CompiledGraph(std::shared_ptr<const Graph> builder, CallOptions options)
    : Id(util::NewUUID()),
      builder_(std::move(builder)),
      interruptBefore_(std::move(options.InterruptBefore)),
      callbacksHandlers_(std::move(options.callbackHandlers)),
      cancelSignal_(base::WithCancel(base::Background())) {}

base::Result<base::Chan<Event>> CompiledGraph::Stream(const base::Context& ctx, StatePtr input) {
  auto run = std::make_shared<RunChans>();
  auto [origin, cancel] = base::WithCancel(ctx);
  run->originCtx = origin;
  run->originCancel = cancel;

  StatePtr state;
  std::string current;
  {
    std::lock_guard lock(mu_);
    if (status_ == StatusInit) {
      state = std::move(input);
      current = std::string(START);
    } else {
      if (input) {
        logging::Errorf("not input_init status, input should be nil");
        cancel();
        return base::Fail("not input_init status, input should be nil");
      }
      if (stateSnapShot_.Next.empty()) {
        cancel();
        return base::Fail("no next node to continue from");
      }
      state = stateSnapShot_.Values;
      current = stateSnapShot_.Next.front();
    }
    run_ = run;
  }
  if (cancelFlag_) cancel();
  base::Chan<Event> out = run->out;
  base::Go([self = shared_from_this(), run, origin, state, current]() mutable {
    self->RunTask(std::move(run), std::move(origin), std::move(state), std::move(current));
  });
  return out;
}

void CompiledGraph::RunTask(std::shared_ptr<RunChans> run, base::Context ctx, StatePtr state, std::string current) {
  try {
    RunLoop(*run, ctx, std::move(state), std::move(current));
  } catch (...) {
    // A crash outside a node (a handler, a clone): end the run as failed rather than leave the reader waiting.
    auto err = base::Errorf("panic occurred in graph run: {}", CrashText(std::current_exception()));
    logging::Errorf("Error occurred: {}", err);
    try {
      SetStatus(*run, StatusError, {}, err);
    } catch (...) {
    }
  }
  run->out.Close();
  run->in.Close();
}

void CompiledGraph::RunLoop(RunChans& run, base::Context& ctx, StatePtr state, std::string current) {
  if (current == START) {
    {
      std::lock_guard lock(mu_);
      stateSnapShot_.Values = state;
    }
    SetStatus(run, StatusNormal);
    auto next = NextNode(ctx, current, state);
    if (!next) {
      logging::Errorf("{}: {}", next.error(), START);
      SetStatus(run, StatusError, {}, next.error());
      return;
    }
    current = std::move(*next);
  }

  for (;;) {
    // The run's context ending is a cancel too: a node that returns as soon as it sees the end must not let
    // the run finish as done before the canceller's Cancel() lands.
    if (cancelFlag_ || ctx.Done()) {
      cancelFlag_ = true;
      SetStatus(run, StatusUserCanceled);
      return;
    }
    if (current == END) {
      SetStatus(run, StatusDone);
      return;
    }
    auto found = builder_->nodes().find(current);
    if (found == builder_->nodes().end()) {
      logging::Errorf("{}: {}", ErrNodeNotFound, current);
      SetStatus(run, StatusError);
      return;
    }
    const Node& node = found->second;

    if (std::find(interruptBefore_.begin(), interruptBefore_.end(), node.name) != interruptBefore_.end()) {
      logging::Debugf("breaking before node={}", node.name);
      SetStatus(run, StatusInterruptBefore, node.name);
      // Wake on a resume value, the run context's end, or Cancel (whatever context the run holds).
      auto [waitCtx, waitCancel] = base::WithCancel(ctx);
      base::StopCallback onCancel = cancelSignal_.first.OnDone(waitCancel);
      auto value = run.in.Recv(waitCtx);
      onCancel.Release();
      waitCancel();
      if (value) {
        if (*value) ctx = **value;
      } else {
        logging::Debugf("context canceled while waiting: {}", value.error());
        cancelFlag_ = true;
      }
      logging::Debugf("resume before node={}, cancelFlag={}", node.name, cancelFlag_.load());
      {
        std::lock_guard lock(mu_);
        state = stateSnapShot_.Values;
      }
      if (cancelFlag_) {
        // A cancelled pause ends the run without running the node it waited before.
        SetStatus(run, StatusUserCanceled);
        return;
      }
      SetStatus(run, StatusNormal);
    }

    auto out = RunNode(ctx, node, state);
    if (!out) {
      logging::Errorf("{}: {}", out.error(), node.name);
      SetStatus(run, StatusError, {}, out.error());
      return;
    }
    state = std::move(*out);
    StatePtr snapshot = state ? state->Clone() : nullptr;
    {
      std::lock_guard lock(mu_);
      stateSnapShot_.Values = snapshot;
    }
    Send(run, Event{util::NewUUID(), EventTypeStepResult, base::Now(), StepResultPayload{node.name, snapshot}});

    auto next = NextNode(ctx, node.name, state);
    if (!next) {
      // A run never ends with "normal" last: a dead end is a failed run.
      logging::Errorf("{}: {}", next.error(), node.name);
      SetStatus(run, StatusError, {}, next.error());
      return;
    }
    {
      std::lock_guard lock(mu_);
      stateSnapShot_.Next = {*next};
    }
    current = std::move(*next);
  }
}

void CompiledGraph::SetStatus(RunChans& run, const Status& status, std::string nextNode,
                              std::optional<base::Error> innerErr) {
  StatePtr values;
  {
    std::lock_guard lock(mu_);
    status_ = status;
    if (status == StatusInterruptBefore) resumeClaimed_ = false;
    values = stateSnapShot_.Values;
  }
  Send(run, Event{util::NewUUID(), EventTypeStatusChanged, base::Now(),
                  StatusChangedPayload{status, std::move(nextNode), std::move(values), std::move(innerErr)}});
}

void CompiledGraph::Send(RunChans& run, Event event) {
  // Only this task closes the queue, so the send fails only if a reader closed it; the run goes on.
  (void)run.out.Send(base::Background(), std::move(event));
}

base::Result<std::string> CompiledGraph::NextNode(const base::Context& ctx, const std::string& from,
                                                  const StatePtr& state) {
  auto branch = builder_->branches().find(from);
  if (branch != builder_->branches().end() && branch->second.path) {
    std::vector<std::string> keys;
    try {
      auto r = branch->second.path->Invoke(ctx, state);
      if (r) keys = std::move(*r);
    } catch (...) {
      std::string crash = CrashText(std::current_exception());
      logging::Debugf("panic occurred in router invoke, err={}, stack={}", crash, kNoStack);
      auto err = base::Errorf("panic occurred in router: {}\nStack trace:\n{}", crash, kNoStack);
      logging::Errorf("Error occurred: {}", err);
      return base::Fail(base::Wrapf(ErrNoOutgoingEdge, "{}", err));
    }
    if (!keys.empty()) {
      auto target = branch->second.pathMap.find(keys.front());
      // A key missing from the map names no node; the look-up then fails.
      return target == branch->second.pathMap.end() ? std::string() : target->second;
    }
  }
  for (const auto& e : builder_->edges()) {
    if (e.startKey == from) return e.endKey;
  }
  return base::Fail(ErrNoOutgoingEdge);
}

base::Result<StatePtr> CompiledGraph::RunNode(const base::Context& ctx, const Node& node, StatePtr state) {
  const NodeMeta meta{{"name", node.name}};
  std::vector<CallbackHandler> handlers;
  {
    std::lock_guard lock(mu_);
    for (const auto& h : callbacksHandlers_) {
      if (HandlerMatches(h, node.name)) handlers.push_back(h);
    }
  }
  for (const auto& h : handlers) h.handler->HandleNodeStart(ctx, state, meta);

  logging::Debugf("run node {}", node.name);
  base::Result<StatePtr> out = base::Fail(ErrNodeNotFound);
  try {
    if (!node.runnable) return base::Fail(ErrNodeNotFound);
    out = node.runnable->Stream(ctx, state);
  } catch (...) {
    std::string crash = CrashText(std::current_exception());
    logging::Debugf("panic occurred in node stream, err={}, stack={}", crash, kNoStack);
    out = base::Failf("panic occurred in node '{}': {}\nStack trace:\n{}", node.name, crash, kNoStack);
    logging::Errorf("Error occurred: {}", out.error());
  }
  logging::Debugf("after run node {}", node.name);

  if (!out) {
    logging::Errorf("error in node {}: {}", node.name, out.error());
    for (const auto& h : handlers) h.handler->HandleNodeError(ctx, state, meta, out.error());
    return out;
  }
  for (const auto& h : handlers) h.handler->HandleNodeEnd(ctx, *out, meta);
  return out;
}

base::Result<bool> CompiledGraph::ResumeWith(ResumeValue value) {
  std::shared_ptr<RunChans> run;
  {
    std::lock_guard lock(mu_);
    if (status_ != StatusInterruptBefore || resumeClaimed_ || !run_) {
      logging::Errorf("state is not interrupt before");
      return base::Fail(kErrNotInterruptBefore);
    }
    resumeClaimed_ = true;
    run = run_;
  }
  // Fails only when the run ended meanwhile (cancelled while paused).
  if (auto sent = run->in.Send(base::Background(), std::move(value)); !sent) {
    return base::Fail(sent.error().Wrap("run ended before resume"));
  }
  return true;
}

base::Result<bool> CompiledGraph::Resume(const base::Context& ctx) { return ResumeWith(ctx); }

base::Result<bool> CompiledGraph::ResumeWithOriginCtx(const base::Context&) { return ResumeWith(std::nullopt); }

base::Result<bool> CompiledGraph::UpdateState(StatePtr state) {
  std::lock_guard lock(mu_);
  if (status_ != StatusInterruptBefore || resumeClaimed_) {
    logging::Errorf("state is not interrupt before");
    return base::Fail(kErrNotInterruptBefore);
  }
  stateSnapShot_.Values = std::move(state);
  return true;
}

bool CompiledGraph::Cancel() {
  cancelFlag_ = true;
  base::CancelFunc originCancel;
  {
    std::lock_guard lock(mu_);
    if (run_) originCancel = run_->originCancel;
  }
  if (originCancel) originCancel();
  cancelSignal_.second();
  return true;
}

Status CompiledGraph::GetStatus() const {
  std::lock_guard lock(mu_);
  return status_;
}

StateSnapshot CompiledGraph::GetStateSnapshot() const {
  std::lock_guard lock(mu_);
  return stateSnapShot_;
}

base::Status CompiledGraph::AddCallbackHandler(std::shared_ptr<Handler> handler,
                                               std::optional<std::vector<std::string>> nodes) {
  if (!handler) {
    logging::Errorf("handler cannot be nil");
    return base::Fail("handler cannot be nil");
  }
  std::lock_guard lock(mu_);
  if (callbacksHandlers_.empty()) callbacksHandlers_.reserve(1);
  callbacksHandlers_.push_back({std::move(handler), std::move(nodes)});
  return base::Ok();
}

}  // namespace kemor::agent_graph::graph
