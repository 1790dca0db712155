// The session mode and plan store: its cache in front of the stored session.
#include "chat/agents/tool/session/session_mode.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "quest/adaptor/message_storage_adaptor.h"

namespace kemor::chat::agents::tool::session {
namespace {

// A stored session kept in memory, counting what the store asks of it.
class CountingStorage : public quest::adaptor::MessageStorageAdaptor {
 public:
  void SetSessionModeId(const base::Context&, const std::string& id, const std::string& mode) override {
    std::lock_guard l(mu);
    ++modeWrites;
    modes[id] = mode;
  }
  std::string GetSessionModeId(const base::Context&, const std::string& id) override {
    std::lock_guard l(mu);
    ++modeReads;
    auto it = modes.find(id);
    return it == modes.end() ? "" : it->second;
  }
  void SetSessionPlanInfo(const base::Context&, const std::string& id, const definition::PlanInfo& plan) override {
    ++planWrites;
    plans[id] = plan;
  }
  std::optional<definition::PlanInfo> GetSessionPlanInfo(const base::Context&, const std::string& id) override {
    ++planReads;
    auto it = plans.find(id);
    if (it == plans.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, std::string> modes;
  std::map<std::string, definition::PlanInfo> plans;
  int modeReads = 0, modeWrites = 0, planReads = 0, planWrites = 0;
  std::mutex mu;
};

using Plan = std::pair<std::string, std::string>;

class ModeStore : public ::testing::Test {
 protected:
  std::shared_ptr<CountingStorage> storage_ = std::make_shared<CountingStorage>();
  SessionModeStore store_{storage_};
  base::Context ctx_ = base::Background();
};

TEST_F(ModeStore, AnUnknownSessionHasNoModeAndNothingIsCached) {
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "");
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "");
  EXPECT_EQ(storage_->modeReads, 2);
  // Stored later by another path: seen, since nothing was cached.
  storage_->modes["s"] = "architect";
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "architect");
  EXPECT_EQ(storage_->modeReads, 3);
}

TEST_F(ModeStore, ASavedModeIsStoredAndReadFromTheCache) {
  store_.SaveSessionMode(ctx_, "s", "plan");
  EXPECT_EQ(storage_->modeWrites, 1);
  EXPECT_EQ(storage_->modes["s"], "plan");
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "plan");
  EXPECT_EQ(storage_->modeReads, 0);
  // The cache wins over a later change of the stored session.
  storage_->modes["s"] = "ask";
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "plan");
  store_.SaveSessionMode(ctx_, "s", "agent");
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "agent");
  EXPECT_EQ(storage_->modes["s"], "agent");
  EXPECT_EQ(storage_->modeReads, 0);
}

TEST_F(ModeStore, AStoredModeIsCachedOnFirstRead) {
  storage_->modes["s"] = "architect";
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "architect");
  storage_->modes["s"] = "ask";
  EXPECT_EQ(store_.GetSessionMode(ctx_, "s"), "architect");
  EXPECT_EQ(storage_->modeReads, 1);
}

TEST_F(ModeStore, Plans) {
  EXPECT_EQ(store_.GetPlanInfoBySessionId(ctx_, "s"), Plan("", ""));
  EXPECT_EQ(store_.GetPlanInfoBySessionId(ctx_, "s"), Plan("", ""));
  EXPECT_EQ(storage_->planReads, 2);  // none found: nothing cached

  storage_->plans["stored"] = definition::PlanInfo{"/p.md", "overview"};
  EXPECT_EQ(store_.GetPlanInfoBySessionId(ctx_, "stored"), Plan("/p.md", "overview"));
  storage_->plans["stored"] = definition::PlanInfo{"/q.md", "changed"};
  EXPECT_EQ(store_.GetPlanInfoBySessionId(ctx_, "stored"), Plan("/p.md", "overview"));
  EXPECT_EQ(storage_->planReads, 3);

  store_.SavePlanInfoBySessionId(ctx_, "s", "/s.md", "mine");
  EXPECT_EQ(storage_->planWrites, 1);
  EXPECT_EQ(storage_->plans["s"].plan_file_path, "/s.md");
  EXPECT_EQ(storage_->plans["s"].overview, "mine");
  EXPECT_EQ(store_.GetPlanInfoBySessionId(ctx_, "s"), Plan("/s.md", "mine"));
  EXPECT_EQ(storage_->planReads, 3);
}

TEST_F(ModeStore, SessionsSavedAndReadFromManyTasks) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([this, i] {
      const std::string id = "t" + std::to_string(i);
      for (int n = 0; n < 50; ++n) {
        store_.SaveSessionMode(ctx_, id, "mode" + std::to_string(n));
        EXPECT_EQ(store_.GetSessionMode(ctx_, id), "mode" + std::to_string(n));
        (void)store_.GetSessionMode(ctx_, "shared");
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(storage_->modeWrites, 8 * 50);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(storage_->modes["t" + std::to_string(i)], "mode49");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::session
