// The console's default callback handler linked to the engine's own transport in this process: the
// engine's InvokeTool, addressed to the console's client, runs run_in_terminal on this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>

#include "base/test_wait.h"
#include "console/output/output.h"
#include "console/tavish/tavish_tool.h"
#include "core/api/agent/tool/tool.h"
#include "core/errors/errors.h"
#include "core/transport/handler/rpc/rpc.h"
#include "core/transport/ipc/ipc_server.h"
#include "global/global.h"
#include "ide/common/invoke_tool.h"
#include "support/test_util.h"

namespace kemor::console::tavish {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tr = ::kemor::core::transport;
namespace rpc = ::kemor::core::transport::handler::rpc;
using ::kemor::ide::common::InvokeTool;
using ::kemor::ide::common::ToolInvokeRequest;

class ConsoleLinkedToEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] { ::kemor::core::api::agent::tool::InitHandlers(); });
    global::WorkDir = (dir_.Path() / "h" / "kemorcli").string();
    fs::create_directories(global::WorkDir);
    output::SetStdoutWriter([](std::string_view) {});
    SetLoginFunc([](TavishTool&, bool) { return base::Ok(); });
    server_ = rpc::NewZarnServer(rpc::InitializeProcessors(""), false);
    ipc_ = std::make_shared<tr::ipc::IPCServer>(server_, tr::ipc::IPCServerConfig{SocketPath(), 0600});
    ipc_->Start();
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->Listening(); }));
    tool_ = TavishTool::NewTavishToolWithOptions({});
    ASSERT_TRUE(tool_->startTavishExInternal(true));
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->GetClientList().size() == 1; }));
    client_ = ipc_->GetClientList().front();
    repo_ = fs::canonical(dir_.Path()).string();
  }
  void TearDown() override {
    if (tool_) {
      tool_->Shutdown();
      EXPECT_TRUE(tool_->WaitIdle(10s));
    }
    if (ipc_) ipc_->Stop();
    SetLoginFunc(nullptr);
    output::SetStdoutWriter(nullptr);
    global::WorkDir.clear();
  }
  base::Result<ide::common::ToolInvokeResponse> Invoke(const std::string& name, definition::JsonMap parameters, bool async) {
    ToolInvokeRequest r;
    r.sessionId = "s1";
    r.requestId = "r1";
    r.toolCallId = "tc-" + std::to_string(++calls_);
    r.name = name;
    r.parameters = std::move(parameters);
    r.async = async;
    return InvokeTool(tr::WithClient(base::Background(), client_), r, 10);
  }

  kemor::testing::TempDir dir_{"kel"};
  std::shared_ptr<rpc::ZarnServer> server_;
  std::shared_ptr<tr::ipc::IPCServer> ipc_;
  std::shared_ptr<TavishTool> tool_;
  tr::ClientPtr client_;
  std::string repo_;
  int calls_ = 0;
};

TEST_F(ConsoleLinkedToEngine, RunInTerminalAndUnknownToolsInBothForms) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  struct Case {
    const char* what;
    std::string name;
    definition::JsonMap parameters;
    bool success;
    std::string content;      // success: the captured output
    std::string errorPrefix;  // no success: the start of the message
  } cases[] = {
      {"pwd in the given folder", "run_in_terminal", {{"command", "pwd"}, {"cwd", repo_}}, true, repo_ + "\n", ""},
      {"a failing command", "run_in_terminal", {{"command", "printf hi; exit 3"}, {"cwd", repo_}}, false, "",
       "Command execution error: exit status 3, output: hi"},
      {"a command that is no text", "run_in_terminal", {{"command", 5}}, false, "", "Missing command"},
      {"a tool the console does not run", "get_problems", {}, false, "", "not implement"},
  };
  for (bool async : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (async ? " (asynchronous)" : " (synchronous)"));
      auto r = Invoke(c.name, c.parameters, async);
      ASSERT_TRUE(r) << r.error().String();
      EXPECT_EQ(r->toolCallId, "tc-" + std::to_string(calls_));
      EXPECT_EQ(r->success, c.success);
      if (c.success) {
        EXPECT_EQ(r->result["content"], c.content);
        ASSERT_TRUE(r->result["terminalId"].is_string());
        EXPECT_TRUE(std::regex_match(r->result["terminalId"].get<std::string>(), uuid)) << r->result["terminalId"];
      } else {
        EXPECT_TRUE(r->errorMessage.starts_with(c.errorPrefix)) << r->errorMessage;
      }
    }
  }
}

}  // namespace
}  // namespace kemor::console::tavish
