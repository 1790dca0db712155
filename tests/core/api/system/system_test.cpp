// The system handlers' own work: feedback context from the chat database, the trigger records of
// statistics, and which files a diagnosis bundle may read.
#include "core/api/system/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/telemetry/reporter.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::core::api::system {
namespace {

namespace fs = std::filesystem;
namespace db = storage::database;
using ::testing::ElementsAre;

class InTempFolder : public ::testing::Test {
 protected:
  kemor::testing::TempDir tmp_{"ksys"};
  fs::path dir_ = tmp_.Path();
};

class FeedbackContext : public InTempFolder {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::InitDatabaseWithPath((dir_ / "local.db").string()));
    for (int i = 0; i < 5; ++i) {
      db::ChatRecord r;
      r.requestId = "r" + std::to_string(i);
      r.sessionId = "s";
      r.chatTask = "FREE_INPUT";
      r.question = "q" + std::to_string(i);
      r.gmtCreate = i;
      ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
    }
    db::ChatSession s;
    s.sessionId = "s";
    ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(s));
  }
  void TearDown() override { db::Close(); }
  static std::vector<std::string> Ids(const std::string& context) {
    std::vector<std::string> ids;
    for (const auto& r : nlohmann::json::parse(context)) ids.push_back(r["requestId"]);
    return ids;
  }
};

TEST_F(FeedbackContext, RecordsUpToTheRatedOne) {
  FeedbackDislikeParam p;
  p.sessionId = "s";
  p.requestId = "r1";
  completeChatContext(p);
  EXPECT_THAT(Ids(p.context), ElementsAre("r0", "r1"));
  EXPECT_EQ(nlohmann::json::parse(p.context)[1]["question"], "q1");  // plain text, not cipher text
  p.requestId = "unknown";
  completeChatContext(p);
  EXPECT_EQ(Ids(p.context).size(), 5u);
  FeedbackDislikeParam missing;
  missing.sessionId = "nope";
  missing.context = "as sent";
  completeChatContext(missing);
  EXPECT_EQ(missing.context, "as sent");
}

class DiagnosisFiles : public InTempFolder {};

TEST_F(DiagnosisFiles, OnlyLogFilesUnderLogFoldersWithACap) {
  fs::create_directories(dir_ / "logs");
  fs::create_directories(dir_ / "secret");
  std::ofstream(dir_ / "logs" / "plugin.log") << "0123456789";
  std::ofstream(dir_ / "logs" / "id_rsa") << "key";
  std::ofstream(dir_ / "secret" / "other.log") << "x";
  fs::create_symlink(dir_ / "secret" / "other.log", dir_ / "logs" / "link.log");
  const std::vector<std::string> roots = {(dir_ / "logs").string()};
  struct Case {
    std::string path;
    bool ok;
  };
  for (const Case& c : {Case{(dir_ / "logs" / "plugin.log").string(), true}, Case{(dir_ / "logs" / "id_rsa").string(), false},
                        Case{(dir_ / "secret" / "other.log").string(), false},
                        Case{(dir_ / "logs" / "link.log").string(), false},
                        Case{(dir_ / "logs" / ".." / "secret" / "other.log").string(), false}}) {
    EXPECT_EQ(ReadDiagnosisLog(c.path, roots, 100).has_value(), c.ok) << c.path;
  }
  auto tail = ReadDiagnosisLog((dir_ / "logs" / "plugin.log").string(), roots, 4);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->content, "6789");
  EXPECT_EQ(tail->name, "plugin.log");
}

TEST(Statistics, TriggerRecordsForCompletionAndWorkspaceFeatures) {
  rpc::HandlerContext hc;
  hc.IdeConfig = definition::IdeConfig{"vscode"};
  struct Case {
    std::string id;
    std::string type;
    std::optional<std::string> features;
    bool stored;
  };
  const Case cases[] = {
      {"c1", "code-inline-completion-trigger", std::nullopt, true},
      {"c2", "chat-free-input", R"([{"id":"WORKSPACE"}])", true},
      {"c3", "chat-free-input", R"([{"id":"OTHER"}])", false},
      {"c4", "chat-free-input", "not json", false},
      {"c5", "something-else", R"([{"id":"WORKSPACE"}])", false},
  };
  for (const auto& c : cases) {
    GeneralStatisticsParams p;
    p.requestId = c.id;
    p.eventType = c.type;
    p.ideType = "vscode";
    if (c.features) p.eventData = std::map<std::string, std::string>{{"features", *c.features}};
    ASSERT_TRUE(GeneralStatisticsHandler(hc, p));
    auto t = core::telemetry::GetReportTriggerMap().Load(c.id);  // the map the completion reports read
    EXPECT_EQ(t.has_value(), c.stored) << c.id;
    if (t) {
      EXPECT_EQ(t->IdeSeries, "vscode");
    }
  }
}

}  // namespace
}  // namespace kemor::core::api::system
