#include "chat/agents/tool/codebase/read_file.h"

#include <fmt/format.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/tool_fixture.h"
#include "chat/chains/common/context_keys.h"
#include "core/telemetry/reporter_fixture.h"
#include "encrypt/encrypt.h"
#include "ide/editor_link.h"
#include "util/fake_flags.h"
#include "util/plan_image.h"
#include "util/session/session_context.h"
#include "util/uuid.h"

namespace kemor::chat::agents::tool::codebase {
namespace {

using testing::Call;
using testing::CodeOf;
using testing::Workspace;
using Json = nlohmann::json;

std::string NumberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? "\n" : "") + fmt::format("line {}", i);
  return s;
}

void AppendBytes(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

std::string PngOf(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 3) % 251);
  std::string out;
  stbi_write_png_to_func(AppendBytes, &out, w, h, 3, px.data(), w * 3);
  return out;
}

class ReadFileTest : public core::telemetry::ReporterTest {
 protected:
  std::shared_ptr<kit::InvokableTool> First(int maxLines = 300) {
    ReadFileConfig c;
    c.WorkspacePath = ws_.Root();
    c.MaxLineCount = maxLines;
    return *NewReadFileTool(c);
  }
  std::shared_ptr<kit::InvokableTool> Second() {
    ReadFileConfig c;
    c.WorkspacePath = ws_.Root();
    return *NewReadFileToolFormIdeV2(c);
  }
  Workspace ws_;
  ::kemor::util::testing::FakeFlags flags_;  // editor reads off unless a test turns them on
  void SetUp() override {
    core::telemetry::ReporterTest::SetUp();
    flags_.stored["client.tool.content.from_ide.rate"] = "0";
  }
};

TEST(ReadFileRange, FirstFormFitsTheRange) {
  const char* fewer = "Requested to read lines {}-{}, but returning fewer lines to save tokens. Read other lines explicitly as needed.\n";
  const char* more = "Requested to read lines {}-{}, but returning lines {}-{} to give more context.\n";
  struct Case {
    int64_t s, e, total;
    bool entire;
    int64_t wantS, wantE;
    std::string msg;
  } cases[] = {
      {0, 0, 1000, true, 1, 300, fmt::format(fmt::runtime(fewer), 1, 1000)},
      {0, 0, 100, true, 1, 100, ""},
      {10, 20, 1000, false, 10, 209, fmt::format(fmt::runtime(more), 10, 20, 10, 209)},
      {1, 1000, 1000, false, 1, 300, fmt::format(fmt::runtime(fewer), 1, 1000)},
      {-10, 5, 100, false, 5, 100, fmt::format(fmt::runtime(more), 5, 91, 5, 100)},
      {150, 0, 100, false, 1, 100, fmt::format(fmt::runtime(more), 101, 150, 1, 100)},
      {40, 1, 1000, false, 40, 239, ""},
      {1, 250, 1000, false, 1, 250, ""},
  };
  for (const auto& c : cases) {
    auto [s, e, msg] = getLineRange(c.s, c.e, c.total, 200, 300, c.entire);
    EXPECT_EQ(s, c.wantS) << c.s << ".." << c.e;
    EXPECT_EQ(e, c.wantE) << c.s << ".." << c.e;
    EXPECT_EQ(msg, c.msg) << c.s << ".." << c.e;
  }
}

