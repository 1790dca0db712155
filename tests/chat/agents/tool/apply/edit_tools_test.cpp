// The four file-change tools called through Invoke over a temporary workspace, the real working space and
// chat database, with the JSON-RPC test client as the editor and the fake model service for sketches.
// Each call's working-space file is prepared as the runtime prepares it while the arguments stream.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "chat/agents/tool/apply/create_file.h"
#include "chat/agents/tool/apply/create_file_append.h"
#include "chat/agents/tool/apply/delete_file.h"
#include "chat/agents/tool/apply/edit_file.h"
#include "chat/agents/tool/apply/search_replace.h"
#include "chat/chains/common/context_keys.h"
#include "chat/service/diff_apply_fixture.h"
#include "chat/tools/diff_apply.h"
#include "chat/util/model_config.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/records.h"

namespace kemor::chat::agents::tool::apply {
namespace {

using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
namespace rpc = core::transport::handler::rpc;
namespace svc = ::kemor::chat::service;
using svc::testing::Numbered;

std::pair<int64_t, std::string> CodeOf(const kit::InvokeResult& r) {
  if (r.ok()) return {0, ""};
  auto [e, ok] = core::errors::IsUnifiedError(*r.Err);
  if (!ok) return {-1, r.Err->String()};
  return {e->Code, e->Message};
}

std::shared_ptr<EditFileResponse> RawOf(const kit::InvokeResult& r) {
  if (!r.Output) return nullptr;
  return ResponseOf(r.Output->RawData);
}

class EditToolsTest : public svc::testing::DiffApplyFixture {
 protected:
  void SetUp() override {
    DiffApplyFixture::SetUp();
    root_ = std::filesystem::canonical(tmp_.Path()).string() + "/w";
    std::filesystem::create_directories(root_);
    definition::WorkspaceInfo ws;
    ws.WorkspaceFolders.push_back({root_, "w"});
    base::Context withWs = base::WithValue(ctx_, definition::kContextKeyWorkspace, ws);
    definition::IdeConfig ide;
    ide.ideSeries = "VSCode";
    agentCtx_ = base::WithValue(withWs, rpc::kContextKeyIdeConfig, ide);
    ide.ideSeries = "Kemor IDE";
    makerCtx_ = base::WithValue(withWs, rpc::kContextKeyIdeConfig, ide);
  }
  void TearDown() override {
    SetCreateFileAppendEnabled(false);
    ::kemor::chat::util::SetConfigResult("create.file.enable.write.rate", "client", true);
    svc::SetFileParallelMode(0);
    svc::SetSearchReplaceMode(0);
    DiffApplyFixture::TearDown();
  }

  static void Flags(std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> flags = {{"client.diff.apply.auto.lint.rate", "0"},
                                                {"client.diff.apply.auto.lint.rate.no_ide", "0"},
                                                {"client.tool.content.from_ide.rate", "0"}};
    for (auto& [k, v] : extra) flags[k] = v;
    core::experiment::ConfigService().UpdateAll(flags);
  }

  // The append switch on, also for a flag callback that runs after this (it reads the flags when it runs).
  static void EnableAppend() {
    Flags({{"client.create.file.append.enabled", "true"}});
    SetCreateFileAppendEnabled(true);
  }

