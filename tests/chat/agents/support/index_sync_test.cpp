// The server index sync at the start of an agent chat, and the slash-command tests.
#include "chat/agents/support/index_sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

#include "base/test_wait.h"
#include "extension/slashcommand/slash_command.h"
#include "indexing/vector/chat_vector.h"

namespace kemor::chat::agents::support {
namespace {

namespace iv = indexing::vector;
namespace sc = extension::slashcommand;

// Records the builds; a folder's settings say whether it auto-indexes and whether it has an indexer.
struct FakeIndex : iv::FileIndexer, std::enable_shared_from_this<FakeIndex> {
  struct Engine : iv::ServerVectorRetrieveEngine {
    Engine(FakeIndex* o, std::string p) : owner(o), path(std::move(p)) {}
    void AsyncBuildIndex(const base::Context&, const std::vector<std::string>& files, const std::string& source) override {
      std::lock_guard lock(owner->mu);
      owner->builds.push_back(path + ":" + source + ":" + std::to_string(files.size()));
    }
    FakeIndex* owner;
    std::string path;
  };
  struct Vector : iv::ChatVectorIndexer {
    Vector(FakeIndex* o, std::string p) : owner(o), path(std::move(p)) {}
    base::Result<std::shared_ptr<iv::ServerVectorRetrieveEngine>> GetServerVectorRetrieveEngine() override {
      if (owner->engineFails.count(path)) return base::Failf("vector index is not enable");
      return std::make_shared<Engine>(owner, path);
    }
    FakeIndex* owner;
    std::string path;
  };
  std::shared_ptr<iv::ChatVectorIndexer> GetWorkspaceFileIndexer(const std::string& path, const std::string& name) override {
    std::lock_guard lock(mu);
    names.push_back(name);
    if (noVector.count(path)) return nullptr;
    return std::make_shared<Vector>(this, path);
  }
  bool GetAutoIndexSetting(const std::string& path) override { return !autoOff.count(path); }
  std::vector<std::string> Builds() {
    std::lock_guard lock(mu);
    return builds;
  }

  std::mutex mu;
  std::set<std::string> autoOff, noVector, engineFails;
  std::vector<std::string> builds, names;
};

class IndexSync : public ::testing::Test {
 protected:
  void SetUp() override {
    iv::SetFileIndexerLookup([this](const base::Context& ctx, const std::vector<definition::WorkspaceFolder>&) {
      return std::make_pair(ctx, std::static_pointer_cast<iv::FileIndexer>(index));
    });
  }
  void TearDown() override { iv::SetFileIndexerLookup(nullptr); }
  std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>();
};

TEST_F(IndexSync, BuildsEveryFolderThatAutoIndexesInOrder) {
  index->autoOff.insert("/w/one");
  index->noVector.insert("/w/three");
  index->engineFails.insert("/w/four");
  std::vector<definition::WorkspaceFolder> folders{{"file:///w/one", "one"}, {"file:///w/two", "two"},
                                                   {"file:///w/three", "three"}, {"file:///w/four", "four"},
                                                   {"file:///w/five", "five"}};
  TriggerStartServerIndexIncrementalSync(base::Background(), folders, "s1");
  ASSERT_TRUE(base::testing::Eventually([&] { return index->Builds().size() == 2; }));
  EXPECT_EQ(index->Builds(), (std::vector<std::string>{"/w/two:vector_full_index:0", "/w/five:vector_full_index:0"}));
  std::lock_guard lock(index->mu);
  EXPECT_EQ(index->names.front(), "chat_retrieve_vector_indexing");
}

TEST(SlashCommands, KeyListFirstThenRawCommands) {
  auto cmds = [](std::vector<std::string> names) {
    std::vector<std::shared_ptr<sc::SlashCommand>> out;
    for (auto& n : names) out.push_back(std::make_shared<sc::SlashCommand>(sc::SlashCommand{n}));
    return out;
  };
  auto raw = [](std::vector<std::string> names) {
    std::vector<std::any> out;
    for (auto& n : names) out.emplace_back(nlohmann::ordered_json{{"name", n}});
    out.emplace_back(std::string("not an object"));
    return out;
  };
  struct Case {
    const char* name;
    std::optional<ChainInputs> inputs;
    bool plan, browser, review;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false, false, false},
      {"key list", ChainInputs{{"key_slash_command", cmds({"plan", "code-review"})}}, true, false, true},
      {"key list wins over raw", ChainInputs{{"key_slash_command", cmds({"browser"})}, {"ai-coding/command", raw({"plan"})}},
       false, true, false},
      {"key of another kind falls back", ChainInputs{{"key_slash_command", std::string("plan")}, {"ai-coding/command", raw({"plan"})}},
       true, false, false},
      {"raw with zero-width", ChainInputs{{"ai-coding/command", raw({"brow\u200bser"})}}, false, true, false},
      {"case counts", ChainInputs{{"key_slash_command", cmds({"Plan"})}}, false, false, false},
  };
  for (const auto& c : cases) {
    const ChainInputs* in = c.inputs ? &*c.inputs : nullptr;
    EXPECT_EQ(HasPlanSlashCommand(in), c.plan) << c.name;
    EXPECT_EQ(HasBrowserSlashCommand(in), c.browser) << c.name;
    EXPECT_EQ(HasCodeReviewSlashCommand(in), c.review) << c.name;
  }
}

}  // namespace
}  // namespace kemor::chat::agents::support
