#pragma once
// Running an agent synchronously in the caller's task, and handing the client's notices to a run that
// waits for the user inside its graph.
#include <any>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/support/agent_host.h"

namespace kemor::agent_manager::executor {
class Executor;
}

namespace kemor::chat::agents::prebuild::common {

using NoticeChan = base::Chan<support::StateInNotice>;

struct Agent {
  std::shared_ptr<::kemor::agent_manager::executor::Executor> ExecutorInst;

  // Runs the graph to its end in this task; when ctx ends first the executor is cancelled (once).
  // The run's own outcome travels in its events; the error is the executor's.
  base::Result<graph::StatePtr> Run(const base::Context& ctx, std::any request);
};

class NoticeProcessor : public support::NoticeProcessor {
 public:
  explicit NoticeProcessor(size_t capacity = 1) : StateInChan(capacity) {}
  // Waits for room only while ctx lives; fails once the run has ended (the queue is closed).
  base::Status ProcessNotice(const base::Context& ctx, const support::StateInNotice& notice) override;

  NoticeChan StateInChan;
};

// Run with `processor` registered for requestId while it runs: afterwards the processor is removed (unless
// another replaced it) and its queue closed, so a late notice finds no waiting agent.
base::Result<graph::StatePtr> RunWithNoticeProcessor(Agent& agent, const base::Context& ctx,
                                                     const std::string& requestId,
                                                     const std::shared_ptr<NoticeProcessor>& processor,
                                                     std::any request);

}  // namespace kemor::chat::agents::prebuild::common
