#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/clock.h"
#include "base/test_wait.h"
#include "config/local_config.h"
#include "core/telemetry/reporter_fixture.h"
#include "definition/request_keys.h"
#include "ide/editor_link.h"
#include "ide/symbol_cache.h"
#include "ide/symbol_search.h"
#include "util/uuid.h"

namespace kemor::ide {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using kemor::testing::RpcError;

Json SymbolJson(const std::string& name) {
  return Json{{"symbolName", name}, {"symbolType", "function"}, {"workspacePath", "/w"}, {"filepath", "/w/a.go"},
              {"startLine", 3},     {"endLine", 9},             {"startOffset", 20},       {"endOffset", 90},
              {"snippet", "func " + name + "()"}};
}

// A workspace path of its own per case: the symbol cache is process-wide.
IdeSearchSymbolRequest FreshRequest(const std::string& query) {
  IdeSearchSymbolRequest r;
  r.workspacePath = "/w-" + util::NewUUID();
  r.filepath = "/w/a.go";
  r.startLine = -1;
  r.endLine = 12;
  r.query = query;
  r.MaxResultCount = 5;
  return r;
}

// The editor holds its answer until the test releases it.
struct HeldSymbolAnswer {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

class SymbolSearchEditorTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    config::SetRemoteAgentMode(false);
  }
  void Answer(Json result, bool success = true) {
    link_.editor.Handle("tool/invoke", [result, success](const Json& p) -> std::expected<Json, RpcError> {
      return Json{{"toolCallId", p["toolCallId"]}, {"name", p["name"]}, {"success", success}, {"result", result}};
    });
  }
  kemor::testing::EditorLink link_;
};

TEST_F(SymbolSearchEditorTest, EditorAnswerIsReturnedThenServedFromTheCache) {
  ASSERT_TRUE(link_.Ok());
  Answer({{"symbols", {SymbolJson("Run")}}});
  auto req = FreshRequest("Run");
  auto ctx = base::WithValue(link_.Ctx(), definition::kContextKeyRequestId, std::string("turn-1"));
  auto first = IdeSearcher{}.SearchSymbolByIde(ctx, req);
  ASSERT_TRUE(first) << first.error().String();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].symbolName, "Run");
  EXPECT_EQ((*first)[0].endOffset, 90);
  auto second = IdeSearcher{}.SearchSymbolByIde(ctx, req);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);

  auto sent = link_.editor.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 1u) << "the second search is a cache hit";
  const Json& p = sent[0]["params"];
  EXPECT_EQ(p["name"], "search_symbol");
  EXPECT_EQ(p["requestId"], "turn-1");
  EXPECT_EQ(p["sessionId"], "");
  EXPECT_EQ(p["async"], false);
  EXPECT_EQ(p["toolCallId"].get<std::string>().size(), 36u);
  EXPECT_EQ(p["parameters"], (Json{{"workspacePath", ""}, {"query", "Run"}, {"filepath", "/w/a.go"}, {"startLine", 0},
                                   {"endLine", 12}, {"maxResultCount", 5}, {"timeout", 10000}}));

  auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i]["event_type"], "chat-codebase-ide-symbol-search-cache-stats");
    EXPECT_EQ(events[i]["rid"], "turn-1");
    const auto& d = events[i]["event_data"];
    EXPECT_EQ(d["cache_hit"], i == 0 ? "false" : "true");
    EXPECT_EQ(d["success"], "true");
    EXPECT_EQ(d["has_error"], "false");
    EXPECT_EQ(d["result_count"], "1");
    EXPECT_EQ(d["query"], "Run");
    EXPECT_EQ(d["workspace_path"], req.workspacePath);
    EXPECT_EQ(d["filepath"], "/w/a.go");
    EXPECT_EQ(d["request_id"], "turn-1");
    EXPECT_TRUE(d.contains("total_duration_ms"));
    EXPECT_FALSE(d.contains("error_message"));
  }
}

