// The session mode and plan kept in the extra object of the stored chat session.
#include "quest/adaptor/message_storage_adaptor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "auth/user_info.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/service/session_service.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::quest::adaptor {
namespace {

namespace db = storage::database;
namespace fs = std::filesystem;
using nlohmann::json;

class SessionExtra : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("KEMOR_HOME")) oldHome_ = h;
    ::setenv("KEMOR_HOME", home_.Path().c_str(), 1);
    fs::create_directories(home_.Path() / "cache" / "db");
    auto opened = db::InitDatabaseWithPath((home_.Path() / "cache" / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    chat::service::InitSessionService();
    store_ = chat::service::SessionServiceManager();
    ASSERT_NE(store_, nullptr);
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    u->OrgId = "o1";
    auth::SetCachedUserInfo(u);
  }
  void TearDown() override {
    auth::SetCachedUserInfo(nullptr);
    db::Close();
    if (oldHome_) {
      ::setenv("KEMOR_HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("KEMOR_HOME");
    }
  }
  void AddSession(const std::string& id, const std::string& extra) {
    definition::ChatSession s;
    s.sessionId = id;
    s.userId = "u1";
    s.orgId = "o1";
    s.projectUri = "file:///w";
    s.sessionType = "chat";
    s.gmtCreate = s.gmtModified = 1;
    s.extra = extra;
    store_->CheckCreateChatSession(s);
  }
  std::string StoredExtra(const std::string& id) {
    auto s = store_->GetChatSession(id);
    return s ? s->extra : "<missing>";
  }

  testing::TempDir home_{"kqadp"};
  std::optional<std::string> oldHome_;
  std::shared_ptr<chat::service::ChatSessionServiceManager> store_;
  MessageStorageAdaptor adaptor_;
};

TEST_F(SessionExtra, SettersChangeOneKeyAndKeepTheOthers) {
  const std::string plan = R"({"plan_info":{"plan_file_path":"/p.md","overview":"o"}})";
  struct Case {
    std::string name;
    std::string extra;  // before
    bool setMode;       // else sets the plan
    json after;
  };
  const Case cases[] = {
      {"mode beside a plan", plan, true,
       json::parse(R"({"acp_mode":"architect","plan_info":{"plan_file_path":"/p.md","overview":"o"}})")},
      {"mode over invalid JSON", "{not json", true, json::parse(R"({"acp_mode":"architect"})")},
      {"mode over a list", "[1,2]", true, json::parse(R"({"acp_mode":"architect"})")},
      {"mode into no extra", "", true, json::parse(R"({"acp_mode":"architect"})")},
      {"mode replaced, other keys kept", R"({"acp_mode":"ask","x":[1]})", true,
       json::parse(R"({"acp_mode":"architect","x":[1]})")},
      {"plan beside a mode", R"({"acp_mode":"ask"})", false,
       json::parse(R"({"acp_mode":"ask","plan_info":{"plan_file_path":"/n.md","overview":"new"}})")},
      {"plan replaced", plan, false, json::parse(R"({"plan_info":{"plan_file_path":"/n.md","overview":"new"}})")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "s" + std::to_string(++n);
    AddSession(id, c.extra);
    if (c.setMode) {
      adaptor_.SetSessionModeId(base::Background(), id, "architect");
    } else {
      adaptor_.SetSessionPlanInfo(base::Background(), id, definition::PlanInfo{"/n.md", "new"});
    }
    auto stored = json::parse(StoredExtra(id), nullptr, false);
    EXPECT_EQ(stored, c.after) << StoredExtra(id);
  }
}

TEST_F(SessionExtra, GettersReadTheirKeyOrGiveEmpty) {
  struct Case {
    std::string name;
    std::optional<std::string> extra;  // none: no such session
    std::string mode;
    std::optional<definition::PlanInfo> plan;
  };
  const Case cases[] = {
      {"both", R"({"acp_mode":"plan","plan_info":{"plan_file_path":"/a.md","overview":"ov"}})", "plan",
       definition::PlanInfo{"/a.md", "ov"}},
      {"no session", std::nullopt, "", std::nullopt},
      {"empty extra", "", "", std::nullopt},
      {"invalid extra", "{", "", std::nullopt},
      {"mode not text", R"({"acp_mode":3})", "", std::nullopt},
      {"plan of the wrong shape", R"({"plan_info":{"plan_file_path":5}})", "", std::nullopt},
      {"plan not an object", R"({"plan_info":"x"})", "", std::nullopt},
      {"plan null", R"({"plan_info":null})", "", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "g" + std::to_string(++n);
    if (c.extra) AddSession(id, *c.extra);
    EXPECT_EQ(adaptor_.GetSessionModeId(base::Background(), id), c.mode);
    auto plan = adaptor_.GetSessionPlanInfo(base::Background(), id);
    ASSERT_EQ(plan.has_value(), c.plan.has_value());
    if (plan) {
      EXPECT_EQ(plan->plan_file_path, c.plan->plan_file_path);
      EXPECT_EQ(plan->overview, c.plan->overview);
    }
  }
}

TEST_F(SessionExtra, NothingIsWrittenForAMissingSessionOrWithoutALogin) {
  adaptor_.SetSessionModeId(base::Background(), "absent", "architect");
  adaptor_.SetSessionPlanInfo(base::Background(), "absent", definition::PlanInfo{"/p.md", ""});
  definition::ChatSession probe;
  probe.sessionId = "absent";
  EXPECT_FALSE(store_->IsChatSessionExist(probe));

  AddSession("kept", R"({"acp_mode":"ask"})");
  auth::SetCachedUserInfo(nullptr);
  adaptor_.SetSessionModeId(base::Background(), "kept", "architect");
  EXPECT_EQ(adaptor_.GetSessionModeId(base::Background(), "kept"), "");
  auto u = std::make_shared<auth::ZarnUserInfo>();
  u->Uid = "u1";
  u->OrgId = "o1";
  auth::SetCachedUserInfo(u);
  EXPECT_EQ(adaptor_.GetSessionModeId(base::Background(), "kept"), "ask");
}

TEST_F(SessionExtra, TheEngineModeStoreKeepsModeAndPlanInTheSession) {
  namespace sess = ::kemor::chat::agents::tool::session;
  AddSession("engine-store", R"({"other":true})");
  sess::SaveSessionMode(base::Background(), "engine-store", "architect");
  sess::SavePlanInfoBySessionId(base::Background(), "engine-store", "/plan.md", "the plan");
  EXPECT_EQ(json::parse(StoredExtra("engine-store")),
            json::parse(R"({"acp_mode":"architect","other":true,"plan_info":{"plan_file_path":"/plan.md","overview":"the plan"}})"));
  // A store without a cache reads them back from the session.
  sess::SessionModeStore fresh(std::make_shared<MessageStorageAdaptor>());
  EXPECT_EQ(fresh.GetSessionMode(base::Background(), "engine-store"), "architect");
  EXPECT_EQ(fresh.GetPlanInfoBySessionId(base::Background(), "engine-store"),
            (std::pair<std::string, std::string>("/plan.md", "the plan")));
}

}  // namespace
}  // namespace kemor::quest::adaptor