  std::string WritePath(const std::string& rel, const std::string& content) {
    std::string path = root_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The working-space file the runtime prepares while the call's arguments stream.
  std::string Prepare(const std::string& path, bool deleting = false) {
    definition::DiffApplyParams p;
    p.stream = true;
    p.needSyncWorkingSpaceFile = true;
    p.needSave = true;
    p.sessionId = "s";
    p.chatRecordId = "r1";
    p.workingSpaceFile.fileId = path;
    p.workingSpaceFile.status = deleting ? "DELETING" : "GENERATING";
    if (deleting) p.workingSpaceFile.mode = "DELETE";
    auto r = ::kemor::chat::tools::DiffApply(agentCtx_, p);
    EXPECT_TRUE(r.isSuccess) << r.errorCode << " " << r.ErrorMsg;
    EXPECT_FALSE(r.workingSpaceFileId.empty());
    return r.workingSpaceFileId;
  }

  kit::InvokeResult Call(const kit::InvokableTool& tool, const nlohmann::json& args, std::map<std::string, std::any> extra,
                         const base::Context* ctx = nullptr) {
    auto input = std::make_shared<kit::ToolInput>();
    input->Arguments = args.dump();
    input->Extra = std::move(extra);
    input->Extra["tool_call_id"] = std::string("call-1");
    auto [c, cancel] = base::WithTimeout(ctx ? *ctx : agentCtx_, std::chrono::seconds(30));
    auto r = tool.Invoke(c, input);
    cancel();
    return r;
  }
  // The error code the listeners were handed with the file's last cancel.
  std::string CancelCode(const std::string& id) {
    std::string code;
    for (const auto& c : listener_->Calls()) {
      if (c.file.id == id && !c.file.errorCode.empty()) code = c.file.errorCode;
    }
    return code;
  }
  static std::map<std::string, std::any> WithId(const std::string& id) { return {{kExtraFileId, id}}; }

  std::shared_ptr<kit::InvokableTool> SearchReplace(std::string baseEditTool = "none") {
    auto t = NewSearchReplaceTool({"s", "r1", "", false, {}, std::move(baseEditTool)});
    EXPECT_TRUE(t);
    return *t;
  }
  std::shared_ptr<kit::InvokableTool> CreateFile() {
    auto t = NewCreateFileTool({"s", "r1", "", {}});
    EXPECT_TRUE(t);
    return *t;
  }
  std::shared_ptr<kit::InvokableTool> EditFile() {
    auto t = NewEditFileTool({"s", "r1", "", {}});
    EXPECT_TRUE(t);
    return *t;
  }
  std::shared_ptr<kit::InvokableTool> DeleteFile() {
    auto t = NewDeleteFileTool({"s", "r1", ""});
    EXPECT_TRUE(t);
    return *t;
  }

  std::string root_;
  base::Context makerCtx_;
};

nlohmann::json SrArgs(const std::string& path, const std::string& original, const std::string& replacement,
                      bool replaceAll = false) {
  return {{"file_path", path},
          {"explanation", "x"},
          {"replacements", {{{"original_text", original}, {"new_text", replacement}, {"replace_all", replaceAll}}}}};
}

TEST_F(EditToolsTest, SearchReplaceAppliesAUniquePassage) {
  const std::string path = WritePath("a.go", "package a\n\nfunc A() int {\n\treturn 1\n}\n");
  const std::string id = Prepare(path);
  auto r = Call(*SearchReplace(), SrArgs(path, "\treturn 1", "\treturn 2"), WithId(id));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(Disk(path), "package a\n\nfunc A() int {\n\treturn 2\n}\n");
  EXPECT_EQ(Item(id).status, "APPLIED");
  EXPECT_TRUE(r.Output->Content.starts_with("edit file by search_replace success, file path: " + path +
                                            "\nline changes: +1 added, -1 removed\n"))
      << r.Output->Content;
  auto raw = RawOf(r);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->FileStatus, "APPLIED");
  EXPECT_EQ(raw->ApplyResult->workingSpaceFileId, id);
}

TEST_F(EditToolsTest, SearchReplaceOfAMissingPassageFailsWithoutError) {
  const std::string content = "alpha\nbeta\n";
  const std::string path = WritePath("b.txt", content);
  const std::string id = Prepare(path);
  auto r = Call(*SearchReplace(), SrArgs(path, "gamma", "delta"), WithId(id));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  const std::string& text = r.Output->Content;
  EXPECT_TRUE(text.starts_with("edit file by search_replace failed, file path: " + path + "\n")) << text;
  EXPECT_NE(text.find("Failed to match original_text:"), std::string::npos) << text;
  EXPECT_NE(text.find("SHOULD fetch latest content via read_file"), std::string::npos);
  EXPECT_EQ(Disk(path), content);
  EXPECT_EQ(RawOf(r)->FileStatus, "APPLYING_FAILED");
}

TEST_F(EditToolsTest, SearchReplaceRepairedArgumentsAndReplaceAll) {
  struct Case {
    const char* name;
    std::string arguments;  // %s: the path
    std::string want;
  };
  const std::vector<Case> cases = {
      {"missing quote", R"({"file_path":"%s","replacements":"[{\"original_text\": \"one two\", \"new_text\": \"ONE TWO}]"})",
       "ONE TWO one-two\nthree\n"},
      {"text after the list",
       R"({"file_path":"%s","replacements":"[{\"original_text\": \"three\", \"new_text\": \"3\"}] trailing"})",
       "one two one-two\n3\n"},
      {"parameter tags",
       R"({"file_path":"%s","replacements":"<parameter=original_text>\nthree","new_text":"THREE","original_text":"two ","new_text":"2 "})",
       "one 2 one-two\nTHREE\n"},
      {"replace all", R"({"file_path":"%s","replacements":[{"original_text":"one","new_text":"1","replace_all":true}]})",
       "1 two 1-two\nthree\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = WritePath("r" + std::to_string(n++) + ".txt", "one two one-two\nthree\n");
    std::string args = c.arguments;
    args.replace(args.find("%s"), 2, path);
    const std::string id = Prepare(path);
    auto input = std::make_shared<kit::ToolInput>();
    input->Arguments = args;
    input->Extra = WithId(id);
    std::string blocks;
    auto r = SearchReplace()->Invoke(agentCtx_, input);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.Err->String();
    EXPECT_EQ(Disk(path), c.want) << c.name << "\n" << r.Output->Content;
  }
  SearchReplaceRequest req;
  ASSERT_TRUE(SmartParse(R"({"file_path":"/p","replacements":[{"original_text":"a","new_text":"b","replace_all":true}]})", req));
  auto b = BuildSearchReplaceBlocks(req.ReplacementChunks, false, false);
  EXPECT_TRUE(b.text.ends_with(">>>>>>> REPLACE*\n"));
}

TEST_F(EditToolsTest, SearchReplaceSingleReplacementForms) {
  struct Case {
    int mode;
    std::string content;
    nlohmann::json args;  // without file_path
    std::string want;
  };
  const std::vector<Case> cases = {
      {1, "alpha\nbeta\n", {{"original_text", "beta"}, {"new_text", "BETA"}}, "alpha\nBETA\n"},
      {2, "alpha\nbeta\n", {{"old_string", "alpha"}, {"new_string", "ALPHA"}}, "ALPHA\nbeta\n"},
      {2, "x1\nx1\n", {{"old_string", "x1"}, {"new_string", "y1"}, {"replace_all", true}}, "y1\ny1\n"},
  };
  int n = 0;
  for (auto c : cases) {
    svc::SetSearchReplaceMode(c.mode);
    const std::string path = WritePath("f" + std::to_string(n++) + ".txt", c.content);
    c.args["file_path"] = path;
    auto r = Call(*SearchReplace(), c.args, WithId(Prepare(path)));
    ASSERT_TRUE(r.ok()) << r.Err->String();
    EXPECT_EQ(Disk(path), c.want) << c.args.dump() << "\n" << r.Output->Content;
  }
  // The other forms' messages speak of the parameters, not of the replacements.
  auto input = std::make_shared<kit::ToolInput>();
  input->Arguments = "{not json";
  input->Extra = WithId("x");
  auto r = SearchReplace()->Invoke(agentCtx_, input);
  EXPECT_EQ(CodeOf(r).second,
            "MUST generate parameter with valid JSON structure, ensuring proper escaping of quotes and line breaks to "
            "prevent parsing errors.");
}

TEST_F(EditToolsTest, SearchReplaceRefusesMarkerLinesBeforeApplying) {
  const std::string content = "a\n=======\nb\n";
  const std::string path = WritePath("m.txt", content);
  const std::string id = Prepare(path);
  auto r = Call(*SearchReplace(), SrArgs(path, "a\n=======\nb", "c"), WithId(id));
  auto [code, msg] = CodeOf(r);
  EXPECT_EQ(code, 40400);
  EXPECT_NE(msg.find("edit_file or create_file"), std::string::npos) << msg;
  EXPECT_EQ(Disk(path), content);
  EXPECT_EQ(Item(id).status, "GENERATING_CANCELLED");
  EXPECT_EQ(CancelCode(id), "argument_invalid_error");
  EXPECT_EQ(RawOf(r)->FileStatus, "GENERATING_FAILED");
  EXPECT_TRUE(fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_ask").empty());
}

TEST_F(EditToolsTest, UnusableCallsOfEachTool) {
  const std::string path = WritePath("u.txt", "x\n");
  struct Case {
    const char* name;
    std::shared_ptr<kit::InvokableTool> tool;
    nlohmann::json args;
    std::map<std::string, std::any> extra;
    int64_t code;
    std::string text;
  };
  const nlohmann::json sr = SrArgs(path, "x", "y");
  const nlohmann::json cf = {{"file_path", path}, {"file_content", "y"}};
  const nlohmann::json ef = {{"file_path", path}, {"code_edit", "y"}, {"language", "go"}};
  const nlohmann::json df = {{"file_path", path}};
  const std::string lock = LockErrorText(path);
  std::vector<Case> cases;
  // "lock_error" comes first whatever else is wrong.
  for (auto [tool, args] : std::vector<std::pair<std::shared_ptr<kit::InvokableTool>, nlohmann::json>>{
           {SearchReplace(), sr}, {CreateFile(), cf}, {EditFile(), ef}, {DeleteFile(), df}}) {
    cases.push_back({"lock", tool, args,
                     {{kExtraErrorCode, std::string("lock_error")}, {kExtraPathValid, std::string("refused")}}, 45050, lock});
  }
  cases.push_back({"other runtime code", EditFile(), ef, {{kExtraErrorCode, std::string("x_error")}}, 40500,
                   "edit_file failed, please retry later."});
  cases.push_back({"outside the projects", CreateFile(), cf,
                   {{kExtraPathValid, std::string("can not edit the file outside the projects")}}, 45405,
                   "can not edit the file outside the projects"});
  cases.push_back({"other refusal", SearchReplace(), sr, {{kExtraPathValid, std::string("bad path")}}, 40400, "bad path"});
  cases.push_back({"no replacements", SearchReplace(), nlohmann::json{{"file_path", path}, {"replacements", nlohmann::json::array()}},
                   {}, 40400,
                   "Missing replacements, MUST generate arguments with completed parameters structure, include all "
                   "required fields, ensuring proper escaping of quotes and line breaks to prevent parsing errors."});
  cases.push_back({"cut off without a file id", CreateFile(), cf, {{kExtraLengthLimit, true}}, 40400,
                   "create_file failed, You must generate the following arguments first, before any others: "
                   "[file_path]\n Use create_file again by using CURRENT file_content to AVOID regeneration, then use "
                   "other tools to COMPLETE missing sections"});
  for (auto& c : cases) {
    auto r = Call(*c.tool, c.args, c.extra);
    auto [code, msg] = CodeOf(r);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(msg, c.text) << c.name;
  }
  // An empty code_edit cancels the prepared file with "argument_invalid_error".
  const std::string id = Prepare(path);
  auto r = Call(*EditFile(), {{"file_path", path}, {"code_edit", ""}, {"language", "go"}}, WithId(id));
  EXPECT_EQ(CodeOf(r).first, 40400);
  EXPECT_TRUE(CodeOf(r).second.starts_with("Missing code_edit"));
  EXPECT_EQ(Item(id).status, "GENERATING_CANCELLED");
  EXPECT_EQ(CancelCode(id), "argument_invalid_error");
  EXPECT_EQ(Disk(path), "x\n");
}

TEST_F(EditToolsTest, CreateFileWritesWithoutCopiedLineNumbers) {
  const std::string path = root_ + "/new/c.py";
  const std::string id = Prepare(path);
  const std::string arrow = "\xE2\x86\x92";
  const std::string content = "     1" + arrow + "import os\n     2" + arrow + "\n     3" + arrow + "print(os.sep)\n";
  auto r = Call(*CreateFile(), {{"file_path", path}, {"file_content", content}, {"explanation", "x"}}, WithId(id));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(Disk(path), "import os\n\nprint(os.sep)\n");
  EXPECT_TRUE(r.Output->Content.starts_with("create file success, file path: " + path + "\n")) << r.Output->Content;
  EXPECT_EQ(Item(id).status, "APPLIED");
}

TEST_F(EditToolsTest, CreateFileAppendChecksTheContinuation) {
  EnableAppend();
  const std::string path = WritePath("long.txt", "l1\nl2\nl3\nl4\n");
  const std::string id = Prepare(path);
  auto r = Call(*CreateFile(),
                {{"file_path", path}, {"file_content", "l5\n"}, {"append", true}, {"continuation_context", "l2\nl9"}},
                WithId(id));
  auto [code, msg] = CodeOf(r);
  EXPECT_EQ(code, 40400);
  EXPECT_EQ(msg,
            "continuation_context mismatch, the file content has changed. Please read the file to get the latest content "
            "before retrying.");
  EXPECT_EQ(Item(id).status, "GENERATING_CANCELLED");
  EXPECT_EQ(CancelCode(id), "content_match_error");
  EXPECT_EQ(Disk(path), "l1\nl2\nl3\nl4\n");

  // One line of the three, or more lines ending with them, continue the file.
  const std::string id2 = Prepare(path);
  auto ok = Call(*CreateFile(),
                 {{"file_path", path}, {"file_content", "l5\n"}, {"append", true}, {"continuation_context", "l4\n\n"}},
                 WithId(id2));
  ASSERT_TRUE(ok.ok()) << ok.Err->String();
  EXPECT_EQ(Disk(path), "l1\nl2\nl3\nl4\nl5\n");
  EXPECT_TRUE(RawOf(ok)->AppendMode);
}

TEST_F(EditToolsTest, CreateFileCutOffAnswersPartialSuccess) {
  EnableAppend();
  const std::string path = root_ + "/cut.txt";
  const std::string id = Prepare(path);
  auto extra = WithId(id);
  extra[kExtraLengthLimit] = true;
  auto r = Call(*CreateFile(), {{"file_path", path}, {"file_content", "a\nb\nc\nd"}}, extra);
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(Disk(path), "a\nb\nc\nd");
  EXPECT_NE(r.Output->Content.find("create file partial success, file path: " + path), std::string::npos);
  EXPECT_NE(r.Output->Content.find("- continuation_context: \"b\\nc\\nd\"\n"), std::string::npos) << r.Output->Content;
  EXPECT_TRUE(RawOf(r)->LengthLimit);
}

TEST_F(EditToolsTest, CreateFileMayNotOverwriteWhenTheRollOutSaysSo) {
  ::kemor::chat::util::SetConfigResult("create.file.enable.write.rate", "client", false);
  const std::string existing = WritePath("keep.txt", "keep\n");
  const std::string id = Prepare(existing);
  auto r = Call(*CreateFile(), {{"file_path", existing}, {"file_content", "gone\n"}}, WithId(id));
  EXPECT_EQ(CodeOf(r).first, 40400);
  EXPECT_NE(CodeOf(r).second.find("CAN NOT modify existing files"), std::string::npos);
  EXPECT_EQ(Disk(existing), "keep\n");
  EXPECT_EQ(Item(id).status, "GENERATING_CANCELLED");

  const std::string fresh = root_ + "/fresh.txt";
  auto created = Call(*CreateFile(), {{"file_path", fresh}, {"file_content", "new\n"}}, WithId(Prepare(fresh)));
  ASSERT_TRUE(created.ok()) << created.Err->String();
  EXPECT_EQ(Disk(fresh), "new\n");

  EnableAppend();
  auto appended = Call(*CreateFile(), {{"file_path", existing}, {"file_content", "more\n"}, {"append", true}},
                       WithId(Prepare(existing)));
  ASSERT_TRUE(appended.ok()) << appended.Err->String();
  EXPECT_EQ(Disk(existing), "keep\nmore\n");
}

TEST_F(EditToolsTest, EditFileOfALargeFileIsRefused) {
  Flags({{"client.diff.apply.max.original.code.token.limit", "50"},
         {"client.diff.apply.bychunk.max.original.code.token.limit", "50"}});
  const std::string path = WritePath("big.go", Numbered(200));
  const std::string id = Prepare(path);
  auto r = Call(*EditFile(),
                {{"file_path", path},
                 {"language", "go"},
                 {"code_edit", "// ... existing code ...\nline 5 changed\n// ... existing code ..."}},
                WithId(id));
  EXPECT_EQ(CodeOf(r).first, 40500);
  EXPECT_EQ(CodeOf(r).second, "edit_file failed, MUST NOT use edit_file for LARGE files, retry other tools.");
  EXPECT_EQ(Disk(path), Numbered(200));
}

TEST_F(EditToolsTest, EditFileAppliesASketchThroughTheModelService) {
  const std::string original = Numbered(100);
  const std::string expected = Numbered(100, 50, 52, "line 50 changed\nline 51 changed\n");
  SseScript s;
  s.Data(svc::testing::Answer(expected)).Data("done", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_ask", s);
  const std::string path = WritePath("sketch.go", original);
  const std::string id = Prepare(path);
  auto r = Call(*EditFile(),
                {{"file_path", path},
                 {"language", "go"},
                 {"code_edit", "// ... existing code ...\nline 50 changed\nline 51 changed\nline 52\n// ... existing code ..."}},
                WithId(id));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_TRUE(r.Output->Content.starts_with("edit file success, file path: " + path + "\n")) << r.Output->Content;
  EXPECT_NE(r.Output->Content.find("+line 50 changed"), std::string::npos) << r.Output->Content;
  EXPECT_EQ(Disk(path), expected);
}

TEST_F(EditToolsTest, DeleteFileWithAnotherEditor) {
  const std::string path = WritePath("gone.txt", "bye\n");
  const std::string id = Prepare(path, true);
  auto r = Call(*DeleteFile(), {{"file_path", path}}, WithId(id));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, "delete files success, deleted file");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Item(id).status, "DELETED");
  EXPECT_EQ(RawOf(r)->FileStatus, "DELETED");

  const std::string missing = root_ + "/missing.txt";
  const std::string id2 = Prepare(missing, true);
  auto m = Call(*DeleteFile(), {{"file_path", missing}}, WithId(id2));
  ASSERT_TRUE(m.ok()) << m.Err->String();
  EXPECT_TRUE(m.Output->Content.starts_with("delete files error, reason: remove " + missing + ": no such file"))
      << m.Output->Content;
  EXPECT_EQ(Item(id2).status, "DELETING_FAILED");
  EXPECT_EQ(CancelCode(id2), "delete_file_error");

  // Without a prepared file the tool prepares one itself.
  const std::string other = WritePath("other.txt", "x");
  auto own = Call(*DeleteFile(), {{"file_path", other}}, {});
  ASSERT_TRUE(own.ok()) << own.Err->String();
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_EQ(Item(RawOf(own)->ApplyResult->workingSpaceFileId).status, "DELETED");
}

TEST_F(EditToolsTest, DeleteFileChecksThePathItself) {
  kemor::testing::TempDir outside("outside");
  const std::string secret = outside.Write("secret.txt", "keep");
  const std::string other = WritePath("other.md", "keep");
  // A design-mode quest may change its design document only.
  definition::TaskSessionInfo quest;
  quest.Mode = "design";
  quest.TaskInfo = definition::TaskInfo{};
  quest.TaskInfo->designPath = root_ + "/design.md";
  const base::Context designCtx = base::WithValue(agentCtx_, chains::common::ContextKeyQuestTaskSessionInfo, quest);
  struct Case {
    std::string path;
    const base::Context* ctx;
    int64_t code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {secret, nullptr, 45405, "can not edit the file outside the projects"},
      {other, &designCtx, 40400, "can not edit the file except the whitelist[" + root_ + "/design.md]"},
  };
  for (const auto& c : cases) {
    auto r = Call(*DeleteFile(), {{"file_path", c.path}}, {}, c.ctx);
    EXPECT_EQ(CodeOf(r).first, c.code) << c.path;
    EXPECT_EQ(CodeOf(r).second, c.text);
    EXPECT_FALSE(r.Output) << "no output on a failed check";
    EXPECT_TRUE(std::filesystem::exists(c.path));
  }
}

TEST_F(EditToolsTest, DeleteFileReportsUnfinishedDeletions) {
  // The maker's editor does not take the event: nothing was deleted.
  link_->editor.Handle("agent/fileEdit", [](const nlohmann::json&) -> std::expected<nlohmann::json, kemor::testing::RpcError> {
    return std::unexpected(kemor::testing::RpcError{-32000, "no editor window", std::nullopt});
  });
  const std::string path = WritePath("ide.txt", "x");
  const std::string id = Prepare(path, true);
  auto r = Call(*DeleteFile(), {{"file_path", path}}, WithId(id), &makerCtx_);
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_TRUE(r.Output->Content.starts_with("delete files error, reason: the editor did not delete the file"))
      << r.Output->Content;
  EXPECT_EQ(RawOf(r)->DiffApplyGenerateFinish->statusCode, 500);
  EXPECT_EQ(Item(id).status, "DELETING_FAILED");

  // The maker's editor takes the event and deletes the file itself.
  link_->editor.Handle("agent/fileEdit", [](const nlohmann::json&) { return nlohmann::json(); });
  const std::string id2 = Prepare(path, true);
  auto ok = Call(*DeleteFile(), {{"file_path", path}}, WithId(id2), &makerCtx_);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.Output->Content, "delete files success, deleted file");
  EXPECT_FALSE(link_->editor.Requests("agent/fileEdit").empty());
  EXPECT_EQ(link_->editor.Requests("agent/fileEdit").back()["params"]["operation"], "delete");

  // A path that is no file is not sent to the maker's editor.
  const size_t events = link_->editor.Requests("agent/fileEdit").size();
  const std::string id3 = Prepare(root_, true);
  auto folder = Call(*DeleteFile(), {{"file_path", root_}}, WithId(id3), &makerCtx_);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.Output->Content, "delete files error, reason: file not exist\n");
  EXPECT_EQ(link_->editor.Requests("agent/fileEdit").size(), events);
  EXPECT_EQ(Item(id3).status, "DELETING_FAILED");