TEST_F(ReadFileTest, FirstFormRangesAndMessages) {
  const std::string path = ws_.Write("big.txt", NumberedLines(1000));
  auto r = Call(*First(), ws_.Ctx(), {{"file_path", path}});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  auto resp = std::any_cast<std::shared_ptr<ReadFileResponse>>(r.Output->RawData);
  EXPECT_EQ(resp->Message,
            "Requested to read lines 1-1000, but returning fewer lines to save tokens. Read other lines explicitly as "
            "needed.\nContents of " + path + ", from line 1-300 (total 1000 lines)\n");
  EXPECT_FALSE(resp->IsEntire);
  EXPECT_TRUE(resp->FileContent.starts_with("     1→line 1\n"));
  EXPECT_TRUE(resp->FileContent.ends_with("   300→line 300\n"));
  EXPECT_TRUE(r.Output->Content.starts_with(resp->Message + "```\n     1→line 1\n"));
  EXPECT_TRUE(r.Output->Content.ends_with("   300→line 300\n\n```\n"));

  r = Call(*First(), ws_.Ctx(), {{"file_path", "big.txt"}, {"start_line", 10}, {"end_line", 20}});  // relative path
  resp = std::any_cast<std::shared_ptr<ReadFileResponse>>(r.Output->RawData);
  EXPECT_EQ(resp->Path, path);
  EXPECT_EQ(resp->StartLine, 10);
  EXPECT_EQ(resp->EndLine, 209);
}

