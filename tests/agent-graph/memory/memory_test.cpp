// The memory as a plain container, and MessagesWithCondenser storing what its condenser kept.
#include <gtest/gtest.h>

#include "agent-graph/memory/memory.h"

namespace kemor::agent_graph::memory {
namespace {

using definition::Message;

MessagePtr MemMsg(std::string role, std::string content) {
  auto m = std::make_shared<Message>();
  m->Role = std::move(role);
  m->Content = std::move(content);
  return m;
}

// Keeps the last message and reports the others removed, or fails with or without lists.
class FakeCondenser : public condenser::Condenser {
 public:
  enum Mode { kKeepLast, kFailWithLists, kFailBare };
  explicit FakeCondenser(Mode mode) : mode_(mode) {}
  condenser::CondenseResult Condense(const std::vector<MessagePtr>& messages) override {
    if (mode_ == kFailBare) return {{}, {}, base::Fail("broken")};
    condenser::CondenseResult r{{messages.back()}, {messages.begin(), messages.end() - 1}, base::Ok()};
    if (mode_ == kFailWithLists) r.status = base::Fail("partly");
    return r;
  }

 private:
  Mode mode_;
};

TEST(ShortTermMemory, HoldsSharedMessagesInOrder) {
  auto memory = NewBaseShortTermMemory(nullptr);
  auto a = MemMsg("user", "a"), b = MemMsg("assistant", "b"), c = MemMsg("user", "c");
  memory->AddMessage(a);
  memory->AppendMessages({b, c});
  EXPECT_EQ(memory->Messages(), (std::vector<MessagePtr>{a, b, c}));
  // The list holds the messages themselves.
  memory->Messages()[1]->Content = "changed";
  EXPECT_EQ(b->Content, "changed");
  memory->SetMessages({c});
  EXPECT_EQ(memory->Messages(), std::vector<MessagePtr>{c});
  memory->Clear();
  EXPECT_TRUE(memory->Messages().empty());
  // Without a condenser nothing is dropped.
  memory->AppendMessages({a, b});
  auto got = memory->MessagesWithCondenser();
  EXPECT_EQ(got.kept, (std::vector<MessagePtr>{a, b}));
  EXPECT_EQ(memory->Messages(), (std::vector<MessagePtr>{a, b}));
}

TEST(ShortTermMemory, StoresTheKeptListWhateverTheError) {
  struct Case {
    FakeCondenser::Mode mode;
    size_t want_left;
    bool fails;
  };
  const Case cases[] = {{FakeCondenser::kKeepLast, 1, false}, {FakeCondenser::kFailWithLists, 1, true}, {FakeCondenser::kFailBare, 0, true}};
  for (const Case& c : cases) {
    BaseShortTermMemory memory(std::make_shared<FakeCondenser>(c.mode));
    auto a = MemMsg("system", "s"), b = MemMsg("user", "u");
    memory.AppendMessages({a, b});
    auto got = memory.MessagesWithCondenser();
    EXPECT_EQ(memory.Messages().size(), c.want_left) << c.mode;
    EXPECT_EQ(memory.Messages(), got.kept) << c.mode;
    EXPECT_EQ(got.status.has_value(), !c.fails) << c.mode;
  }
}

TEST(TokenLimitedMemory, CarriesItsBudgetAndCondensesWithIt) {
  auto memory = NewTokenLimitedMemory(0, "dravo-max");
  EXPECT_EQ(memory->MaxAllowedSize, 0);
  EXPECT_EQ(memory->Model, "dravo-max");
  auto sys = MemMsg("system", "you help"), user = MemMsg("user", "hello"), reply = MemMsg("assistant", "hi");
  memory->AppendMessages({sys, user, reply});
  // Nothing fits a budget of 0: the fallback keeps the system prompt and the tail.
  auto got = memory->MessagesWithCondenser();
  EXPECT_FALSE(got.status.has_value());
  EXPECT_EQ(memory->Messages(), (std::vector<MessagePtr>{sys, reply}));
  EXPECT_EQ(got.removed, std::vector<MessagePtr>{user});
}

}  // namespace
}  // namespace kemor::agent_graph::memory
