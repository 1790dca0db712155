#pragma once
// A small agent for tests of the agent host: START -> A -> B -> END over a list of strings, pausing
// before B. Requests are strings or client notices (a notice resumes with "notice:<requestId>"). Its
// processor hands every status it sees to a queue, and the builder signals each finished run.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent-manager/executor/executor.h"
#include "base/chan.h"
#include "definition/chat_ask_records.h"

namespace kemor::testing {

struct TestAgentState : agent_graph::graph::State {
  std::vector<std::string> trace;
  agent_graph::graph::StatePtr Clone() const override { return std::make_shared<TestAgentState>(*this); }
  agent_graph::graph::StatePtr FromChainOutput(const std::map<std::string, std::any>&) const override {
    return std::make_shared<TestAgentState>();
  }
  std::map<std::string, std::any> ToChainInput() const override { return {}; }
};

inline std::string TestAgentRequestText(const std::any& request) {
  if (const auto* s = std::any_cast<std::string>(&request)) return *s;
  if (const auto* n = std::any_cast<definition::ChatNotifier>(&request)) return "notice:" + n->requestId;
  return "?";
}

class TestAgentProcessor : public agent_manager::executor::DataProcessor {
 public:
  base::Chan<std::string> statuses = base::Chan<std::string>::Unbounded();

  base::Result<agent_graph::graph::StatePtr> ConvertInitInput(const base::Context&, const std::any& request) override {
    auto s = std::make_shared<TestAgentState>();
    s->trace.push_back(TestAgentRequestText(request));
    return s;
  }
  base::Result<agent_graph::graph::StatePtr> ConvertResumeInput(const std::any& request,
                                                                const agent_graph::graph::StatePtr& current) override {
    auto s = current->Clone();
    static_cast<TestAgentState&>(*s).trace.push_back(TestAgentRequestText(request));
    return s;
  }
  void HandleGraphEvent(const base::Context&, const agent_graph::graph::Event& e) override {
    if (const auto* p = std::get_if<agent_graph::graph::StatusChangedPayload>(&e.PayLoad)) (void)statuses.Send(p->Status);
  }
  base::Result<bool> ResponsibleFor(const std::any&, const agent_graph::graph::StatePtr&) override { return true; }
  void HandleNodeEnd(const base::Context&, const agent_graph::graph::StatePtr&, const agent_graph::graph::NodeMeta&) override {}
  void HandleNodeError(const base::Context&, const agent_graph::graph::StatePtr&, const agent_graph::graph::NodeMeta&,
                       const base::Error&) override {}
  void HandleNodeStart(const base::Context&, const agent_graph::graph::StatePtr&, const agent_graph::graph::NodeMeta&) override {}

  // Waits until the processor has seen status s.
  bool WaitFor(const std::string& s) {
    while (auto got = statuses.Recv()) {
      if (*got == s) return true;
    }
    return false;
  }
};

class TestAgentProcessors : public agent_manager::executor::DataProcessorBuilder {
 public:
  std::shared_ptr<agent_manager::executor::DataProcessor> Build() override {
    auto p = std::make_shared<TestAgentProcessor>();
    std::lock_guard l(mu_);
    built_.push_back(p);
    return p;
  }
  // The processor of the n-th executor built (from 0), or null.
  std::shared_ptr<TestAgentProcessor> At(size_t n) {
    std::lock_guard l(mu_);
    return n < built_.size() ? built_[n] : nullptr;
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<TestAgentProcessor>> built_;
};

// The executor builder to register; `finished` gets one value after each run's end action.
class TestAgent : public agent_manager::executor::Builder {
 public:
  TestAgent() {
    namespace graph = agent_graph::graph;
    auto g = graph::Graph::New();
    auto step = [](std::string name) {
      return [name](const base::Context&, graph::StatePtr s) -> base::Result<graph::StatePtr> {
        static_cast<TestAgentState&>(*s).trace.push_back(name);
        return s;
      };
    };
    g->AddNode("A", step("A"));
    g->AddNode("B", step("B"));
    g->AddEdge(std::string(graph::START), "A");
    g->AddEdge("A", "B");
    g->AddEdge("B", std::string(graph::END));
    auto config = std::make_shared<agent_manager::executor::GraphConfig>();
    config->Name = "test-agent";
    config->GraphBuilder = g;
    config->Options = {graph::WithInterruptBefore({"B"})};
    config->ProcessorBuilder = processors;
    inner_ = std::make_shared<agent_manager::executor::SingleGraphExecutorBuilder>(config);
  }

  std::shared_ptr<agent_manager::executor::Executor> Build() override { return inner_->Build(); }
  Builder& WithOnFinish(std::function<void()> onFinish) override {
    inner_->WithOnFinish([onFinish = std::move(onFinish), done = finished]() mutable {
      if (onFinish) onFinish();
      (void)done.Send(1);
    });
    return *this;
  }
  Builder& WithStatusReporter(std::shared_ptr<agent_manager::executor::StatusReporter> r) override {
    inner_->WithStatusReporter(std::move(r));
    return *this;
  }

  std::shared_ptr<TestAgentProcessors> processors = std::make_shared<TestAgentProcessors>();
  base::Chan<int> finished = base::Chan<int>::Unbounded();

 private:
  std::shared_ptr<agent_manager::executor::SingleGraphExecutorBuilder> inner_;
};

}  // namespace kemor::testing
