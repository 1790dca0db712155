#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "ide/editor_link.h"
#include "prompt/attached_context.h"
#include "support/test_util.h"
#include "util/utf8.h"

namespace kemor::prompt {
namespace {

using Json = nlohmann::json;

ContextDetailPtr Attached(std::string provider, std::string key, std::string content = "", definition::JsonMap extra = {}) {
  auto it = std::make_shared<ContextItemDetail>();
  it->ItemKey = std::move(key);
  it->ItemContent = std::move(content);
  it->Extra = std::move(extra);
  auto d = std::make_shared<ContextDetail>();
  d->ProviderName = std::move(provider);
  d->ContextItems = {it};
  return d;
}

// A text whose agent-layout rendering as a file under `key` has `chars` characters (each one 3 bytes).
std::string FileTextRenderingTo(const std::string& key, size_t chars) {
  // "filepath : " key "\n<file>\n```\n" "     1→" text "\n" "```\n</file>\n"
  size_t overhead = 11 + util::RuneCount(key) + 12 + 8 + 12;
  std::string s;
  for (size_t i = overhead; i < chars; ++i) s += "中";
  return s;
}

// The editor of the tests: answers read_file from its own table, and fails for other paths.
class AttachedContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link_.Ok());
    link_.editor.Handle("tool/invoke", [this](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
      std::lock_guard lock(mu_);
      std::string path = p["parameters"].value("file_path", "");
      asked_.push_back(path);
      if (auto it = editorFiles_.find(path); it != editorFiles_.end()) {
        return Json{{"toolCallId", p["toolCallId"]}, {"success", true}, {"result", {{"content", it->second}}}};
      }
      return Json{{"toolCallId", p["toolCallId"]}, {"success", false}, {"errorMessage", "file is not open"}};
    });
  }
  void EditorHas(const std::string& path, std::string content) {
    std::lock_guard lock(mu_);
    editorFiles_[path] = std::move(content);
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  CoderAgentUserPromptInput Input(std::vector<ContextDetailPtr> details, std::string query) {
    CoderAgentUserPromptInput in;
    in.RequestId = "req-1";
    in.WorkspacePath = "/w";
    in.ContextDetails = std::move(details);
    in.UserInputQuery = std::move(query);
    return in;
  }

  kemor::testing::EditorLink link_;
  kemor::testing::TempDir dir_{"kctx"};
  std::mutex mu_;
  std::map<std::string, std::string> editorFiles_;
  std::vector<std::string> asked_;
};

TEST_F(AttachedContextTest, FilesShareOneCharacterBudget) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<bool> full;
  } cases[] = {
      {"the second is past the limit, the third fits again", {60000, 60000, 30000}, {true, false, true}},
      {"exactly at the limit", {60000, 40000}, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ContextDetailPtr> details;
    std::string wantQuery = "explain";
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::string key = "/w/f" + std::to_string(i) + ".txt";
      EditorHas(key, FileTextRenderingTo(key, c.sizes[i]));
      details.push_back(Attached("file", key));
      wantQuery = "'" + key + "' " + wantQuery;
    }
    auto in = Input(details, "explain");
    renderAdditionData(link_.Ctx(), in);
    std::string wantBlock = "<attached_files>\n";
    for (size_t i = 0; i < details.size(); ++i) {
      const std::string& rendered = details[i]->RenderedContent;
      if (c.full[i]) {
        EXPECT_EQ(util::RuneCount(rendered), c.sizes[i]) << i;
        EXPECT_TRUE(rendered.starts_with("filepath : " + details[i]->ContextItems[0]->ItemKey + "\n<file>\n")) << i;
      } else {
        EXPECT_EQ(rendered, "#file:" + details[i]->ContextItems[0]->ItemKey + "\n") << i;
      }
      wantBlock += rendered;
    }
    wantBlock += "</attached_files>\n";
    EXPECT_EQ(in.AdditionalData, wantBlock);
    EXPECT_EQ(in.UserInputQuery, wantQuery);
  }
}

TEST_F(AttachedContextTest, FilesTheEditorCannotServeComeFromTheDisk) {
  std::string onDisk = dir_.Write("a.txt", "\xEF\xBB\xBFon disk\n");
  std::string folder = dir_.Path().string();
  std::string missing = dir_.File("missing.txt");
  auto fromDisk = Attached("file", onDisk);
  auto dirDetail = Attached("file", folder);
  auto missingDetail = Attached("file", missing);
  auto in = Input({dirDetail, fromDisk, missingDetail}, "q");
  renderAdditionData(link_.Ctx(), in);
  EXPECT_EQ(Asked(), (std::vector<std::string>{folder, onDisk, missing}));
  EXPECT_EQ(fromDisk->RenderedContent,
            "filepath : " + onDisk + "\n<file>\n```\n     1→on disk\n     2→\n```\n</file>\n");
  EXPECT_EQ(fromDisk->ContextItems[0]->ItemContent, "     1→on disk\n     2→\n");
  EXPECT_EQ(dirDetail->RenderedContent, "#file:" + folder + "\n");
  EXPECT_EQ(missingDetail->RenderedContent, "#file:" + missing + "\n");
  EXPECT_EQ(in.UserInputQuery, "'" + missing + "' '" + onDisk + "' '" + folder + "' q");
  // a later file whose path holds an earlier name is named too; an earlier name inside a later path is not
  auto again = Input({Attached("file", onDisk), Attached("file", folder)}, "q");
  renderAdditionData(link_.Ctx(), again);
  EXPECT_EQ(again.UserInputQuery, "'" + onDisk + "' q");
}

