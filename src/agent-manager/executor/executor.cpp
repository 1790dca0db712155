#include "agent-manager/executor/executor.h"

#include <exception>
#include <utility>

#include "base/task_pool.h"
#include "agent-graph/log/log.h"

namespace kemor::agent_manager::executor {

namespace logging = ::kemor::agent_graph::log;

std::shared_ptr<GraphRuntime> BuildGraphRuntime(const GraphConfig& config) {
  auto runtime = std::make_shared<GraphRuntime>();
  runtime->Processor = config.ProcessorBuilder ? config.ProcessorBuilder->Build() : nullptr;
  runtime->Graph = config.GraphBuilder->Compile(config.Options);
  (void)runtime->Graph->AddCallbackHandler(runtime->Processor, std::nullopt);
  runtime->Id = runtime->Graph->Id;
  return runtime;
}

namespace {

base::Result<graph::StatePtr> ConvertInit(const GraphRuntime& runtime, const base::Context& ctx, const std::any& request) {
  if (!runtime.Processor) return base::Fail("agent has no data processor");
  return runtime.Processor->ConvertInitInput(ctx, request);
}

}  // namespace

SingleGraphExecutor::SingleGraphExecutor(std::shared_ptr<GraphRuntime> runtime, StatusSummary summary,
                                         std::shared_ptr<StatusReporter> reporter, std::function<void()> onFinish)
    : graphRuntime_(std::move(runtime)),
      statusSummary_(std::move(summary)),
      statusReporter_(std::move(reporter)),
      onFinish_(std::move(onFinish)),
      stop_(base::WithCancel(base::Background())) {}

StatusSummary SingleGraphExecutor::Summary() const {
  std::lock_guard lock(mu_);
  return statusSummary_;
}

void SingleGraphExecutor::StartHeartbeat(const base::Context& ctx) {
  auto beat = [reporter = statusReporter_, ctx] {
    if (!reporter) return;
    if (auto s = reporter->ReportHeartbeat(ctx); !s) logging::Errorf("Failed to report heartbeat: {}", s.error());
  };
  auto ticker = base::Every(ctx, kHeartbeatPeriod, std::move(beat));
  std::lock_guard lock(mu_);
  if (heartbeat_) heartbeat_->Stop();
  heartbeat_ = std::move(ticker);
}

void SingleGraphExecutor::StopHeartbeat() {
  std::shared_ptr<base::Ticker> ticker;
  {
    std::lock_guard lock(mu_);
    ticker = std::move(heartbeat_);
  }
  if (ticker) ticker->Stop();
}

base::Status SingleGraphExecutor::Run(const base::Context& ctx, std::any request) {
  StartHeartbeat(ctx);
  auto state = ConvertInit(*graphRuntime_, ctx, request);
  if (!state) {
    StopHeartbeat();
    return base::Fail(state.error());
  }
  base::Go([self = shared_from_this(), ctx, state = *state] {
    if (auto s = self->StreamLoop(ctx, state); !s) logging::Errorf("failed to run agent graph: {}", s.error());
  });
  return base::Ok();
}

base::Status SingleGraphExecutor::RunSync(const base::Context& ctx, std::any request) {
  auto out = RunSyncWithOutput(ctx, std::move(request));
  if (!out) return base::Fail(out.error());
  return base::Ok();
}

base::Result<graph::StatePtr> SingleGraphExecutor::RunSyncWithOutput(const base::Context& ctx, std::any request) {
  StartHeartbeat(ctx);
  auto state = ConvertInit(*graphRuntime_, ctx, request);
  if (!state) {
    StopHeartbeat();
    return state;
  }
  if (auto s = StreamLoop(ctx, *state); !s) return base::Fail(s.error());
  return state;
}

base::Status SingleGraphExecutor::StreamLoop(const base::Context& ctx, graph::StatePtr state) {
  auto events = graphRuntime_->Graph->Stream(ctx, std::move(state));
  if (!events) {
    StopHeartbeat();
    return base::Fail(events.error());
  }
  while (auto event = events->Recv()) {
    if (event->Type == graph::EventTypeStatusChanged) {
      if (auto* p = std::get_if<graph::StatusChangedPayload>(&event->PayLoad)) RecordStatus(ctx, p->Status);
    }
    // The graph waits on this reader: a failing processor must not stop the draining.
    try {
      graphRuntime_->Processor->HandleGraphEvent(ctx, *event);
    } catch (const std::exception& e) {
      logging::Errorf("failed to handle graph event: {}", e.what());
    } catch (...) {
      logging::Errorf("failed to handle graph event: unknown exception");
    }
  }
  StopHeartbeat();
  interruptChan_.Close();  // a resume still waiting for a pause gives up
  if (onFinish_) onFinish_();
  return base::Ok();
}

void SingleGraphExecutor::RecordStatus(const base::Context& ctx, const graph::Status& status) {
  const bool paused = status == graph::StatusInterruptBefore;
  StatusSummary copy;
  {
    std::lock_guard lock(mu_);
    statusSummary_.GraphStatuses[graphRuntime_->Id].Status = status;
    statusSummary_.Status = paused ? StatusInterrupted : status;
    if (statusReporter_) copy = statusSummary_;
  }
  if (paused) (void)interruptChan_.Send(stop_.first, 1);
  if (statusReporter_) {
    if (auto s = statusReporter_->ReportStatus(ctx, copy); !s) logging::Errorf("Failed to report status: {}", s.error());
  }
}

base::Status SingleGraphExecutor::ResumeSyncWith(const base::Context& ctx, const std::any& request, bool originCtx) {
  auto token = interruptChan_.Recv(ctx);
  if (!token) {
    if (token.error().Is(base::ErrClosed)) return base::Fail("agent run has ended");
    return base::Fail(token.error());
  }
  auto& g = *graphRuntime_->Graph;
  auto state = graphRuntime_->Processor->ConvertResumeInput(request, g.GetStateSnapshot().Values);
  if (!state) return base::Fail(state.error());
  if (auto r = g.UpdateState(*state); !r) return base::Fail(r.error());
  auto r = originCtx ? g.ResumeWithOriginCtx(ctx) : g.Resume(ctx);
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

base::Status SingleGraphExecutor::ResumeSync(const base::Context& ctx, std::any request) {
  return ResumeSyncWith(ctx, request, false);
}

base::Status SingleGraphExecutor::ResumeSyncWithOriginCtx(const base::Context& ctx, std::any request) {
  return ResumeSyncWith(ctx, request, true);
}

base::Status SingleGraphExecutor::Resume(const base::Context& ctx, std::any request) {
  base::Go([self = shared_from_this(), ctx, request = std::move(request)] {
    if (auto s = self->ResumeSyncWith(ctx, request, false); !s) logging::Errorf("Failed to ResumeSync: {}", s.error());
  });
  return base::Ok();
}

base::Status SingleGraphExecutor::ResumeWithOriginCtx(const base::Context& ctx, std::any request) {
  base::Go([self = shared_from_this(), ctx, request = std::move(request)] {
    if (auto s = self->ResumeSyncWith(ctx, request, true); !s) logging::Errorf("Failed to ResumeSync: {}", s.error());
  });
  return base::Ok();
}

base::Status SingleGraphExecutor::Cancel(const base::Context&) {
  graphRuntime_->Graph->Cancel();
  stop_.second();
  return base::Ok();
}

std::shared_ptr<Executor> SingleGraphExecutorBuilder::Build() {
  auto runtime = BuildGraphRuntime(*graphConfig_);
  StatusSummary summary{StatusInit, {}};
  summary.GraphStatuses[runtime->Id] = GraphStatus{graphConfig_->Name, runtime->Id, runtime->Graph->GetStatus()};
  return std::make_shared<SingleGraphExecutor>(std::move(runtime), std::move(summary), statusReporter_, onFinish_);
}

Builder& SingleGraphExecutorBuilder::WithOnFinish(std::function<void()> onFinish) {
  onFinish_ = std::move(onFinish);
  return *this;
}

Builder& SingleGraphExecutorBuilder::WithStatusReporter(std::shared_ptr<StatusReporter> reporter) {
  statusReporter_ = std::move(reporter);
  return *this;
}

}  // namespace kemor::agent_manager::executor