TEST_F(ReadFileTest, SecondFormReturnsTheRangeOrRefusesIt) {
  const std::string path = ws_.Write("f.txt", NumberedLines(100));
  struct Case {
    Json args;
    int64_t s, e;
  } cases[] = {
      {{{"start_line", 0}, {"end_line", 0}}, 1, 100}, {{{"start_line", 30}}, 30, 100},
      {{{"start_line", 40}, {"end_line", 10}}, 10, 40}, {{{"start_line", -5}, {"end_line", 10}}, 1, 10},
      {{{"end_line", -1}}, 1, 100},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["file_path"] = path;
    auto r = Call(*Second(), ws_.Ctx(), args);
    ASSERT_TRUE(r.ok());
    auto resp = std::any_cast<std::shared_ptr<ReadFileResponse>>(r.Output->RawData);
    EXPECT_EQ(resp->StartLine, c.s) << c.args.dump();
    EXPECT_EQ(resp->EndLine, c.e) << c.args.dump();
  }
  const std::string wide = ws_.Write("wide.txt", std::string(100001, 'w'));
  auto r = Call(*Second(), ws_.Ctx(), {{"file_path", wide}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.Output->Content,
            "File content (100001 characters) exceeds maximum allowed (100000 characters).\nThe file has 1 lines. Please "
            "use start_line and end_line parameters to read shorter range, or use the 'grep_code' tool to search for "
            "specific content.");
}

TEST_F(ReadFileTest, FirstFormClipsByCharactersNotBytes) {
  // 150,000 three-byte characters over lines of 1,000
  std::string text;
  for (int i = 0; i < 150; ++i) {
    if (i > 0) text += "\n";
    for (int j = 0; j < 1000; ++j) text += "中";
  }
  const std::string path = ws_.Write("cjk.txt", text);
  auto r = Call(*First(100000), ws_.Ctx(), {{"file_path", path}});
  ASSERT_TRUE(r.ok());
  auto resp = std::any_cast<std::shared_ptr<ReadFileResponse>>(r.Output->RawData);
  EXPECT_EQ(resp->EndLine, 100);  // 100 lines of 1,001 characters pass 100,000
  EXPECT_TRUE(resp->Message.starts_with("Clipped because file selection was too many characters."));
  EXPECT_TRUE(resp->FileContent.starts_with("     1→中"));
  EXPECT_EQ(resp->FileContent.find("   101→"), std::string::npos);
}

TEST_F(ReadFileTest, MissingFilesAreAnsweredWithSuggestions) {
  const std::string service = ws_.Write("pkg/service.go", "package pkg\n");
  ws_.Write("pkg/b.go", "package pkg\n");
  const std::string other = ws_.Write("other/c.go", "package other\n");
  ws_.Write("Util.java", "");
  struct Case {
    std::string path;
    int64_t code;
    std::string message;
  } cases[] = {
      {ws_.Path("pkg/servce.go"), 30404,
       "The file does not exist, but the following similar files are found. Ask the user if they want to read?\n [" +
           service + "]"},
      {ws_.Path("util.java"), 30404,
       "The file does not exist, but the following similar files are found. Ask the user if they want to read?\n [" +
           ws_.Path("Util.java") + "]"},
      {ws_.Path("pkg/c.go"), 30404,
       "The file does not exist, but the following files with the same name are found. Ask the user if they want to "
       "read?\n [" + other + "]"},
      {ws_.Path("pkg/a.go"), 30404, "failed to read file: stat " + ws_.Path("pkg/a.go") + ": No such file or directory"},
      {ws_.Path("pkg"), 30404, "Cannot read '" + ws_.Path("pkg") + "': Is a directory"},
  };
  for (const auto& c : cases) {
    auto [code, message] = CodeOf(Call(*First(), ws_.Ctx(), {{"file_path", c.path}}));
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_EQ(message, c.message) << c.path;
  }
  EXPECT_DOUBLE_EQ(calculateSimilarity("servce.go", "service.go"), 0.9);
  EXPECT_DOUBLE_EQ(calculateSimilarity("a.go", "b.go"), 0.75);
  EXPECT_DOUBLE_EQ(calculateSimilarity("", ""), 1.0);
  // code points, not bytes: one letter apart in a name of five characters
  EXPECT_DOUBLE_EQ(calculateSimilarity("文件名称A", "文件名称B"), 0.8);
  std::vector<file::FileInfo> three = {{"servic.go", "/p/servic.go"}, {"service.go", "/p/service.go"}, {"servicex.go", "/p/servicex.go"}};
  EXPECT_EQ(getSimilarFileList(three, "service.go"), (std::vector<std::string>{"/p/service.go", "/p/servicex.go"}));
}

TEST_F(ReadFileTest, RefusalsAndLegacyEncodings) {
  Workspace home;
  home.Write(".ssh/id_rsa", "KEY");
  home.Write(".docker/config.json", "{}");
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", home.Root().c_str(), 1);
  auto ssh = CodeOf(Call(*First(), ws_.Ctx(), {{"file_path", home.Path(".ssh/id_rsa")}}));
  auto docker = CodeOf(Call(*First(), ws_.Ctx(), {{"file_path", home.Path(".docker/../.docker/config.json")}}));
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(ssh, (std::pair<int64_t, std::string>{30403, "permission denied: " + home.Path(".ssh/id_rsa")}));
  EXPECT_EQ(docker.first, 30403);

  const std::string bin = ws_.Write("x.bin", std::string("\x7f" "ELF\0\0\0\1\2\3", 10));
  EXPECT_EQ(CodeOf(Call(*First(), ws_.Ctx(), {{"file_path", bin}})),
            (std::pair<int64_t, std::string>{40400, "Cannot read binary file."}));
  EXPECT_EQ(CodeOf(Call(*First(), ws_.Ctx(), {{"file_path", ws_.Write("d.pdf", "%PDF")}})),
            (std::pair<int64_t, std::string>{40400, "Cannot read document or archive file (PDF, Office documents, etc.)."}));

  // "中文注释内容" in GBK
  const std::string gbk = ws_.Write("g.txt", "// \xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\xC4\xDA\xC8\xDD\n");
  auto r = Call(*First(), ws_.Ctx(), {{"file_path", gbk}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.Output->Content.find("     1→// 中文注释内容\n"), std::string::npos);
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "file-operate-encode");
  EXPECT_EQ(events[0]["event_data"]["file_path"], gbk);
  EXPECT_FALSE(events[0]["event_data"]["enc_name"].get<std::string>().empty());
  EXPECT_EQ(events[0]["event_data"]["encode_result"], "true");
}

TEST_F(ReadFileTest, ImagesComeBackScaledAsDataUrls) {
  const std::string png = ws_.Write("shot.PNG", PngOf(4000, 3000));
  auto r = Call(*First(), ws_.Ctx(), {{"file_path", png}});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, "Image file: " + png);
  ASSERT_EQ(r.Output->MultiContent.size(), 1u);
  const std::string& url = r.Output->MultiContent[0].ImageURL->URL;
  ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
  auto resp = std::any_cast<std::shared_ptr<ReadFileResponse>>(r.Output->RawData);
  auto bytes = encrypt::Base64Decode(resp->ImageBase64);
  ASSERT_TRUE(bytes.has_value());
  auto size = ::kemor::util::image::ReadImageSize(*bytes, ".png");
  ASSERT_TRUE(size.has_value());
  EXPECT_LE(std::max(size->Width, size->Height), 2000);
  EXPECT_EQ(size->Width * 3, size->Height * 4);

  ws_.Write("fake.png", "GIF89a" + std::string(20, '\0'));
  auto [code, message] = CodeOf(Call(*First(), ws_.Ctx(), {{"file_path", ws_.Path("fake.png")}}));
  EXPECT_EQ(code, 40400);
  EXPECT_EQ(message, "unsupported image type: image/gif");
  EXPECT_EQ(CodeOf(Call(*First(), ws_.Ctx(), {{"file_path", ws_.Path("none.png")}})),
            (std::pair<int64_t, std::string>{30404, "image file not found: " + ws_.Path("none.png")}));
}

