#include "chat/chains/chain/log_chain.h"

#include <gtest/gtest.h>

#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"

namespace kemor::chat::chains::chain {
namespace {

using ::kemor::util::chain::Values;

class Scripted : public ::kemor::util::chain::Chain {
 public:
  explicit Scripted(std::function<base::Result<Values>(const Values&)> f, std::vector<std::string> in = {})
      : f_(std::move(f)), in_(std::move(in)) {}
  base::Result<Values> Call(const base::Context&, const Values& v) override { return f_(v); }
  std::vector<std::string> GetInputKeys() const override { return in_; }
  std::string Name() const override { return "Scripted"; }

 private:
  std::function<base::Result<Values>(const Values&)> f_;
  std::vector<std::string> in_;
};

TEST(LogChain, RecordsTheTimeAndTurnsACrashIntoAnError) {
  auto recorder = std::make_shared<common::TimeRecorder>();
  const Values in{{std::string(common::KeyChainTimeRecorder), recorder}, {"a", 1}};
  struct Case {
    const char* name;
    std::function<base::Result<Values>(const Values&)> f;
    std::vector<std::string> inputKeys;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"a normal run passes the map on", [](const Values& v) -> base::Result<Values> { return v; }, {}, ""},
      {"a crash is an error", [](const Values&) -> base::Result<Values> { throw std::runtime_error("boom"); }, {},
       "panic in chain Scripted: boom"},
      {"the wrapped chain's keys are checked", [](const Values& v) -> base::Result<Values> { return v; }, {"missing"},
       "missing input key: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wrapped = NewWrapperChain(std::make_shared<Scripted>(c.f, c.inputKeys));
    EXPECT_EQ(wrapped->Name(), "Scripted");
    EXPECT_TRUE(wrapped->GetInputKeys().empty());
    auto out = wrapped->Call(base::Background(), in);
    if (c.error.empty()) {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->size(), in.size());
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_NE(out.error().String().find(c.error), std::string::npos) << out.error().String();
    }
    EXPECT_EQ(recorder->Export().count("Scripted"), 1u);
  }
}

}  // namespace
}  // namespace kemor::chat::chains::chain
