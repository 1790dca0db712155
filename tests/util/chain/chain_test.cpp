#include "util/chain/chain.h"

#include <gtest/gtest.h>

#include <mutex>

#include "quorvelchecker/linkimp/linkimp.h"

namespace kemor::util::chain {
namespace {

// Appends its name to "trace" and writes its output keys.
class Step : public Chain {
 public:
  Step(std::string name, std::vector<std::string> in, std::vector<std::string> out, bool fail = false)
      : name_(std::move(name)), in_(std::move(in)), out_(std::move(out)), fail_(fail) {}
  base::Result<Values> Call(const base::Context&, const Values& inputs) override {
    if (fail_) return base::Fail("step " + name_ + " failed");
    Values v = inputs;
    const auto* trace = Get<std::string>(v, "trace");
    v["trace"] = (trace ? *trace : std::string()) + name_;
    for (const auto& k : out_) v[k] = name_;
    return v;
  }
  std::vector<std::string> GetInputKeys() const override { return in_; }
  std::vector<std::string> GetOutputKeys() const override { return out_; }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  std::vector<std::string> in_, out_;
  bool fail_;
};

ChainPtr S(std::string name, std::vector<std::string> in, std::vector<std::string> out, bool fail = false) {
  return std::make_shared<Step>(std::move(name), std::move(in), std::move(out), fail);
}

TEST(SequentialChain, KeyFlowIsCheckedWhenBuilt) {
  struct Case {
    const char* name;
    std::vector<ChainPtr> chains;
    std::vector<std::string> inputs, outputs;
    std::string error;  // "" when the set is valid
  };
  const Case cases[] = {
      {"inputs and earlier outputs feed later steps", {S("a", {"ask"}, {"x"}), S("b", {"ask", "x"}, {"y"})}, {"ask"}, {"y"}, ""},
      {"a step reads a key nobody gives", {S("a", {"ask"}, {"x"}), S("b", {"z"}, {})}, {"ask"}, {}, "missing key z for chain 1 (b)"},
      {"a step reads a key only a later step gives", {S("a", {"y"}, {}), S("b", {}, {"y"})}, {}, {}, "missing key y for chain 0 (a)"},
      {"a declared output no step gives", {S("a", {}, {"x"})}, {}, {"w"}, "output key w is produced by no chain"},
      {"no steps", {}, {"ask"}, {}, "sequential chain has no chains"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = SequentialChain::New(c.chains, c.inputs, c.outputs);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value());
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().String(), c.error);
    }
  }
}

TEST(SequentialChain, StepsSeeEarlierOutputsAndTheFirstFailureEndsTheRun) {
  auto ok = SequentialChain::New({S("a", {"ask"}, {"x"}), S("b", {"x"}, {"y"}), S("c", {}, {})}, {"ask"}, {});
  ASSERT_TRUE(ok.has_value());
  auto out = (*ok)->Call(base::Background(), {{"ask", std::string("q")}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*Get<std::string>(*out, "trace"), "abc");
  EXPECT_EQ(*Get<std::string>(*out, "y"), "b");
  EXPECT_EQ(*Get<std::string>(*out, "ask"), "q");

  auto failing = SequentialChain::New({S("a", {}, {}), S("b", {}, {}, true), S("c", {}, {})}, {}, {});
  ASSERT_TRUE(failing.has_value());
  auto failed = (*failing)->Call(base::Background(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().String(), "step b failed");
}

// Records what the chain runner tells it; steps of other tests' chains are told too, so it keeps only
// the runs whose values carry its marker.
class TraceLinker : public ::kemor::quorvelchecker::linkimp::Linker {
 public:
  void HandleChainEnd(const base::Context&, const Values& outputs) override { Add("end", outputs); }
  void HandleChainStart(const base::Context&, const Values& inputs) override { Add("start", inputs); }
  void SetName(const std::string& name) override {
    std::lock_guard lock(mu);
    name_ = name;
  }
  std::vector<std::string> events;
  std::mutex mu;

 private:
  void Add(const char* what, const Values& v) {
    if (!v.contains("linker-marker")) return;
    const auto* trace = Get<std::string>(v, "trace");
    std::lock_guard lock(mu);
    events.push_back(name_ + " " + what + " " + (trace ? *trace : ""));
  }
  std::string name_;
};

TEST(SequentialChain, RegisteredLinkersHearEachStepStartAndEnd) {
  auto linker = std::make_shared<TraceLinker>();
  ::kemor::quorvelchecker::linkimp::LinkerRegistry().Register(linker);
  auto chain = SequentialChain::New({S("a", {}, {}), S("b", {}, {}), S("c", {}, {}, true)}, {}, {});
  ASSERT_TRUE(chain.has_value());
  EXPECT_FALSE((*chain)->Call(base::Background(), {{"linker-marker", 1}}).has_value());
  std::lock_guard lock(linker->mu);
  // a failed step starts and does not end
  EXPECT_EQ(linker->events, (std::vector<std::string>{"a start ", "a end a", "b start a", "b end ab", "c start ab"}));
}

TEST(Chain, CallRefusesAMissingInputKey) {
  auto step = S("a", {"ask", "id"}, {});
  auto refused = Call(base::Background(), *step, {{"ask", 1}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().String(), "missing input key: id");
  EXPECT_TRUE(Call(base::Background(), *step, {{"ask", 1}, {"id", 2}}).has_value());
}

TEST(Chain, GetTreatsAnotherTypeAsAbsent) {
  Values v{{"n", 3}, {"s", std::string("t")}};
  EXPECT_EQ(Get<std::string>(v, "n"), nullptr);
  EXPECT_EQ(Get<int>(v, "missing"), nullptr);
  ASSERT_NE(Get<int>(v, "n"), nullptr);
  EXPECT_EQ(*Get<int>(v, "n"), 3);
}

}  // namespace
}  // namespace kemor::util::chain