TEST_F(ReadFileTest, SessionContextRecordsTheFile) {
  const std::string path = ws_.Write("s.txt", "x");
  const std::string session = "sess-read-" + ::kemor::util::NewUUID();
  auto ctx = base::WithValue(ws_.Ctx(), chains::common::CtxKeySessionId, session);
  ASSERT_TRUE(Call(*Second(), ctx, {{"file_path", path}}).ok());
  auto items = ::kemor::util::session::GetSessionContexts(session, ::kemor::util::session::SessionFlowFileContext);
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].ContextKey, path);
  EXPECT_EQ((*items)[0].ContextWeight, 3.0);
  EXPECT_EQ(truncateDependencies("", 500), "");
  std::string deps;
  for (int i = 0; i < 100; ++i) deps += fmt::format("  A{:02} --> B{:02} : dependency edge line\n", i, i);
  deps.resize(3000, 'x');
  std::string cut = truncateDependencies(deps, 500);
  EXPECT_TRUE(cut.ends_with("\n\n[... Dependency information truncated due to 500 token limit ...]"));
  EXPECT_LE(cut.find("\n\n[..."), 1502u);
}

class ReadFileFromEditorTest : public ReadFileTest {};

TEST_F(ReadFileFromEditorTest, EditorTextOrDiskAfterItsSilence) {
  kemor::testing::EditorLink link;
  ASSERT_TRUE(link.Ok());
  flags_.stored["client.tool.content.from_ide.rate"] = "100";
  const std::string path = ws_.Write("e.go", "disk text");
  link.editor.Handle("tool/invoke", [](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
    return Json{{"toolCallId", p["toolCallId"]}, {"success", true}, {"result", {{"content", "editor text"}}}};
  });
  auto ctx = ws_.Ctx(link.Ctx());
  auto r = Call(*Second(), ctx, {{"file_path", path}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.Output->Content.find("     1→editor text\n"), std::string::npos);
  auto sent = link.editor.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"]["name"], "read_file");
  EXPECT_EQ(sent[0]["params"]["parameters"], (Json{{"file_path", path}}));
  // a tool built without the editor flag never asks
  ReadFileConfig plain;
  plain.WorkspacePath = ws_.Root();
  ASSERT_TRUE(Call(**NewReadFileTool(plain), ctx, {{"file_path", path}}).ok());
  EXPECT_EQ(link.editor.Requests("tool/invoke").size(), 1u);
  // a failing editor: the disk
  link.editor.Handle("tool/invoke", [](const Json&) -> std::expected<Json, kemor::testing::RpcError> {
    return Json{{"success", false}, {"errorMessage", "not open"}};
  });
  r = Call(*Second(), ctx, {{"file_path", path}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.Output->Content.find("     1→disk text\n"), std::string::npos);
}

}  // namespace
}  // namespace kemor::chat::agents::tool::codebase
