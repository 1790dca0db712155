#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/test_wait.h"
#include "config/local_config.h"
#include "config/local_config.h"
#include "definition/request_keys.h"
#include "ide/lsp/lsp_client.h"
#include "ide/symbol_cache.h"
#include "ide/symbol_search.h"
#include "support/fake_lsp_server.h"
#include "util/uuid.h"

namespace kemor::ide {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeLspServer;
using PlainJson = nlohmann::json;

// Remote-agent mode, with the process's language-server client pointed at `server` (or nowhere).
class RemoteAgentSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetRemoteAgentMode(true);
    config::SetLspAddr(server_.hostPort());
    lsp::ResetLspClient();
  }
  void TearDown() override {
    lsp::ResetLspClient();
    config::SetRemoteAgentMode(false);
    config::SetLspAddr("");
  }
  static PlainJson SymbolsReply(const PlainJson& req, PlainJson symbols) {
    return PlainJson{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"success", true}, {"result", {{"symbols", symbols}}}}}};
  }
  IdeSearchSymbolRequest Fresh(const std::string& query) {
    IdeSearchSymbolRequest r;
    r.workspacePath = "/remote-" + util::NewUUID();
    r.filepath = "/repo/a.go";
    r.query = query;
    r.MaxResultCount = 3;
    return r;
  }
  base::Context TurnCtx() {
    return base::WithValue(base::Background(), definition::kContextKeyRequestId, std::string("turn-9"));
  }
  FakeLspServer server_;
};

TEST_F(RemoteAgentSearchTest, LanguageServerAnswersAndTheSameQueryIsACacheHit) {
  server_.SetHandler("kemor/search_symbol", [](const PlainJson& req) {
    return SymbolsReply(req, {{{"symbolName", "Serve"}, {"filepath", "/repo/a.go"}, {"startLine", 4}}});
  });
  auto req = Fresh("Serve");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto r = IdeSearcher{}.SearchSymbolByIde(TurnCtx(), req);
    ASSERT_TRUE(r) << r.error().String();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].symbolName, "Serve");
    EXPECT_EQ((*r)[0].startLine, 4);
  }
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u) << "the second search is served from the cache";
  EXPECT_EQ(seen[0], (PlainJson{{"jsonrpc", "2.0"},
                                {"method", "kemor/search_symbol"},
                                {"params", {{"query", "Serve"}, {"filepath", "/repo/a.go"}, {"maxResultCount", 3}, {"timeout", 2000}}},
                                {"id", "turn-9"}}));
}

TEST_F(RemoteAgentSearchTest, EmptyOrRefusedAnswersAreNotCached) {
  struct Case {
    const char* name;
    PlainJson result;
    bool wantError;
  } cases[] = {
      {"empty list", {{"success", true}, {"result", {{"symbols", PlainJson::array()}}}}, false},
      {"refused", {{"success", false}, {"errorMessage", "index not ready"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetHandler("kemor/search_symbol", [result = c.result](const PlainJson& req) {
      return PlainJson{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", result}};
    });
    auto req = Fresh("Nothing");
    auto r = IdeSearcher{}.SearchSymbolByIde(TurnCtx(), req);
    if (c.wantError) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().String(), "language server error: index not ready");
    } else {
      ASSERT_TRUE(r) << r.error().String();
      EXPECT_TRUE(r->empty());
    }
    EXPECT_FALSE(GetGlobalCacheManager()->Get(req.workspacePath, req.query));
  }
}

TEST_F(RemoteAgentSearchTest, SilentServerFailsAfterTwoPointOneSeconds) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  server_.SetHandler("kemor/search_symbol", [](const PlainJson&) { return PlainJson(); });
  auto call = std::async(std::launch::async, [&] { return IdeSearcher{}.SearchSymbolByIde(TurnCtx(), Fresh("Quiet")); });
  ASSERT_TRUE(base::testing::Eventually([&] { return server_.Requests().size() == 1; }));
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(2099ms);
  EXPECT_EQ(call.wait_for(20ms), std::future_status::timeout);
  clock->Advance(1ms);
  auto r = call.get();
  base::SetClock(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "failed to read response: i/o timeout");
}

TEST_F(RemoteAgentSearchTest, RelationsComeFromTheLanguageServer) {
  server_.SetHandler("kemor/symbol_relationship", [](const PlainJson& req) {
    PlainJson rel{{"relationships", {{"methodCall", {{{"symbolName", "helper"}}}}}}, {"centerSymbol", {{"symbolName", "Serve"}}}};
    return PlainJson{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"success", true}, {"result", rel}}}};
  });
  IdeSearchRelationRequest req{.WorkspacePath = "/repo", .Filepath = "/repo/a.go", .StartOffset = 5, .EndOffset = 40};
  req.Limit.MethodCall = 2;
  auto r = IdeSearcher{}.SearchRelationByIde(TurnCtx(), req);
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->centerSymbol.symbolName, "Serve");
  ASSERT_EQ(r->relationships.methodCall.size(), 1u);
  EXPECT_EQ(r->relationships.methodCall[0].symbolName, "helper");
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "kemor/symbol_relationship");
  EXPECT_EQ(seen[0]["id"], "turn-9");
  EXPECT_FALSE(seen[0]["params"].contains("workspacePath"));
  EXPECT_EQ(seen[0]["params"]["startOffset"], 5);
  EXPECT_EQ(seen[0]["params"]["endOffset"], 40);
  EXPECT_EQ(seen[0]["params"]["timeout"], 3000);
  EXPECT_EQ(seen[0]["params"]["relationshipLimit"]["methodCall"], 2);
}

TEST_F(RemoteAgentSearchTest, NoLanguageServerMeansNotConnected) {
  config::SetLspAddr("127.0.0.1:1");  // nothing listens on port 1
  lsp::ResetLspClient();
  auto symbols = IdeSearcher{}.SearchSymbolByIde(TurnCtx(), Fresh("Any"));
  ASSERT_FALSE(symbols);
  EXPECT_EQ(symbols.error().String(), "lsp client not connected");
  auto relations = IdeSearcher{}.SearchRelationByIde(TurnCtx(), IdeSearchRelationRequest{.Filepath = "/repo/a.go"});
  ASSERT_FALSE(relations);
  EXPECT_EQ(relations.error().String(), "lsp client not connected");
}

}  // namespace
}  // namespace kemor::ide