  // A completion the working space refuses is no success.
  svc::SetWorkingSpaceApplyOperation(svc::OpCompleteApply,
                                     [](const base::Context&, const definition::WorkingSpaceFile&,
                                        const definition::WorkingSpaceFileOperateParams&) -> svc::OpError {
                                       return {"sql_exec_error", "disk I/O error"};
                                     });
  const std::string other = WritePath("other.txt", "x");
  auto failed = Call(*DeleteFile(), {{"file_path", other}}, WithId(Prepare(other, true)));
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed.Output->Content, "delete files error, reason: disk I/O error\n");
  EXPECT_EQ(RawOf(failed)->FileStatus, "DELETING_FAILED");
}

// Calls that arrived whole carry no streamed verdict and no file: the tools check the path and start
// the file themselves.
TEST_F(EditToolsTest, WholeCallsCheckTheirPathAndStartTheirFile) {
  kemor::testing::TempDir outside("outside");
  const std::string secret = outside.Write("secret.txt", "keep\n");
  const std::string inside = WritePath("whole.txt", "one\n");
  const std::string doomed = WritePath("doomed.txt", "bye\n");
  struct Case {
    const char* name;
    std::shared_ptr<kit::InvokableTool> tool;
    nlohmann::json args;
    std::map<std::string, std::any> extra;
    int64_t code;         // 0: success
    std::string path;     // the file to look at afterwards
    std::string content;  // its content afterwards; "-" for no file
  };
  const std::string other = Prepare(WritePath("other.txt", "x\n"));
  const std::vector<Case> cases = {
      {"search_replace inside", SearchReplace(), SrArgs(inside, "one", "two"), {}, 0, inside, "two\n"},
      {"create_file inside", CreateFile(), {{"file_path", root_ + "/made/new.txt"}, {"file_content", "made\n"}}, {}, 0,
       root_ + "/made/new.txt", "made\n"},
      {"delete_file inside", DeleteFile(), {{"file_path", doomed}}, {}, 0, doomed, "-"},
      {"search_replace outside", SearchReplace(), SrArgs(secret, "keep", "lost"), {}, 45405, secret, "keep\n"},
      {"create_file through the parent folder", CreateFile(),
       {{"file_path", root_ + "/../escaped.txt"}, {"file_content", "x"}}, {}, 45405, root_ + "/../escaped.txt", "-"},
      {"a file id without a verdict", EditFile(), {{"file_path", secret}, {"code_edit", "lost"}, {"language", "go"}},
       WithId(other), 45405, secret, "keep\n"},
  };
  for (const auto& c : cases) {
    auto r = Call(*c.tool, c.args, c.extra);
    if (c.code == 0) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.Err->String();
      auto raw = RawOf(r);
      ASSERT_TRUE(raw) << c.name;
      ASSERT_TRUE(raw->ApplyResult) << c.name;
      EXPECT_FALSE(raw->ApplyResult->workingSpaceFileId.empty()) << c.name;
    } else {
      EXPECT_EQ(CodeOf(r).first, c.code) << c.name;
      EXPECT_EQ(CodeOf(r).second, "can not edit the file outside the projects") << c.name;
    }
    if (c.content == "-") {
      EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    } else {
      EXPECT_EQ(Disk(c.path), c.content) << c.name;
    }
  }
}

