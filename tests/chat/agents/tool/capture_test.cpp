// Evaluation capture of tool inputs and outputs.
#include "chat/agents/tool/common/capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "context-search-engine/pkg/eval_metrics/eval_mode.h"

namespace kemor::chat::agents::tool::common {
namespace {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;
using kit::Json;
using kit::JsonMap;

std::shared_ptr<kit::ToolInfo> CapInfo(const std::string& name) {
  auto i = std::make_shared<kit::ToolInfo>();
  i->Name = name;
  return i;
}

std::shared_ptr<kit::ToolInput> CapInput() { return std::make_shared<kit::ToolInput>(); }

std::shared_ptr<kit::ToolOutput> CapOutput(bool withRaw) {
  auto o = std::make_shared<kit::ToolOutput>();
  o->Content = "done";
  if (withRaw) o->RawData = std::string("raw");
  return o;
}

// What the captures of one tool saw.
struct Seen {
  int inputs = 0;
  int outputs = 0;
  std::any lastRequest;
  std::shared_ptr<kit::ToolInput> lastInput;
  std::shared_ptr<kit::ToolOutput> lastOutput;
};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    wasOn_ = eval::IsEvalMode();
    eval::SetEvalModeForTest(true);
    base::SetClock(clock_);
  }
  void TearDown() override {
    eval::SetEvalModeForTest(wasOn_);
    base::SetClock(nullptr);
  }
  // Registers captures that record into `seen` under toolName.
  // The registry outlives the test: the captures hold what they record.
  static std::shared_ptr<Seen> Record(const std::string& toolName) {
    auto seen = std::make_shared<Seen>();
    RegisterCaptureInputFunc(toolName, [seen](const std::any& request, const std::shared_ptr<kit::ToolInput>& input) {
      ++seen->inputs;
      seen->lastRequest = request;
      seen->lastInput = input;
    });
    RegisterCaptureOutputFunc(toolName, [seen](const std::shared_ptr<kit::ToolInput>& input,
                                               const std::shared_ptr<kit::ToolOutput>& output) {
      ++seen->outputs;
      seen->lastInput = input;
      seen->lastOutput = output;
    });
    return seen;
  }

  bool wasOn_ = false;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST(EvalMode, ReadAsABoolean) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"1", true},   {"t", true},     {"T", true},   {"TRUE", true}, {"true", true},
                        {"True", true}, {"0", false},   {"false", false}, {"yes", false}, {"on", false},
                        {"", false},    {" true", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(eval::ParseEvalMode(c.value), c.on);
  }
}

TEST_F(Capture, InEvaluationModeStampsTheStartAndRunsTheToolsCaptures) {
  auto seenP = Record("cap_read");
  auto otherP = Record("cap_other");
  auto& seen = *seenP;
  auto& other = *otherP;
  auto in = CapInput();
  auto request = std::make_shared<int>(7);
  CaptureToolInput(CapInfo("cap_read"), request, in);
  ASSERT_EQ(seen.inputs, 1);
  EXPECT_EQ(seen.lastInput, in);
  EXPECT_EQ(*std::any_cast<std::shared_ptr<int>>(seen.lastRequest), 7);
  ASSERT_TRUE(in->Extra.count(kCaptureStartTimeKey));
  EXPECT_EQ(std::any_cast<base::TimePoint>(in->Extra.at(kCaptureStartTimeKey)), clock_->Now());

  auto out = CapOutput(true);
  CaptureToolOutput(CapInfo("cap_read"), in, out);
  EXPECT_EQ(seen.outputs, 1);
  EXPECT_EQ(seen.lastOutput, out);
  EXPECT_EQ(other.inputs + other.outputs, 0);

  // A tool without captures still gets its start time.
  auto plain = CapInput();
  CaptureToolInput(CapInfo("cap_none"), request, plain);
  EXPECT_TRUE(plain->Extra.count(kCaptureStartTimeKey));
  CaptureToolOutput(CapInfo("cap_none"), plain, out);
  EXPECT_EQ(seen.inputs + seen.outputs, 2);
}

