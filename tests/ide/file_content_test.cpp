#include <gtest/gtest.h>

#include <future>

#include "base/clock.h"

#include "core/errors/errors.h"
#include "core/telemetry/reporter_fixture.h"
#include "ide/editor_link.h"
#include "ide/file_content.h"

namespace kemor::ide {
namespace {

using Json = nlohmann::json;

class GetFileContentTest : public core::telemetry::ReporterTest {
 protected:
  // The editor answers every read_file with `answer`.
  void Answer(Json answer) {
    link_.editor.Handle("tool/invoke", [answer](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
      Json a = answer;
      a["toolCallId"] = p["toolCallId"];
      return a;
    });
  }
  kemor::testing::EditorLink link_;
};

TEST_F(GetFileContentTest, ReadsTheEditorsTextOrNamesWhatWentWrong) {
  ASSERT_TRUE(link_.Ok());
  struct Case {
    const char* name;
    Json answer;
    std::string wantText;
    std::string wantError;
  } cases[] = {
      {"text", {{"success", true}, {"result", {{"content", "package a\n"}}}}, "package a\n", ""},
      {"UTF-8 byte order mark dropped", {{"success", true}, {"result", {{"content", "\xEF\xBB\xBFhi"}}}}, "hi", ""},
      {"no success: the editor's message", {{"success", false}, {"errorMessage", "file not open"}}, "", "file not open"},
      {"no success, no message", {{"success", false}}, "", "response is nil"},
      {"content not a string", {{"success", true}, {"result", {{"content", 42}}}}, "", "get file content error"},
      {"no content", {{"success", true}, {"result", Json::object()}}, "", "get file content error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answer);
    auto r = GetFileContent(link_.Ctx(), "/w/a.go", "/w", "req-1");
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().String();
      EXPECT_EQ(*r, c.wantText);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().String(), c.wantError);
      EXPECT_TRUE(testlog::LogCapture::Get().Has("ERROR getFileContent Error:" + c.wantError));
    }
  }
  auto sent = link_.editor.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), std::size(cases));
  const Json& p = sent[0]["params"];
  EXPECT_EQ(p["name"], "read_file");
  EXPECT_EQ(p["parameters"], (Json{{"file_path", "/w/a.go"}}));
  EXPECT_EQ(p["async"], false);
  for (const char* id : {"sessionId", "requestId", "toolCallId"}) EXPECT_EQ(p[id].get<std::string>().size(), 36u) << id;
  EXPECT_NE(sent[0]["params"]["toolCallId"], sent[1]["params"]["toolCallId"]);
}

TEST_F(GetFileContentTest, FailureIsReportedUnderTheRequestId) {
  ASSERT_TRUE(link_.Ok());
  Answer({{"success", false}, {"errorMessage", "file not open"}});
  ASSERT_FALSE(GetFileContent(link_.Ctx(), "/w/b.go", "/w", "req-7").has_value());
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "read-file-form-ide-err");
  EXPECT_EQ(events[0]["rid"], "req-7");
  const auto& d = events[0]["event_data"];
  EXPECT_EQ(d["workspacePath"], "/w");
  EXPECT_EQ(d["filePath"], "/w/b.go");
  EXPECT_EQ(d["error"], "file not open");
}

TEST_F(GetFileContentTest, WithoutAnEditorTheCallFails) {
  // a context whose client has left: the link is closed before the call
  link_.editor.Close();
  auto r = GetFileContent(link_.Ctx(), "/w/c.go", "/w", "req-8");
  ASSERT_FALSE(r.has_value());
  auto [e, ok] = core::errors::IsUnifiedError(r.error());
  ASSERT_TRUE(ok) << r.error().String();
  EXPECT_EQ(e->Code, 40441);
  EXPECT_EQ(Events(1).at(0)["event_data"]["error"], r.error().String());
}

}  // namespace
}  // namespace kemor::ide

namespace kemor::ide {
namespace {

TEST_F(GetFileContentTest, SilentEditorTimesOutAfterTwoSeconds) {
  ASSERT_TRUE(link_.Ok());
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  // shared with the editor's handler thread, which may still be leaving the handler when the test ends
  auto entered = std::make_shared<std::promise<void>>();
  auto enteredFuture = entered->get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  link_.editor.Handle("tool/invoke", [entered, released](const Json&) -> std::expected<Json, kemor::testing::RpcError> {
    entered->set_value();
    released.wait();
    return Json::object();
  });
  auto call = std::async(std::launch::async, [&] { return GetFileContent(link_.Ctx(), "/w/s.go", "/w", "req-9"); });
  enteredFuture.wait();
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(std::chrono::seconds(2));
  auto r = call.get();
  release.set_value();
  base::SetClock(nullptr);
  ASSERT_FALSE(r.has_value());
  auto [e, ok] = core::errors::IsUnifiedError(r.error());
  ASSERT_TRUE(ok) << r.error().String();
  EXPECT_EQ(e->Code, 40504);
  EXPECT_EQ(e->Message, "ide timeout");
}

}  // namespace
}  // namespace kemor::ide