TEST_F(AttachedContextTest, PicturesAndFilesWithContentDataAreNotRead) {
  auto picture = Attached("file", "/w/pic.png", "", {{"fileType", "image"}});
  auto given = Attached("file", "/w/given.txt", "given text", {{"contentData", "base64..."}});
  auto givenObject = Attached("file", "/w/obj.txt", "object data", {{"contentData", Json::object()}});
  auto emptyData = Attached("file", "/w/empty.txt", "stale", {{"contentData", ""}, {"fileType", "text"}});
  EditorHas("/w/empty.txt", "fresh");
  auto in = Input({picture, given, givenObject, emptyData}, "q");
  renderAdditionData(link_.Ctx(), in);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/w/empty.txt"}));
  EXPECT_EQ(picture->RenderedContent, "#file:/w/pic.png\n");
  EXPECT_EQ(given->RenderedContent, "filepath : /w/given.txt\n<file>\n```\n     1→given text\n```\n</file>\n");
  EXPECT_EQ(givenObject->RenderedContent, "filepath : /w/obj.txt\n<file>\n```\n     1→object data\n```\n</file>\n");
  EXPECT_EQ(emptyData->RenderedContent, "filepath : /w/empty.txt\n<file>\n```\n     1→fresh\n```\n</file>\n");
  EXPECT_EQ(in.UserInputQuery, "'/w/empty.txt' '/w/obj.txt' '/w/given.txt' '/w/pic.png' q");
}

TEST_F(AttachedContextTest, NamesStandBeforeTheQuestionUnlessItNamesThem) {
  EditorHas("/w/a.go", "a");
  EditorHas("/w/b.go", "b");
  auto in = Input({Attached("file", "/w/a.go"), Attached("file", "/w/b.go"), Attached("attachment", "notes.txt", "s")},
                  "compare /w/b.go with the rest");
  renderAdditionData(link_.Ctx(), in);
  EXPECT_EQ(in.UserInputQuery, "'notes.txt' '/w/a.go' compare /w/b.go with the rest");
}

TEST_F(AttachedContextTest, SelectedCodeAlone) {
  auto code = Attached("selectedCode", "/w/a.go", "x := 1");
  auto in = Input({code}, "why");
  renderAdditionData(link_.Ctx(), in);
  EXPECT_EQ(in.AdditionalData, "<selected_codes>\n<code>\nfilepath: /w/a.go\n```\nx := 1\n```\n</code>\n</selected_codes>\n");
  EXPECT_EQ(in.UserInputQuery, "why");
  EXPECT_TRUE(Asked().empty());
}

TEST_F(AttachedContextTest, PageElementsPastTheLimitAreLeftOut) {
  // "<domElement key=\"k\">\n```\n" text "\n```\n</domElement>\n"
  auto element = [](const std::string& key, size_t chars) {
    size_t overhead = 17 + key.size() + 3 + 4 + 1 + 3 + 15;
    return Attached("domElement", key, std::string(chars - overhead, 'x'));
  };
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t kept;
  } cases[] = {
      {"the second and later ones are past the limit", {150000, 60000, 100}, 1},
      {"exactly at the limit", {150000, 50000}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ContextDetailPtr> details;
    for (size_t i = 0; i < c.sizes.size(); ++i) details.push_back(element("el" + std::to_string(i), c.sizes[i]));
    auto in = Input(details, "style it");
    renderAdditionData(link_.Ctx(), in);
    std::string wantBlock, wantQuery = "style it";
    for (size_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(util::RuneCount(details[i]->RenderedContent), c.sizes[i]);
      wantBlock += details[i]->RenderedContent;
      wantQuery = "'el" + std::to_string(i) + "' (see above for dom element content)\n" + wantQuery;
    }
    EXPECT_EQ(in.AdditionalData, wantBlock);
    EXPECT_EQ(in.UserInputQuery, wantQuery);
  }
}

