#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/clock.h"
#include "base/test_wait.h"
#include "core/errors/errors.h"
#include "ide/common/invoke_tool.h"
#include "ide/editor_link.h"

namespace kemor::ide::common {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The unified error's code and message ("" and 0 for none).
std::pair<int64_t, std::string> UnifiedOf(const base::Result<ToolInvokeResponse>& r) {
  if (r) return {0, ""};
  auto [e, ok] = core::errors::IsUnifiedError(r.error());
  if (!ok) return {-1, r.error().String()};
  return {e->Code, e->Message};
}

ToolInvokeRequest SampleToolRequest(bool async) {
  ToolInvokeRequest r;
  r.sessionId = "s1";
  r.requestId = "r1";
  r.toolCallId = async ? "tc-async" : "tc-sync";
  r.name = "get_problems";
  r.parameters["filePath"] = "/w/a.go";
  r.async = async;
  return r;
}

// Lets an editor handler hold its answer until the test releases it.
struct HeldAnswer {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

TEST(InvokeTool, SynchronousAnswerIsReturnedAsItIsAlsoWithoutSuccess) {
  kemor::testing::EditorLink link;
  ASSERT_TRUE(link.Ok());
  link.editor.Handle("tool/invoke", [](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
    return Json{{"toolCallId", p["toolCallId"]}, {"name", p["name"]}, {"success", false},
                {"errorMessage", "no problems service"}, {"result", {{"partial", 1}}}};
  });
  auto r = InvokeTool(link.Ctx(), SampleToolRequest(false), 2);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->toolCallId, "tc-sync");
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->errorMessage, "no problems service");
  EXPECT_EQ(r->result.at("partial"), 1);

  auto sent = link.editor.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 1u);
  constexpr const char* kWant = R"({"sessionId":"s1","requestId":"r1","toolCallId":"tc-sync","name":"get_problems",)"
                                R"("parameters":{"filePath":"/w/a.go"},"async":false})";
  EXPECT_EQ(sent[0]["params"], Json::parse(kWant));
  EXPECT_EQ(definition::Json(SampleToolRequest(false)).dump(), kWant);  // keys in this order
  // no parameters: still an object
  EXPECT_EQ(definition::Json(ToolInvokeRequest{}).dump(),
            R"({"sessionId":"","requestId":"","toolCallId":"","name":"","parameters":{},"async":false})");
}

TEST(InvokeTool, FailedRequestsAreUnifiedErrors) {
  // the editor answers with an error object
  {
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    link.editor.Handle("tool/invoke", [](const Json&) -> std::expected<Json, kemor::testing::RpcError> {
      return std::unexpected(kemor::testing::RpcError{-32000, "editor broke", std::nullopt});
    });
    auto [code, message] = UnifiedOf(InvokeTool(link.Ctx(), SampleToolRequest(false), 2));
    EXPECT_EQ(code, 40500);
    EXPECT_NE(message.find("editor broke"), std::string::npos) << message;
  }
  // the editor leaves while the call waits
  {
    HeldAnswer held;  // outlives the editor's handler thread
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    link.editor.Handle("tool/invoke", [&held](const Json&) -> std::expected<Json, kemor::testing::RpcError> {
      held.entered.set_value();
      held.released.wait();
      return Json::object();
    });
    auto call = std::async(std::launch::async, [&] { return InvokeTool(link.Ctx(), SampleToolRequest(false), 2); });
    held.entered.get_future().wait();
    std::thread closer([&] { link.editor.Close(); });
    auto [code, message] = UnifiedOf(call.get());
    held.release.set_value();
    closer.join();
    EXPECT_EQ(code, 40441);
    EXPECT_EQ(message, "The tool invocation was canceled");
  }
  // the caller's context ends while the call waits
  {
    HeldAnswer held;  // outlives the editor's handler thread
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    link.editor.Handle("tool/invoke", [&held](const Json&) -> std::expected<Json, kemor::testing::RpcError> {
      held.entered.set_value();
      held.released.wait();
      return Json::object();
    });
    auto [ctx, cancel] = base::WithCancel(link.Ctx());
    auto call = std::async(std::launch::async, [&, ctx = ctx] { return InvokeTool(ctx, SampleToolRequest(false), 2); });
    held.entered.get_future().wait();
    cancel();
    auto [code, message] = UnifiedOf(call.get());
    held.release.set_value();
    EXPECT_EQ(code, 40441);
    EXPECT_EQ(message, "context canceled");
  }
}

