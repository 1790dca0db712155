// The stream handler's part in an edit: the path check and the working-space file while an edit call
// streams, the values it hands the tool, and the cancel of started files when the turn fails.
#include "chat/agents/support/response_handler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "chat/agents/tool/apply/edit_common.h"
#include "chat/chains/common/context_keys.h"
#include "chat/service/diff_apply_fixture.h"
#include "chat/service/working_space_state.h"

namespace kemor::chat::agents::support {
namespace {

namespace svc = ::kemor::chat::service;
namespace kitdef = ::kemor::agent_graph::definition;
using Json = ::kemor::definition::Json;

kitdef::ToolCall EditCall(const std::string& id, const std::string& name, const std::string& arguments) {
  kitdef::ToolCall c;
  c.ID = id;
  c.Type = "function";
  c.Function.Name = name;
  c.Function.Arguments = arguments;
  return c;
}

definition::ToolParseEvent Event(const std::string& type, const kitdef::ToolCall& call) {
  definition::ToolParseEvent e;
  e.Type = type;
  e.ToolCall = Json(call);
  e.Extra["whole_args"] = call.Function.Arguments;
  return e;
}

class ResponseHandlerEditTest : public svc::testing::DiffApplyFixture {
 protected:
  void SetUp() override {
    DiffApplyFixture::SetUp();
    root_ = std::filesystem::canonical(tmp_.Path()).string() + "/w";
    std::filesystem::create_directories(root_);
    definition::WorkspaceInfo ws;
    ws.WorkspaceFolders.push_back({root_, "w"});
    clientCtx_ = base::WithValue(agentCtx_, definition::kContextKeyWorkspace, ws);
  }
  void TearDown() override {
    svc::SetFileParallelMode(0);
    DiffApplyFixture::TearDown();
  }
  std::shared_ptr<LLMResponseHandler> Handler() {
    auto h = std::make_shared<LLMResponseHandler>();
    h->SessionId = "s";
    h->RequestId = "r1";
    h->CtxForClient = clientCtx_;
    return h;
  }
  // The values the handler put on the call, read as the tool turn receives them.
  static definition::JsonMap ExtraAfterTurn(LLMResponseHandler& h, const kitdef::ToolCall& call) {
    kitdef::Message msg;
    msg.ToolCalls.push_back(call);
    h.PostSyncToolCall(base::Background(), msg);
    return msg.ToolCalls[0].Extra;
  }
  static std::string Text(const definition::JsonMap& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
  }
  std::string Write(const std::string& rel, const std::string& content) {
    std::string path = root_ + "/" + rel;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string root_;
  base::Context clientCtx_;
};

TEST_F(ResponseHandlerEditTest, StreamedPathIsCheckedAndStartsTheFileOnce) {
  struct Case {
    const char* name;
    int parallelMode;
  };
  for (const Case c : {Case{"in place", 0}, Case{"parallel mode", 1}}) {
    SCOPED_TRACE(c.name);
    svc::SetFileParallelMode(c.parallelMode);
    const std::string path = Write(std::string("a") + std::to_string(c.parallelMode) + ".py", "x = 1\n");
    auto h = Handler();
    const std::string id = std::string("call-") + std::to_string(c.parallelMode);
    // The start carries a piece that does not decode yet; the path arrives with the next piece.
    h->OnToolParseEvent(clientCtx_, Event("start", EditCall(id, "search_replace", R"({"file_path": "/w)")));
    auto whole = EditCall(id, "search_replace", Json{{"file_path", path}}.dump());
    h->OnToolParseEvent(clientCtx_, Event("deltaParsing", whole));
    h->OnToolParseEvent(clientCtx_, Event("deltaParsing", whole));
    if (c.parallelMode == 1) {
      // The tool waits on the file's channel: the apply has finished when it sends.
      auto extra = ExtraAfterTurn(*h, whole);
      const std::string fileId = Text(extra, tool::apply::kExtraFileId);
      tool::apply::WaitForFileChan(agentCtx_, fileId, std::chrono::seconds(10));
    }
    auto extra = ExtraAfterTurn(*h, whole);
    const std::string fileId = Text(extra, tool::apply::kExtraFileId);
    ASSERT_FALSE(fileId.empty()) << Json(extra).dump();
    EXPECT_EQ(Text(extra, tool::apply::kExtraAfterPath), path);
    EXPECT_EQ(Text(extra, tool::apply::kExtraPathValid), "");
    EXPECT_EQ(Item(fileId).status, "GENERATING");
    EXPECT_EQ(Item(fileId).fileId, path);
    EXPECT_EQ(svc::GetWorkingSpaceFileMethod(fileId).first, "search_replace");
    // One file for the call, whatever the number of pieces.
    size_t items = 0;
    for (const auto& r : Rows("s")) items += (r.hasLocal && r.status == "GENERATING") ? 1 : 0;
    EXPECT_EQ(items, 1u);
    Operate(fileId, "CANCEL");
  }
}

TEST_F(ResponseHandlerEditTest, RefusedPathStartsNoFile) {
  kemor::testing::TempDir outside("outside");
  const std::string secret = outside.Write("secret.txt", "keep\n");
  struct Case {
    const char* name;
    std::string path;
  };
  for (const auto& c : {Case{"outside", secret}, Case{"parent folder", root_ + "/../up.txt"}}) {
    SCOPED_TRACE(c.name);
    auto h = Handler();
    auto call = EditCall("call-out", "create_file", Json{{"file_path", c.path}, {"file_content", "x"}}.dump());
    h->OnToolParseEvent(clientCtx_, Event("start", call));
    auto extra = ExtraAfterTurn(*h, call);
    EXPECT_EQ(Text(extra, tool::apply::kExtraPathValid), "can not edit the file outside the projects");
    EXPECT_EQ(Text(extra, tool::apply::kExtraFileId), "");
    EXPECT_TRUE(Rows("s").empty());
  }
}

TEST_F(ResponseHandlerEditTest, FailedTurnCancelsTheStartedFiles) {
  struct Case {
    const char* name;
    bool withMessage;  // the failed turn hands its message with the edit call
  };
  for (const Case c : {Case{"message with the call", true}, Case{"no message", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(std::string("f") + (c.withMessage ? "1" : "0") + ".py", "x = 1\n");
    auto h = Handler();
    auto call = EditCall("call-f", "search_replace", Json{{"file_path", path}}.dump());
    h->OnToolParseEvent(clientCtx_, Event("start", call));
    auto readCall = EditCall("call-r", "read_file", R"({"file_path":"x"})");
    h->OnToolParseEvent(clientCtx_, Event("start", readCall));
    auto started = svc_->Files()->ListWorkingSpaceFileByFileId("s", path);
    ASSERT_TRUE(started && !started->empty());
    const std::string fileId = started->back().id;
    if (c.withMessage) {
      kitdef::Message msg;
      msg.ToolCalls = {readCall, call};
      h->PostSyncToolCallOnError(clientCtx_, &msg);
    } else {
      h->PostSyncToolCallOnError(clientCtx_, nullptr);
    }
    EXPECT_EQ(Item(fileId).status, "GENERATING_CANCELLED");  // "FAILED" statuses are for two editor series only
    EXPECT_EQ(Disk(path), "x = 1\n");
  }
  // A message whose calls started nothing cancels nothing, even when another call of the turn did.
  const std::string path = Write("kept.py", "x = 1\n");
  auto h = Handler();
  auto call = EditCall("call-k", "search_replace", Json{{"file_path", path}}.dump());
  h->OnToolParseEvent(clientCtx_, Event("start", call));
  kitdef::Message other;
  other.ToolCalls = {EditCall("call-other", "search_replace", "{}")};
  h->PostSyncToolCallOnError(clientCtx_, &other);
  auto items = svc_->Files()->ListWorkingSpaceFileByFileId("s", path);
  ASSERT_TRUE(items && !items->empty());
  EXPECT_EQ(items->back().status, "GENERATING");
}

// A design-mode quest watches its design document being written: each piece of "file_content" joins the
// file's generating content as soon as it decodes.
TEST_F(ResponseHandlerEditTest, DesignDocumentStreamsIntoItsFile) {
  const std::string design = root_ + "/design.md";
  definition::TaskSessionInfo quest;
  quest.Mode = "design";
  quest.TaskInfo = definition::TaskInfo{};
  quest.TaskInfo->designPath = design;
  clientCtx_ = base::WithValue(clientCtx_, chains::common::ContextKeyQuestTaskSessionInfo, quest);
  auto h = Handler();
  const std::string head = R"({"file_path": ")" + design + R"(", "file_content": ")";
  auto piece = [&](const std::string& content) {
    auto call = EditCall("call-d", "create_file", Json{{"file_path", design}}.dump());
    auto e = Event("deltaParsing", call);
    e.Extra["whole_args"] = head + content;
    h->OnToolParseEvent(clientCtx_, e);
  };
  piece("ab");             // the path: the file starts
  piece(R"(ab\ncd)");      // a line feed and "cd" join
  piece(R"(ab\ncd\u00)");  // cut inside an escape: held back
  piece(R"(ab\ncdef"})");  // complete: "ef" joins and streaming ends
  piece(R"(ab\ncdefgh"})");
  auto extra = ExtraAfterTurn(*h, EditCall("call-d", "create_file", Json{{"file_path", design}}.dump()));
  const std::string fileId = Text(extra, tool::apply::kExtraFileId);
  ASSERT_FALSE(fileId.empty()) << Json(extra).dump();
  auto [gen, ok] = svc::GetWorkingSpaceFileGeneratingContent(fileId);
  ASSERT_TRUE(ok);
  EXPECT_EQ(gen.FullContent, "ab\ncdef");
}

TEST(ResponseHandlerFields, FieldStringForms) {
  struct Case {
    const char* text;
    bool found;
    bool complete;
    const char* value;
  };
  const std::vector<Case> cases = {
      {R"({"file_content": "abc", "x": 1})", true, true, "abc"},
      {R"({"file_content":"ab\"c)", true, false, "ab\\\"c"},
      {R"({'file_content': 'a')", true, true, "a"},
      {R"({"other": "a"})", false, false, ""},
      // The spaced form wins over an earlier unspaced one.
      {R"({"file_content":"one", "file_content": "two"})", true, true, "two"},
  };
  for (const auto& c : cases) {
    auto f = getFieldString(c.text, "file_content");
    EXPECT_EQ(f.found, c.found) << c.text;
    EXPECT_EQ(f.complete, c.complete) << c.text;
    EXPECT_EQ(f.value, c.value) << c.text;
  }
  EXPECT_EQ(getEncodedAppendText("ab", "ab\\ncd", "file_content"), std::optional<std::string>("\ncd"));
  // A value cut inside an escape waits for the next piece.
  EXPECT_EQ(getEncodedAppendText("ab", "ab\\", "file_content"), std::nullopt);
  EXPECT_EQ(getEncodedAppendText("xy", "ab", "file_content"), std::nullopt);
}

}  // namespace
}  // namespace kemor::chat::agents::support