TEST_F(AttachedContextTest, EveryGroupInItsPlace) {
  auto file = Attached("file", "/w/a.go", "given", {{"contentData", true}});
  auto attachment = Attached("attachment", "notes.txt", "s");
  auto modified = std::make_shared<ContextDetail>();
  modified->ProviderName = "modifiedFile";
  modified->RenderedContent = "<modified b.go>\n";
  auto commit = Attached("gitCommit", "abc", "fix");
  auto folder = Attached("folder", "src");
  auto dom = Attached("domElement", "div", "<div/>");
  auto terminal = Attached("terminal", "t", "$ ls");
  auto codebase = Attached("codebase", "", "", {{kKeyWorkspaceRetrieveChunks, Json::array({{{"Path", "c.go"}, {"Content", "c"}}})}});
  auto database = Attached("database", "users", "T");
  auto other = Attached("image", "pic.png");
  auto code = Attached("selectedCode", "/w/a.go", "x");
  code->Identifier = "sel";
  auto in = Input({database, terminal, dom, folder, commit, code, modified, attachment, file, codebase, other},
                  "see {{useContext:sel}} in src");
  renderAdditionData(link_.Ctx(), in);
  EXPECT_EQ(in.AdditionalData,
            "<attached_files>\n"
            "filepath : /w/a.go\n<file>\n```\n     1→given\n```\n</file>\n"
            "Below is the complete content of the file.NEVER use tool to read this file:notes.txt\n<file>\n```\ns```\n</file>\n"
            "<modified b.go>\n"
            "</attached_files>\n"
            "<selected_codes>\n<code>\nfilepath: /w/a.go\n```\nx\n```\n</code>\n</selected_codes>\n"
            "<git_commits>\n<commit>\n// commit id :  abc\n```\nfix\n```\n</commit>\n</git_commits>\n"
            "Here are some folder(s) I manually attached to my message:\n<folder_content path=\"src\">\n</folder_content>\n"
            "<domElement key=\"div\">\n```\n<div/>\n```\n</domElement>\n"
            "\n<terminal_selection>\n$ ls\n</terminal_selection>\n\n"
            "db schema is:users\n<db_schema>\n```\nT```\n</db_schema>\n"
            "<source_code_excerpts>\nHere are some potentially relevant code excerpts.\n\n"
            "<file_content path=\"c.go\">\nc\n</file_content>\n</source_code_excerpts>\n");
  // the folder adds its line although the question names it; the mark names the selection's provider
  EXPECT_EQ(in.UserInputQuery,
            "'div' (see above for dom element content)\n'src' (see above for folder content)\n"
            "'notes.txt' '/w/a.go' see  #selectedCode  in src");
}

TEST_F(AttachedContextTest, NothingAttached) {
  auto in = Input({}, "hello {{x}}");
  renderAdditionData(link_.Ctx(), in);
  EXPECT_EQ(in.AdditionalData, "");
  EXPECT_EQ(in.UserInputQuery, "hello x");
}

std::pair<int64_t, std::string> ReadFailure(const base::Result<std::string>& r) {
  if (r) return {0, *r};
  auto [e, ok] = core::errors::IsUnifiedError(r.error());
  if (!ok) return {-1, r.error().String()};
  return {e->Code, e->Message};
}

TEST(ReadFileContent, TextFilesOnlyWithUnifiedErrors) {
  kemor::testing::TempDir dir("kread");
  std::string text = dir.Write("a.txt", "\xEF\xBB\xBFhello");
  std::string binary = dir.Write("blob.dat", std::string("\x00\x01\x02\x03zzzz", 8));
  std::string knownText = dir.Write("nul.go", std::string("package a\x00", 10));
  std::string missing = dir.File("missing.txt");
  struct Case {
    std::string path;
    int64_t code;
    std::string want;  // the text, or the error message
  } cases[] = {
      {text, 0, "hello"},
      {dir.Path().string() + "\\a.txt", 0, "hello"},  // found once normalised
      {binary, 40400, "Cannot read binary file."},
      {knownText, 0, std::string("package a\x00", 10)},
      {dir.Path().string(), 30404, "Cannot read '" + dir.Path().string() + "': Is a directory"},
  };
  for (const auto& c : cases) {
    auto [code, message] = ReadFailure(readFileContent(c.path));
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_EQ(message, c.want) << c.path;
  }
  auto [code, message] = ReadFailure(readFileContent(missing));
  EXPECT_EQ(code, 30404);
  EXPECT_TRUE(message.starts_with("failed to read file: ")) << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;

  if (::geteuid() != 0) {  // root reads everything
    std::string locked = dir.Write("locked.txt", "secret");
    ::chmod(locked.c_str(), 0);
    auto [lockedCode, lockedMessage] = ReadFailure(readFileContent(locked));
    EXPECT_EQ(lockedCode, 30403);
    EXPECT_EQ(lockedMessage, "permission denied: " + locked);
  }
}

}  // namespace
}  // namespace kemor::prompt
