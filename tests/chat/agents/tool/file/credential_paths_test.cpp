// The file tools' one checker: no tool that reads, lists or searches files gives away a credential store,
// whether named directly or reached through a link in the workspace, and none blocks on a FIFO.
#include "chat/agents/tool/file/credential_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/file/grep_code.h"
#include "chat/agents/tool/file/grep_code_v2.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/search_file.h"
#include "chat/agents/tool/file/tool_fixture.h"
#include "core/telemetry/reporter_fixture.h"

namespace kemor::chat::agents::tool::file {
namespace {

using testing::Call;
using testing::CodeOf;
using testing::Workspace;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kKeyMarker = "KEY-MARKER-5e1c";

class FileToolRulesTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    core::telemetry::ReporterTest::SetUp();
    home_.Write(".ssh/id_rsa", std::string(kKeyMarker) + "\n");
    ws_.Write("notes.txt", "visible line\n");
    fs::create_symlink(home_.Path(".ssh/id_rsa"), ws_.Path("key"));
    fs::create_symlink(home_.Path(".ssh"), ws_.Path("sshdir"));
    ASSERT_EQ(::mkfifo(ws_.Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(outside_.Path("outpipe").c_str(), 0600), 0);
  }

  Workspace home_;
  Workspace ws_;
  Workspace outside_;
  kemor::testing::ScopedEnv homeEnv_{"HOME", home_.Root()};
};

using ToolMaker = std::function<std::shared_ptr<kit::InvokableTool>(const std::string& workspace)>;

std::shared_ptr<kit::InvokableTool> ReadFirstForm(const std::string& ws) {
  codebase::ReadFileConfig c;
  c.WorkspacePath = ws;
  return *codebase::NewReadFileTool(c);
}
std::shared_ptr<kit::InvokableTool> ReadSecondForm(const std::string& ws) {
  codebase::ReadFileConfig c;
  c.WorkspacePath = ws;
  return *codebase::NewReadFileToolFormIdeV2(c);
}
std::shared_ptr<kit::InvokableTool> GrepScan(const std::string& ws) { return *NewGrepCodeTool({ws, 25, "", 0, nullptr}); }
std::shared_ptr<kit::InvokableTool> GrepRipgrep(const std::string& ws) { return *NewGrepCodeToolV2({ws, 25, "", 0, nullptr}); }
std::shared_ptr<kit::InvokableTool> ListDirTool(const std::string& ws) { return *NewListDirTool({ws, {}}); }
std::shared_ptr<kit::InvokableTool> SearchFileSecond(const std::string& ws) { return *NewSearchFileToolV2({ws, 25, "", 0}); }

TEST_F(FileToolRulesTest, EveryFileToolRefusesCredentialStoresAndSpecialFiles) {
  struct Case {
    const char* name;
    ToolMaker tool;
    Json args;
    int64_t code;        // 0: the call succeeds
    std::string text;    // the error message, or a text the output holds
  };
  const std::string key = ws_.Path("key");
  const std::string pipe = ws_.Path("pipe");
  const std::string outPipe = outside_.Path("outpipe");
  const Case cases[] = {
      {"read_file: link to the key", ReadFirstForm, {{"file_path", key}}, 30403, "permission denied: " + key},
      {"read_file: relative link", ReadFirstForm, {{"file_path", "key"}}, 30403, "permission denied: " + key},
      {"read_file: the key itself", ReadFirstForm, {{"file_path", home_.Path(".ssh/id_rsa")}}, 30403,
       "permission denied: " + home_.Path(".ssh/id_rsa")},
      {"read_file: through a linked folder", ReadFirstForm, {{"file_path", ws_.Path("sshdir/id_rsa")}}, 30403,
       "permission denied: " + ws_.Path("sshdir/id_rsa")},
      {"read_file: FIFO in the workspace", ReadFirstForm, {{"file_path", pipe}}, 40400,
       "Cannot read '" + pipe + "': not a regular file"},
      {"read_file: FIFO outside", ReadFirstForm, {{"file_path", outPipe}}, 40400,
       "Cannot read '" + outPipe + "': not a regular file"},
      {"read_file second form: link", ReadSecondForm, {{"file_path", key}}, 30403, "permission denied: " + key},
      {"read_file second form: FIFO outside", ReadSecondForm, {{"file_path", outPipe}}, 40400,
       "Cannot read '" + outPipe + "': not a regular file"},
      {"grep_code scan: links and FIFO passed over", GrepScan, {{"regex", "KEY-MARKER|visible"}}, 0, "visible line"},
      {"grep_code ripgrep: workspace walk", GrepRipgrep, {{"regex", "KEY-MARKER|visible"}}, 0, "visible line"},
      {"grep_code ripgrep: named link", GrepRipgrep, {{"regex", "KEY"}, {"path", "key"}}, 30403, "permission denied: " + key},
      {"grep_code ripgrep: named linked folder", GrepRipgrep, {{"regex", "KEY"}, {"path", "sshdir"}}, 30403,
       "permission denied: " + ws_.Path("sshdir")},
      {"grep_code ripgrep: named FIFO", GrepRipgrep, {{"regex", "x"}, {"path", outPipe}}, 40400,
       "Cannot read '" + outPipe + "': not a regular file"},
      {"list_dir: linked folder", ListDirTool, {{"path", ws_.Path("sshdir")}}, 31403,
       "permission denied to read directory: " + ws_.Path("sshdir")},
      {"list_dir: the store", ListDirTool, {{"path", home_.Path(".ssh")}}, 31403,
       "permission denied to read directory: " + home_.Path(".ssh")},
      {"search_file: linked folder", SearchFileSecond, {{"query", "*"}, {"path", "sshdir"}}, 31403,
       "permission denied to read directory: " + ws_.Path("sshdir")},
      {"search_file: workspace with a FIFO", SearchFileSecond, {{"query", "*"}}, 0, "notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call(*c.tool(ws_.Root()), ws_.Ctx(), c.args);
    if (c.code == 0) {
      ASSERT_TRUE(r.ok()) << r.Err->String();
      EXPECT_NE(r.Output->Content.find(c.text), std::string::npos) << r.Output->Content;
      EXPECT_EQ(r.Output->Content.find(kKeyMarker), std::string::npos) << r.Output->Content;
    } else {
      EXPECT_EQ(CodeOf(r), (std::pair<int64_t, std::string>{c.code, c.text}));
    }
  }
}

TEST_F(FileToolRulesTest, OpenToolFileOpensRegularFilesOnly) {
  struct Case {
    const char* name;
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {"regular file", ws_.Path("notes.txt"), true},
      {"link to the key", ws_.Path("key"), false},
      {"the key", home_.Path(".ssh/id_rsa"), false},
      {"FIFO", ws_.Path("pipe"), false},
      {"folder", ws_.Root(), false},
      {"missing", ws_.Path("none"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = OpenToolFile(c.path);
    EXPECT_EQ(fd.has_value(), c.opens);
    if (!fd) continue;
    char buf[32] = {};
    EXPECT_EQ(::read(*fd, buf, 7), 7);  // blocking reads after the open
    EXPECT_EQ(std::string(buf), "visible");
    EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(*fd);
  }
  // a missing path is left to the read to report; a folder is the caller's to handle
  EXPECT_FALSE(RefuseToolRead(ws_.Path("none")).has_value());
  EXPECT_FALSE(RefuseToolRead(ws_.Root()).has_value());
  EXPECT_TRUE(RefuseToolRead(ws_.Path("pipe")).has_value());
}

}  // namespace
}  // namespace kemor::chat::agents::tool::file