TEST_F(SymbolSearchEditorTest, UnusableAnswersFailAndAreNotCached) {
  ASSERT_TRUE(link_.Ok());
  struct Case {
    const char* name;
    Json result;
    std::string wantPrefix;
  } cases[] = {
      {"empty list", {{"symbols", Json::array()}}, "no symbols found"},
      {"no symbols key", Json::object(), "no symbols found"},
      {"symbols not a list", {{"symbols", "Run"}}, "unmarshal JSON result error:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.result);
    auto req = FreshRequest("Run");
    auto r = IdeSearcher{}.SearchSymbolByIde(link_.Ctx(), req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().String().starts_with(c.wantPrefix)) << r.error().String();
    EXPECT_FALSE(GetGlobalCacheManager()->Get(req.workspacePath, req.query));
  }
  auto events = Events(std::size(cases));
  ASSERT_EQ(events.size(), std::size(cases));
  EXPECT_EQ(events[0]["event_data"]["has_error"], "true");
  EXPECT_EQ(events[0]["event_data"]["success"], "false");
  EXPECT_EQ(events[0]["event_data"]["error_message"], "no symbols found");
  EXPECT_EQ(events[0]["event_data"]["result_count"], "0");
}

TEST_F(SymbolSearchEditorTest, EditorErrorIsReturned) {
  ASSERT_TRUE(link_.Ok());
  link_.editor.Handle("tool/invoke", [](const Json&) -> std::expected<Json, RpcError> {
    return std::unexpected(RpcError{-32000, "no language service"});
  });
  auto r = IdeSearcher{}.SearchSymbolByIde(link_.Ctx(), FreshRequest("Run"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().String().find("no language service"), std::string::npos) << r.error().String();
}

// An answer that comes after the 2.1 s wait fails the search, but fills the cache for the next one.
TEST(SymbolSearchEditorLate, LateAnswerTimesOutThenServesTheSameQueryFromTheCache) {
  config::SetRemoteAgentMode(false);
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  {
    HeldSymbolAnswer held;  // outlives the editor's handler thread
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    link.editor.Handle("tool/invoke", [&held](const Json& p) -> std::expected<Json, RpcError> {
      held.entered.set_value();
      held.released.wait();
      return Json{{"toolCallId", p["toolCallId"]}, {"success", true}, {"result", {{"symbols", {SymbolJson("Late")}}}}};
    });
    auto req = FreshRequest("Late");
    auto call = std::async(std::launch::async, [&] { return IdeSearcher{}.SearchSymbolByIde(link.Ctx(), req); });
    held.entered.get_future().wait();
    // the caller's 2.1 s wait and the transport's 120 s limit
    ASSERT_TRUE(clock->WaitForTimers(2));
    clock->Advance(2099ms);
    EXPECT_EQ(call.wait_for(20ms), std::future_status::timeout);
    clock->Advance(1ms);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().String(), "search symbol timeout");

    clock->Advance(900ms);  // the editor answers 3 s after the ask
    held.release.set_value();
    ASSERT_TRUE(base::testing::Eventually([&] { return GetGlobalCacheManager()->Get(req.workspacePath, req.query).has_value(); }));
    clock->Advance(1s);
    auto again = IdeSearcher{}.SearchSymbolByIde(link.Ctx(), req);
    ASSERT_TRUE(again) << again.error().String();
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0].symbolName, "Late");
    EXPECT_EQ(link.editor.Requests("tool/invoke").size(), 1u);
  }
  base::SetClock(nullptr);
}

