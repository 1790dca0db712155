// context/compact through the real kemor program: token figures of a stored turn, an unknown operation,
// a conversation too short to compact, and the take-over of a finished background summary, with the
// telemetry the engine posts before it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "agent-graph/definition/message.h"
#include "base/clock.h"
#include "base/process.h"
#include "core/transport/peer.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/cached_login.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::core::api::agent {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;
namespace db = storage::database;
namespace ag = ::kemor::agent_graph::definition;

std::string CompactReadText(const fs::path& file, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string out = "<none>";
  if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    } else {
      ADD_FAILURE() << sqlite3_errmsg(h) << " in " << sql;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// Words enough to pass the compaction threshold (about 130000 characters).
std::string CompactLongText() {
  std::string s;
  for (int i = 0; s.size() < 130000; ++i) s += fmt::format("line {} of the long build log: compiled unit{}.cpp\n", i, i);
  return s;
}

class ContextCompactE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    remote_.Service().server().Route("POST", "/algo/api/v1/tracking", [this](const kemor::testing::RecordedRequest& req) {
      auto body = json::parse(remote_.Service().DecodedBody(req), nullptr, false);
      if (body.is_object()) body = json::array({body});
      std::lock_guard lock(mu_);
      if (body.is_array()) {
        for (auto& e : body) events_.push_back(e);
      }
      return kemor::testing::HttpReply::Json({{"success", true}});
    });
    fs::create_directories(project_);
    std::ofstream(project_ / "main.go") << "package main\n";
    SeedDatabase();
    ASSERT_TRUE(kemor::testing::WriteCachedLogin(work_).has_value());
    if (HasFatalFailure()) return;
    auto p = ::kemor::testing::StartEngine(
        work_, ::kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work_.string(), "HOME=" + user_.string()}});
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto peer = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    ASSERT_TRUE(peer.has_value());
    peer_.reset(*peer);
    json init{{"processId", 1},
              {"workspaceFolders", json::array({json{{"uri", "file://" + project_.string()}, {"name", "p"}}})},
              {"ideSeries", "vscode"},
              {"idePlatform", "VS Code"},
              {"ideVersion", "1.90"},
              {"pluginVersion", "0.1"}};
    ASSERT_TRUE(Call("initialize", init).contains("result"));
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
  }

  json Call(const std::string& method, json params) {
    const int id = ++next_id_;
    auto reply = peer_->Request(id, method, std::move(params), 20s);
    if (!reply) ADD_FAILURE() << "no reply to " << method;
    return reply ? *reply : json();
  }
  json Compact(const std::string& session, const std::string& request, const std::string& operation) {
    auto r = Call("context/compact", json{{"sessionId", session},
                                          {"requestId", request},
                                          {"operation", operation},
                                          {"mode", "agent"},
                                          {"ChatParams", {{"chatTask", "FREE_INPUT"}, {"questionText", "go on"}}}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    return r["result"];
  }
  // Stops the engine as a user would and returns the telemetry it posted.
  std::vector<json> StopAndCollectEvents() {
    ::kill(engine_->Pid(), SIGTERM);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
    auto r = engine_->Wait(ctx);
    cancel();
    EXPECT_TRUE(r.has_value());
    engine_.reset();
    std::lock_guard lock(mu_);
    return events_;
  }

  static std::string Stored(const ag::Message& m) { return ag::Json(m).dump(); }

  void SeedDatabase() {
    fs::create_directories(DbPath().parent_path());
    auto opened = db::InitDatabaseWithPath(DbPath().string());
    ASSERT_TRUE(opened) << opened.error().String();
    const int64_t old = base::UnixMillis(base::Now()) - 3600 * 1000;  // an hour ago
    int64_t at = old;
    for (const std::string sid : {"sq", "ss", "su", "sl"}) {
      db::ChatSession s;
      s.sessionId = sid;
      s.userId = "u-7";
      s.orgId = "org-3";
      s.projectUri = "file://" + project_.string();
      s.sessionType = "assistant";
      s.gmtCreate = at;
      s.gmtModified = at;
      ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(s));
    }
    auto record = [&](const std::string& sid, const std::string& rid) {
      db::ChatRecord r;
      r.sessionId = sid;
      r.requestId = rid;
      r.chatTask = "FREE_INPUT";
      r.intentionType = "common_agent";
      r.mode = "agent";
      r.gmtCreate = ++at;
      ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
    };
    auto message = [&](const std::string& sid, const std::string& rid, const std::string& id, const ag::Message& m,
                       const std::string& tokenInfo = "", const std::string& summary = "", int64_t summaryModified = 0) {
      db::ChatMessage row;
      row.id = id;
      row.sessionId = sid;
      row.requestId = rid;
      row.role = m.Role;
      row.content = Stored(m);
      row.tokenInfo = tokenInfo;
      row.summary = summary;
      row.summaryModified = summaryModified;
      row.gmtCreate = ++at;
      ASSERT_TRUE(db::ChatMessageTemplate()->InsertChatMessage(true, row));
    };
    auto msg = [](const char* role, std::string content) {
      ag::Message m;
      m.Role = role;
      m.Content = std::move(content);
      return m;
    };
    // A turn whose answer carries its token figures.
    record("sq", "rq");
    message("sq", "rq", "mq1", msg("user", "what does main do?"));
    message("sq", "rq", "mq2", msg("assistant", "it prints"), R"({"prompt_tokens":1200,"completion_tokens":300})");
    // A short conversation.
    record("ss", "rs");
    message("ss", "rs", "ms1", msg("user", "hi"));
    message("ss", "rs", "ms2", msg("assistant", "hello"));
    // A long conversation whose answer holds a background summary that no ask has taken over yet.
    record("su", "ru");
    message("su", "ru", "mu1", msg("user", CompactLongText()));
    ag::Message answer = msg("assistant", "done");
    answer.ResponseMeta.Usage.TotalTokens = 100000;
    ag::Message summaryMsg = msg("user", "This session is being continued from a previous conversation that ran out of "
                                         "context. The conversation is summarized below:\nthe build was fixed");
    summaryMsg.ResponseMeta.Usage.PromptTokens = 90000;
    summaryMsg.ResponseMeta.Usage.CompletionTokens = 500;
    message("su", "ru", "mu2", answer, R"({"prompt_tokens":99000,"completion_tokens":1000})",
            ag::Json::array({ag::Json(summaryMsg)}).dump(), base::UnixMillis(base::Now()) - 60000);
    // A long conversation whose last answer came two minutes ago: the model summarises it.
    record("sl", "rl");
    message("sl", "rl", "ml1", msg("user", CompactLongText()));
    at = base::UnixMillis(base::Now()) - 120000;
    message("sl", "rl", "ml2", answer);
    db::Close();
  }
  fs::path DbPath() const { return work_ / "cache" / "db" / "local.db"; }

  ::kemor::testing::LoopbackEngineEnv remote_;
  ::kemor::testing::TempDir tmp_{"kcompact"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path user_ = tmp_.Path() / "user";
  fs::path project_ = tmp_.Path() / "project";
  std::unique_ptr<base::Process> engine_;
  std::unique_ptr<Peer> peer_;
  int next_id_ = 0;
  std::mutex mu_;
  std::vector<json> events_;
};

TEST_F(ContextCompactE2E, QueriesCompactsAndTakesOverABackgroundSummary) {
  auto query = Compact("sq", "rq", "query");
  EXPECT_EQ(query["isSuccess"], true) << query.dump();
  EXPECT_EQ(query["usedTokens"], 1500);
  EXPECT_EQ(query["limitTokens"], 200000);
  EXPECT_EQ(query["sessionId"], "sq");
  EXPECT_EQ(query["requestId"], "rq");

  auto bogus = Compact("sq", "rq", "bogus");
  EXPECT_EQ(bogus["isSuccess"], false) << bogus.dump();
  EXPECT_EQ(bogus["errorCode"], "500");
  EXPECT_EQ(bogus["errorMessage"], "Unsupported context operation: bogus");

  auto shortOne = Compact("ss", "rs", "compact");
  EXPECT_EQ(shortOne["isSuccess"], true) << shortOne.dump();
  EXPECT_EQ(shortOne["errorCode"], "408");
  EXPECT_EQ(shortOne["errorMessage"], "Failed to compact messages.");

  auto taken = Compact("su", "ru", "compact");
  EXPECT_EQ(taken["isSuccess"], true) << taken.dump();
  EXPECT_FALSE(taken.contains("errorCode")) << taken.dump();
  EXPECT_EQ(taken["limitTokens"], 200000);
  // The summary is consumed, and the answer's token figures are the estimate after it.
  EXPECT_EQ(CompactReadText(DbPath(), "SELECT summary_modified FROM chat_message WHERE id='mu2'"), "0");
  const int64_t used = taken.value("usedTokens", int64_t{0});
  EXPECT_GT(used, 600);
  auto after = Compact("su", "ru", "query");
  EXPECT_EQ(after["usedTokens"], 500) << "the continuation message's completion tokens: " << after.dump();

  // A recent session is summarised by the model.
  json chunk{{"id", "sum"},
             {"choices", json::array({{{"index", 0}, {"delta", {{"content", "the build was fixed"}}}, {"finish_reason", "stop"}}})},
             {"usage", {{"prompt_tokens", 40000}, {"completion_tokens", 120}, {"total_tokens", 40120}}}};
  kemor::testing::SseScript stream;
  stream.Data(kemor::testing::FakeRemoteService::Envelope(chunk.dump()))
      .Data(kemor::testing::FakeRemoteService::Envelope("[DONE]"))
      .Data("done", std::string("finish"));
  remote_.Service().SetModelStream(stream);
  auto summarised = Compact("sl", "rl", "compact");
  EXPECT_EQ(summarised["isSuccess"], true) << summarised.dump();
  EXPECT_FALSE(summarised.contains("errorCode")) << summarised.dump();
  EXPECT_GT(summarised.value("usedTokens", int64_t{0}), 0);
  EXPECT_EQ(CompactReadText(DbPath(), "SELECT summary_trigger FROM chat_message WHERE id='ml2'"), "1");

  auto events = StopAndCollectEvents();
  std::map<std::string, json> compacts;
  for (const auto& e : events) {
    if (e.value("event_type", "") == "agent-context-compact") compacts[e["event_data"]["request_id"]] = e["event_data"];
  }
  ASSERT_EQ(compacts.size(), 2u) << json(events).dump();
  ASSERT_FALSE(compacts.contains("rs")) << "a conversation that was not compacted sends no event";
  const json& async = compacts["ru"];
  EXPECT_EQ(async["status"], "success");
  EXPECT_EQ(async["source"], "active");
  EXPECT_EQ(async["is_async"], "true");
  EXPECT_EQ(async["compactor_type"], "");
  EXPECT_EQ(async["compact_duration"], "0");
  EXPECT_TRUE(async.contains("async_wait_duration"));
  const json& model = compacts["rl"];
  EXPECT_EQ(model["status"], "success") << model.dump();
  EXPECT_EQ(model["compactor_type"], "LLM");
  EXPECT_EQ(model["is_async"], "false");
  EXPECT_NE(model["call_id"], "");
  EXPECT_FALSE(model.contains("async_wait_duration"));
}

}  // namespace
}  // namespace kemor::core::api::agent