TEST_F(Capture, NothingIsCapturedWhenAPieceIsMissingOrTheModeIsOff) {
  auto seenP = Record("cap_missing");
  auto& seen = *seenP;
  auto request = std::make_shared<int>(1);
  struct InputCase {
    std::string name;
    bool evalOn;
    std::shared_ptr<kit::ToolInfo> info;
    std::any request;
    std::shared_ptr<kit::ToolInput> input;
  };
  const InputCase inputs[] = {
      {"mode off", false, CapInfo("cap_missing"), request, CapInput()},
      {"no info", true, nullptr, request, CapInput()},
      {"no request", true, CapInfo("cap_missing"), std::any(), CapInput()},
  };
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.name);
    eval::SetEvalModeForTest(c.evalOn);
    CaptureToolInput(c.info, c.request, c.input);
    EXPECT_FALSE(c.input->Extra.count(kCaptureStartTimeKey));
  }
  eval::SetEvalModeForTest(true);
  CaptureToolInput(CapInfo("cap_missing"), request, nullptr);

  struct OutputCase {
    std::string name;
    bool evalOn;
    std::shared_ptr<kit::ToolInfo> info;
    std::shared_ptr<kit::ToolInput> input;
    std::shared_ptr<kit::ToolOutput> output;
  };
  const OutputCase outputs[] = {
      {"mode off", false, CapInfo("cap_missing"), CapInput(), CapOutput(true)},
      {"no info", true, nullptr, CapInput(), CapOutput(true)},
      {"no input", true, CapInfo("cap_missing"), nullptr, CapOutput(true)},
      {"no output", true, CapInfo("cap_missing"), CapInput(), nullptr},
      {"no raw data", true, CapInfo("cap_missing"), CapInput(), CapOutput(false)},
  };
  for (const auto& c : outputs) {
    SCOPED_TRACE(c.name);
    eval::SetEvalModeForTest(c.evalOn);
    CaptureToolOutput(c.info, c.input, c.output);
  }
  EXPECT_EQ(seen.inputs, 0);
  EXPECT_EQ(seen.outputs, 0);
}

TEST_F(Capture, ALaterRegistrationReplacesTheEarlierOne) {
  auto first = Record("cap_twice");
  auto second = Record("cap_twice");
  auto in = CapInput();
  CaptureToolInput(CapInfo("cap_twice"), std::make_shared<int>(1), in);
  CaptureToolOutput(CapInfo("cap_twice"), in, CapOutput(true));
  EXPECT_EQ(first->inputs + first->outputs, 0);
  EXPECT_EQ(second->inputs, 1);
  EXPECT_EQ(second->outputs, 1);
}

TEST_F(Capture, AnInvokableToolCapturesThroughItsSteps) {
  auto seenP = Record("cap_echo");
  auto& seen = *seenP;
  std::vector<std::string> order;
  auto tool = kit::NewInvokableTool<JsonMap, JsonMap>(
      CapInfo("cap_echo"),
      [](const base::Context&, std::shared_ptr<JsonMap> req) -> kit::Reply<JsonMap> {
        if (req->count("fail")) return base::Error("tool failed");
        return std::make_shared<JsonMap>(*req);
      },
      kit::WithBeforeInvokeCallback([&](const base::Context&, const std::shared_ptr<kit::ToolInfo>&,
                                        const std::shared_ptr<kit::ToolInput>&, const std::any&) { order.push_back("own"); }),
      WithEvaluationCapture());

  auto in = CapInput();
  in->Arguments = R"({"path":"a.txt"})";
  auto r = tool->Invoke(base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(order, std::vector<std::string>{"own"});
  EXPECT_EQ(seen.inputs, 1);
  EXPECT_EQ(seen.outputs, 1);
  EXPECT_EQ(std::any_cast<std::shared_ptr<JsonMap>>(seen.lastRequest)->at("path"), "a.txt");
  EXPECT_TRUE(in->Extra.count(kCaptureStartTimeKey));
  EXPECT_EQ(seen.lastOutput, r.Output);

  // A failed call is captured on the way in only.
  auto failing = CapInput();
  failing->Arguments = R"({"fail":true})";
  EXPECT_FALSE(tool->Invoke(base::Background(), failing).ok());
  EXPECT_EQ(seen.inputs, 2);
  EXPECT_EQ(seen.outputs, 1);
}

}  // namespace
}  // namespace kemor::chat::agents::tool::common
