// The memory tools over a recall double: the recall request search_memory builds, its depths and messages,
// the text the model reads; update_memory while the memory service is not available.
#include "chat/agents/tool/memory/memory_tools.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "auth/user_info.h"
#include "chat/agents/agents.h"
#include "context-search-engine/pkg/eval_metrics/eval_mode.h"
#include "context-search-engine/pkg/eval_metrics/metrics.h"
#include "chat/agents/tool/factory/factory.h"
#include "chat/chains/common/context_keys.h"
#include "memory/retrieve/recall.h"

namespace kemor::chat::agents::tool::memory {
namespace {

namespace retrieve = ::kemor::memory::retrieve;
using Json = nlohmann::json;

class RecallDouble : public retrieve::RecallService {
 public:
  base::Result<retrieve::RecallResult> Shallow(const retrieve::RecallRequest& req) override { return Keep("shallow", req); }
  base::Result<retrieve::RecallResult> Deep(const retrieve::RecallRequest& req) override { return Keep("deep", req); }

  std::mutex mu;
  std::vector<std::pair<std::string, retrieve::RecallRequest>> calls;
  base::Result<retrieve::RecallResult> answer = retrieve::RecallResult{};

 private:
  base::Result<retrieve::RecallResult> Keep(const std::string& depth, const retrieve::RecallRequest& req) {
    std::lock_guard lock(mu);
    calls.emplace_back(depth, req);
    return answer;
  }
};

::kemor::memory::storage::MemoryRecord Memory(const std::string& id, const std::string& title) {
  ::kemor::memory::storage::MemoryRecord m;
  m.ID = id;
  m.Title = title;
  m.Category = "project_tech_stack";
  m.Keywords = "go,build";
  m.Content = "content of " + id;
  return m;
}

class MemoryTools : public ::testing::Test {
 protected:
  void SetUp() override {
    retrieve::SetRecallService(recall_);
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "user-7";
    auth::SetCachedUserInfo(u);
  }
  void TearDown() override {
    retrieve::SetRecallService(nullptr);
    auth::SetCachedUserInfo(nullptr);
  }
  static std::shared_ptr<kit::InvokableTool> Search(std::optional<SearchMemoryConfig> cfg = std::nullopt) {
    auto t = NewSearchMemoryTool(cfg);
    EXPECT_TRUE(t.has_value() && *t);
    return *t;
  }
  static kit::InvokeResult Call(const kit::InvokableTool& t, const Json& args, const base::Context& ctx = base::Background()) {
    auto in = std::make_shared<kit::ToolInput>();
    in->Arguments = args.dump();
    return t.Invoke(ctx, in);
  }
  static std::shared_ptr<SearchMemoryResponse> Resp(const kit::InvokeResult& r) {
    return std::any_cast<std::shared_ptr<SearchMemoryResponse>>(r.Output->RawData);
  }
  std::shared_ptr<RecallDouble> recall_ = std::make_shared<RecallDouble>();
};

TEST_F(MemoryTools, DepthsAndTheRecallRequest) {
  auto tool = Search(SearchMemoryConfig{"", "", "/work/p", "", "", ""});
  struct Case {
    const char* name;
    Json args;
    std::string depthCalled;  // "" when no recall runs
    std::string message;
  };
  const Case cases[] = {
      {"no depth is shallow", {{"query", "build tool"}, {"keywords", "go, ,make"}, {"category", "project_tech_stack"}},
       "shallow", "Successfully retrieved 0 memories"},
      {"deep", {{"query", "build tool"}, {"depth", "deep"}}, "deep", "Successfully retrieved 0 memories"},
      {"Deep is refused", {{"query", "build tool"}, {"depth", "Deep"}}, "", "Depth not support. Only 'shallow' and 'deep' are supported."},
      {"blank query", {{"query", "   "}, {"depth", "deep"}}, "", "Query cannot be empty"},
      {"non-string values count as empty", {{"query", 5}}, "", "Query cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recall_->calls.clear();
    auto r = Call(*tool, c.args);
    ASSERT_TRUE(r.ok()) << r.Err->String();
    EXPECT_EQ(Resp(r)->Message, c.message);
    EXPECT_EQ(Resp(r)->Count, 0);
    if (c.depthCalled.empty()) {
      EXPECT_TRUE(recall_->calls.empty());
      continue;
    }
    ASSERT_EQ(recall_->calls.size(), 1u);
    EXPECT_EQ(recall_->calls[0].first, c.depthCalled);
    const auto& req = recall_->calls[0].second;
    EXPECT_EQ(req.TopK, 5);
    EXPECT_EQ(req.Query, "build tool");
    EXPECT_EQ(req.ScopeId, "/work/p");
    EXPECT_EQ(req.UserId, "user-7");
  }
  // Keywords keep an empty piece at its place; categories are split the same way.
  Call(*tool, {{"query", "q"}, {"keywords", "a, ,b"}, {"category", "x,y"}});
  EXPECT_EQ(recall_->calls.back().second.Keywords, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(recall_->calls.back().second.Categories, (std::vector<std::string>{"x", "y"}));
  Call(*tool, {{"query", "q"}});
  EXPECT_TRUE(recall_->calls.back().second.Keywords.empty());
}

TEST_F(MemoryTools, RoleAndTypeAddTheirKeywordsAndCategories) {
  struct Case {
    const char* role;
    const char* type;
    size_t addedKeywords;
    size_t addedCategories;
  };
  const Case cases[] = {{"qa", "Verify", 8, 11}, {"general-engineer", "Coding", 0, 12}, {"qa", "", 0, 0},
                        {"nobody", "Nothing", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + "/" + c.type);
    recall_->calls.clear();
    auto tool = Search(SearchMemoryConfig{"s", "r", "", "", c.role, c.type});
    Call(*tool, {{"query", "q"}, {"keywords", "mine"}, {"category", "user_info"}});
    ASSERT_EQ(recall_->calls.size(), 1u);
    const auto& req = recall_->calls[0].second;
    ASSERT_EQ(req.Keywords.size(), 1 + c.addedKeywords);
    ASSERT_EQ(req.Categories.size(), 1 + c.addedCategories);
    EXPECT_EQ(req.Keywords[0], "mine");
    EXPECT_EQ(req.Categories[0], "user_info");
    if (c.addedKeywords) EXPECT_EQ(req.Keywords[1], retrieve::RoleKeywordsMap().at(c.role)[0]);
    if (c.addedCategories) EXPECT_EQ(req.Categories.back(), retrieve::AgentTypeCategoryMap().at(c.type).back());
  }
}

TEST_F(MemoryTools, IdsComeFromTheConfigElseFromTheTurn) {
  definition::AskParams ask;
  ask.requestId = "turn-req";
  ask.sessionId = "turn-sess";
  const auto turn = base::WithValue(base::Background(), chains::common::CtxKeyChatAskParams, ask);
  Call(*Search(), {{"query", "q"}}, turn);
  EXPECT_EQ(recall_->calls.back().second.RequestId, "turn-req");
  EXPECT_EQ(recall_->calls.back().second.SessionId, "turn-sess");
  Call(*Search(SearchMemoryConfig{"own-sess", "", "", "", "", ""}), {{"query", "q"}}, turn);
  EXPECT_EQ(recall_->calls.back().second.RequestId, "turn-req");
  EXPECT_EQ(recall_->calls.back().second.SessionId, "own-sess");
  Call(*Search(), {{"query", "q"}});
  EXPECT_EQ(recall_->calls.back().second.RequestId, "");
}

TEST_F(MemoryTools, TextTheModelReads) {
  auto tool = Search();
  EXPECT_EQ(Call(*tool, {{"query", " "}}).Output->Content, "Query cannot be empty\n\nNo relevant memories found.\n");

  retrieve::RecallResult found;
  found.Records = {Memory("m1", "Build"), Memory("m2", "Lint")};
  found.OverviewPrompt = "Related: ci";
  recall_->answer = found;
  auto r = Call(*tool, {{"query", "q"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Resp(r)->Count, 2);
  EXPECT_EQ(r.Output->Content,
            "Successfully retrieved 2 memories\n\nRelated: ci\n\nRetrieved 2 memories:\n\n"
            "<search_result type=\"project_tech_stack\" memoryId=\"m1\" title=\"Build\" keywords=\"go,build\">\ncontent of m1\n</search_result>\n\n"
            "<search_result type=\"project_tech_stack\" memoryId=\"m2\" title=\"Lint\" keywords=\"go,build\">\ncontent of m2\n</search_result>\n\n");

  recall_->answer = base::Fail(base::Error("store down"));
  r = Call(*tool, {{"query", "q"}, {"depth", "deep"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Resp(r)->Message, "Failed to retrieve memories: store down");

  retrieve::SetRecallService(nullptr);
  r = Call(*tool, {{"query", "q"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Resp(r)->Message, "Failed to retrieve memories: memory service is not available");

  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = "[1,2]";
  EXPECT_FALSE(tool->Invoke(base::Background(), in).ok());
}

TEST_F(MemoryTools, FactoryBuildsBothAndSavingIsNotAvailableYet) {
  auto f = factory::NewToolFactory();
  factory::RegisterBuiltinTools(*f);
  factory::ToolFactoryContext c;
  c.ProjectPath = "/work/p";
  c.RequestId = "r";
  c.SessionId = "s";
  auto update = f->CreateTool("create_memory", c, nullptr);
  ASSERT_TRUE(update.has_value() && *update);
  auto info = (*update)->Info(base::Background());
  EXPECT_EQ((*info)->Name, "update_memory");
  EXPECT_FALSE((*info)->ReadOnly);
  EXPECT_EQ((*info)->Parameters->Required, (std::vector<std::string>{"title", "content", "keywords", "category", "action"}));
  auto saved = Call(**update, {{"title", "t"}, {"content", "c"}, {"keywords", "k"}, {"category", "user_info"}, {"action", "create"}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.Err->String(), "memory service is not available");
  auto broken = std::make_shared<kit::ToolInput>();
  broken->Arguments = "{";
  EXPECT_FALSE((*update)->Invoke(base::Background(), broken).ok());

  auto search = f->CreateTool("search_memory", c, nullptr);
  ASSERT_TRUE(search.has_value() && *search);
  EXPECT_TRUE((*(*search)->Info(base::Background()))->ReadOnly);
  Call(**search, {{"query", "q"}});
  ASSERT_EQ(recall_->calls.size(), 1u);
  EXPECT_EQ(recall_->calls[0].second.ScopeId, "/work/p");
  EXPECT_EQ(recall_->calls[0].second.RequestId, "r");
}

TEST_F(MemoryTools, EvaluationModeRecordsTheSearchStep) {
  namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;
  const bool wasOn = eval::IsEvalMode();
  eval::SetEvalModeForTest(true);
  ::kemor::chat::agents::RegisterToolEvalCaptures();  // as the engine does at start
  retrieve::RecallResult found;
  found.Records = {Memory("m1", "Build"), Memory("m2", "Lint")};
  recall_->answer = found;
  auto tool = Search();
  auto stored = [](const std::string& id, const std::string& name) {
    auto v = eval::GetStepData(id, "search_memory", name);
    return v ? Json::parse(v->dump()) : Json();
  };

  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = Json{{"query", "q"}, {"depth", "deep"}}.dump();
  in->Extra["tool_call_id"] = std::string("eval-call-1");
  auto r = tool->Invoke(base::Background(), in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(stored("eval-call-1", "search_memory_success"), true);
  EXPECT_EQ(stored("eval-call-1", "search_memory_input"), Json({{"depth", "deep"}, {"query", "q"}}));
  EXPECT_EQ(stored("eval-call-1", "search_memory_token_cost"), static_cast<int64_t>(r.Output->Content.size() / 3));
  EXPECT_EQ(stored("eval-call-1", "search_memory_output_string"), r.Output->Content);
  EXPECT_GE(stored("eval-call-1", "search_memory_time_cost").get<double>(), 0.0);
  EXPECT_EQ(stored("eval-call-1", "search_memory_format_output"),
            Json::parse(R"([{"keywords":"go,build","title":"Build","content":"content of m1","rank":0},
                            {"keywords":"go,build","title":"Lint","content":"content of m2","rank":1}])"));

  // Without a call id nothing is recorded.
  auto anonymous = std::make_shared<kit::ToolInput>();
  anonymous->Arguments = Json{{"query", "q"}}.dump();
  ASSERT_TRUE(tool->Invoke(base::Background(), anonymous).ok());
  EXPECT_TRUE(stored("", "search_memory_success").is_null());
  eval::SetEvalModeForTest(wasOn);
}

}  // namespace
}  // namespace kemor::chat::agents::tool::memory