TEST(InvokeTool, UnansweredRequestTimesOutAfter120Seconds) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  {
    HeldAnswer held;  // outlives the editor's handler thread
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    link.editor.Handle("tool/invoke", [&held](const Json&) -> std::expected<Json, kemor::testing::RpcError> {
      held.entered.set_value();
      held.released.wait();
      return Json::object();
    });
    auto call = std::async(std::launch::async, [&] { return InvokeTool(link.Ctx(), SampleToolRequest(false), 2); });
    held.entered.get_future().wait();
    ASSERT_TRUE(clock->WaitForTimers(1));
    clock->Advance(119s);
    EXPECT_EQ(call.wait_for(20ms), std::future_status::timeout);
    clock->Advance(1s);
    auto [code, message] = UnifiedOf(call.get());
    held.release.set_value();
    EXPECT_EQ(code, 40500);
    EXPECT_EQ(message, "timeout");
  }
  base::SetClock(nullptr);
}

TEST(InvokeTool, AsynchronousResultFollowsTheAcknowledgement) {
  struct Case {
    const char* name;
    bool resultBeforeAck;  // the console delivers the result first, then acknowledges
  } cases[] = {{"result beside the acknowledgement", false}, {"result before the acknowledgement", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    std::thread deliverer;
    link.editor.Handle("tool/invoke", [&](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
      ToolInvokeResponse result;
      result.toolCallId = p["toolCallId"];
      result.name = p["name"];
      result.success = true;
      result.result["out"] = "done";
      if (c.resultBeforeAck) {
        EXPECT_TRUE(ReceiveToolResponse(base::Background(), result));
        return Json{{"success", true}};
      }
      // delivered while the acknowledgement travels
      deliverer = std::thread([result] { EXPECT_TRUE(ReceiveToolResponse(base::Background(), result)); });
      return Json{{"toolCallId", p["toolCallId"]}, {"name", p["name"]}, {"success", true}};
    });
    auto r = InvokeTool(link.Ctx(), SampleToolRequest(true), 0);
    if (deliverer.joinable()) deliverer.join();
    ASSERT_TRUE(r.has_value()) << r.error().String();
    EXPECT_EQ(r->toolCallId, "tc-async");
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->result.at("out"), "done");
    EXPECT_EQ(link.editor.Requests("tool/invoke").at(0)["params"]["async"], true);
  }
}

TEST(InvokeTool, AsynchronousResultThatNeverComesTimesOut) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  {
    kemor::testing::EditorLink link;
    ASSERT_TRUE(link.Ok());
    std::atomic<bool> acknowledged{false};
    link.editor.Handle("tool/invoke", [&](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
      acknowledged = true;
      return Json{{"toolCallId", p["toolCallId"]}};
    });
    auto call = std::async(std::launch::async, [&] { return InvokeTool(link.Ctx(), SampleToolRequest(true), 5); });
    // once acknowledged, only the wait for the result holds a timer: move the clock until the call ends
    ASSERT_TRUE(base::testing::Eventually([&] {
      if (call.wait_for(0s) == std::future_status::ready) return true;
      if (acknowledged && clock->PendingTimers() == 1) clock->Advance(1s);
      return false;
    }));
    auto [code, message] = UnifiedOf(call.get());
    EXPECT_EQ(code, 40504);
    EXPECT_EQ(message, "ide timeout");
    ToolInvokeResponse late;
    late.toolCallId = "tc-async";
    auto st = ReceiveToolResponse(base::Background(), late);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().String(), "[common_dev_agent] no waiting tool call, toolCallId=tc-async");
  }
  base::SetClock(nullptr);
}

TEST(TruncateTerminalLines, KeepsHeadAndTailAroundTheEllipsis) {
  const std::string ten = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10";
  const std::string tenCrlf = "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7\r\nl8\r\nl9\r\nl10";
  struct Case {
    const char* name;
    std::string content;
    int64_t maxLines, head, tail;
    std::string want;  // empty: an error
  } cases[] = {
      {"fits exactly: unchanged", ten, 10, 2, 2, ten},
      {"fits with room: unchanged", ten, 20, 30, 30, ten},
      {"cut to head, ellipsis, tail", ten, 5, 2, 2, "l1\nl2\n// cut\nl9\nl10"},
      {"no head", ten, 5, 0, 3, "// cut\nl8\nl9\nl10"},
      {"no tail", ten, 5, 1, 0, "l1\n// cut"},
      {"head and tail leave no room for the ellipsis", ten, 5, 3, 2, ""},
      {"CR LF cut comes back with LF", tenCrlf, 5, 2, 2, "l1\nl2\n// cut\nl9\nl10"},
      {"CR LF that fits keeps its line ends", tenCrlf, 10, 2, 2, tenCrlf},
      {"lone CR ends a line", "a\rb\rc\rd", 3, 1, 1, "a\n// cut\nd"},
      {"a final line feed gives a last empty line", "a\nb\nc\n", 3, 1, 1, "a\n// cut\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = TruncateTerminalLines(c.content, c.maxLines, c.head, c.tail, "// cut");
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().String(), "headLines + tailLines must be less than maxLines");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().String();
      EXPECT_EQ(*r, c.want);
    }
  }
}

}  // namespace
}  // namespace kemor::ide::common
