#include "chat/agents/prebuild/common/agent.h"

#include <atomic>
#include <future>

#include "agent-manager/executor/executor.h"
#include "base/task_pool.h"

namespace kemor::chat::agents::prebuild::common {

base::Result<graph::StatePtr> Agent::Run(const base::Context& ctx, std::any request) {
  auto [watch, stopWatch] = base::WithCancel(ctx);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto watcherDone = std::make_shared<std::promise<void>>();
  auto watcherEnded = watcherDone->get_future();
  base::Go([watch, ctx, finished, watcherDone, exec = ExecutorInst] {
    watch.Wait();
    if (!finished->load() && ctx.Done() && exec) (void)exec->Cancel(ctx);
    watcherDone->set_value();
  });
  auto out = ExecutorInst ? ExecutorInst->RunSyncWithOutput(ctx, std::move(request))
                          : base::Result<graph::StatePtr>(base::Fail("agent has no executor"));
  finished->store(true);
  stopWatch();
  watcherEnded.wait();
  return out;
}

base::Status NoticeProcessor::ProcessNotice(const base::Context& ctx, const support::StateInNotice& notice) {
  return StateInChan.Send(ctx, notice);
}

base::Result<graph::StatePtr> RunWithNoticeProcessor(Agent& agent, const base::Context& ctx,
                                                     const std::string& requestId,
                                                     const std::shared_ptr<NoticeProcessor>& processor,
                                                     std::any request) {
  support::AddNoticeProcessor(requestId, processor);
  auto out = agent.Run(ctx, std::move(request));
  support::RemoveNoticeProcessorIf(requestId, processor);
  processor->StateInChan.Close();
  return out;
}

}  // namespace kemor::chat::agents::prebuild::common