TEST(SymbolRelationEditor, EditorAnswerIsDecodedAndNeverCached) {
  config::SetRemoteAgentMode(false);
  kemor::testing::EditorLink link;
  ASSERT_TRUE(link.Ok());
  link.editor.Handle("tool/invoke", [](const Json& p) -> std::expected<Json, RpcError> {
    Json result{{"relationships", {{"referenceBy", {SymbolJson("Caller")}}}}, {"centerSymbol", SymbolJson("Run")}};
    return Json{{"toolCallId", p["toolCallId"]}, {"success", true}, {"result", result}};
  });
  IdeSearchRelationRequest req{.WorkspacePath = "/w", .Filepath = "/w/a.go", .StartOffset = 20, .EndOffset = 90};
  req.Limit.ReferenceBy = 7;
  for (int i = 0; i < 2; ++i) {
    auto r = IdeSearcher{}.SearchRelationByIde(link.Ctx(), req);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(r->centerSymbol.symbolName, "Run");
    ASSERT_EQ(r->relationships.referenceBy.size(), 1u);
    EXPECT_EQ(r->relationships.referenceBy[0].symbolName, "Caller");
    EXPECT_TRUE(r->relationships.reference.empty());
  }
  auto sent = link.editor.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 2u);
  const Json& p = sent[0]["params"];
  EXPECT_EQ(p["name"], "search_symbol_relationship");
  EXPECT_EQ(p["parameters"]["workspacePath"], "/w");
  EXPECT_EQ(p["parameters"]["startOffset"], 20);
  EXPECT_EQ(p["parameters"]["endOffset"], 90);
  EXPECT_EQ(p["parameters"]["timeout"], 3000);
  EXPECT_EQ(p["parameters"]["relationshipLimit"],
            (Json{{"reference", 0}, {"methodCall", 0}, {"implement", 0}, {"extend", 0}, {"referenceBy", 7},
                  {"methodCallBy", 0}, {"implementBy", 0}, {"extendBy", 0}}));
}

TEST(InvokeLspEditor, ResultMapOrTheEditorsFailure) {
  kemor::testing::EditorLink link;
  ASSERT_TRUE(link.Ok());
  struct Case {
    const char* name;
    Json answer;
    std::string wantError;
  } cases[] = {
      {"success", {{"success", true}, {"result", {{"contents", "func Run()"}}}}, ""},
      {"failure", {{"success", false}, {"errorMessage", "no hover"}}, "LSP invocation failed: no hover"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link.editor.Handle("tool/invoke", [answer = c.answer](const Json& p) -> std::expected<Json, RpcError> {
      Json a = answer;
      a["toolCallId"] = p["toolCallId"];
      return a;
    });
    auto r = InvokeLsp(link.Ctx(), LspRequest{.Operation = "hover", .FilePath = "/w/a.go", .Line = 3, .Character = 7}, 0);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().String();
      EXPECT_EQ(r->at("contents"), "func Run()");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().String(), c.wantError);
    }
  }
  const Json p = link.editor.Requests("tool/invoke").at(0)["params"];
  EXPECT_EQ(p["name"], "lsp");
  EXPECT_EQ(p["parameters"],
            (Json{{"operation", "hover"}, {"filePath", "/w/a.go"}, {"line", 3}, {"character", 7}, {"query", ""}}));
}

TEST(InvokeLspEditor, SilentEditorTimesOutAndCancellationEndsTheWait) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "timed out");
    HeldSymbolAnswer held;  // outlives the editor's handler thread
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    link.editor.Handle("tool/invoke", [&held](const Json& p) -> std::expected<Json, RpcError> {
      held.entered.set_value();
      held.released.wait();
      return Json{{"toolCallId", p["toolCallId"]}, {"success", true}};
    });
    auto [ctx, cancel] = base::WithCancel(link.Ctx());
    // a time-out of 0 means 3 s, and the caller waits half a second more
    auto call = std::async(std::launch::async, [&, ctx = ctx] { return InvokeLsp(ctx, LspRequest{.Operation = "hover"}, 0); });
    held.entered.get_future().wait();
    ASSERT_TRUE(clock->WaitForTimers(2));
    if (cancelled) {
      cancel();
    } else {
      clock->Advance(3499ms);
      EXPECT_EQ(call.wait_for(20ms), std::future_status::timeout);
      clock->Advance(1ms);
    }
    auto r = call.get();
    held.release.set_value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().String(), cancelled ? "LSP invocation cancelled" : "LSP invocation timeout");
  }
  base::SetClock(nullptr);
}

}  // namespace
}  // namespace kemor::ide