TEST_F(EditToolsTest, ParallelModeWaitsForTheFileChannel) {
  svc::SetFileParallelMode(1);
  const std::string path = WritePath("p.txt", "one\n");
  const std::string id = Prepare(path);
  base::Chan<std::string> ch(1);
  svc::SetGlobalFileChan(id, ch);
  std::atomic<bool> sent{false};
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sent = true;
    (void)ch.Send("finish");
  });
  auto r = Call(*SearchReplace(), SrArgs(path, "one", "two"), WithId(id));
  const bool sentBeforeReturn = sent.load();
  producer.join();
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_TRUE(sentBeforeReturn);
  EXPECT_FALSE(svc::GetGlobalFileChan(id).second);
  EXPECT_EQ(Disk(path), "two\n");

  // No channel registered: the call goes on at once.
  const std::string id2 = Prepare(path);
  auto again = Call(*SearchReplace(), SrArgs(path, "two", "three"), WithId(id2));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Disk(path), "three\n");
}

TEST_F(EditToolsTest, ParallelModeGivesUpAfterItsLimit) {
  svc::SetFileParallelMode(1);
  base::Chan<std::string> ch(1);
  svc::SetGlobalFileChan("stuck", ch);
  auto start = std::chrono::steady_clock::now();
  WaitForFileChan(agentCtx_, "stuck", std::chrono::milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_FALSE(svc::GetGlobalFileChan("stuck").second);
  // The late producer's text still fits the slot.
  EXPECT_TRUE(ch.TrySend("finish"));
}

}  // namespace
}  // namespace kemor::chat::agents::tool::apply
