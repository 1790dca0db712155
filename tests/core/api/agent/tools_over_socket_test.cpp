// The engine's file tools with the JSON-RPC test client on the engine's unix socket as the editor: the
// editor runs "read_file" for the engine, and asynchronous editor tools deliver their results with
// "tool/invokeResult" over the same connection.
#include <future>
#include <thread>

#include "agent_fixture.h"
#include "base/clock.h"
#include "base/test_wait.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "core/errors/errors.h"
#include "core/transport/ipc/ipc_server.h"
#include "ide/common/invoke_tool.h"
#include "support/jsonrpc_test_client.h"
#include "util/fake_flags.h"

namespace kemor::core::api::agent::testing {
namespace {

using namespace std::chrono_literals;
namespace ide_common = ::kemor::ide::common;
namespace codebase_tool = ::kemor::chat::agents::tool::codebase;

std::pair<int64_t, std::string> UnifiedOfError(const base::Error& err) {
  auto [e, ok] = core::errors::IsUnifiedError(err);
  if (!ok) return {-1, err.String()};
  return {e->Code, e->Message};
}

class ToolsOverSocket : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    ipc_ = std::make_shared<tr::ipc::IPCServer>(server_, tr::ipc::IPCServerConfig{sockDir_.File("k.sock"), 0600});
    ipc_->Start();
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->Listening(); }));
  }
  void TearDown() override {
    editor_.Close();
    ipc_->Stop();
    AgentMethods::TearDown();
  }
  // Connects the editor (its handlers registered first) and gives the engine's side of it.
  tr::ClientPtr ConnectEditor() {
    EXPECT_TRUE(editor_.ConnectUnix(ipc_->Config().Path).has_value());
    EXPECT_TRUE(base::testing::Eventually([&] { return ipc_->GetClientList().size() == 1; }));
    auto clients = ipc_->GetClientList();
    return clients.empty() ? nullptr : clients[0];
  }
  static ide_common::ToolInvokeRequest AsyncRequest(const std::string& id) {
    ide_common::ToolInvokeRequest r;
    r.sessionId = "s";
    r.requestId = "r";
    r.toolCallId = id;
    r.name = "run_in_terminal";
    r.parameters["command"] = "make";
    r.async = true;
    return r;
  }

  kemor::testing::TempDir sockDir_{"sock"};
  std::shared_ptr<tr::ipc::IPCServer> ipc_;
  kemor::testing::JsonRpcTestClient editor_;
};

TEST_F(ToolsOverSocket, AsynchronousResultComesBackAsInvokeResult) {
  std::vector<std::thread> senders;
  editor_.Handle("tool/invoke", [&](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
    // acknowledge without the id, as the console does, and deliver the result on the side
    senders.emplace_back([this, id = p["toolCallId"].get<std::string>()] {
      (void)editor_.CallResult("tool/invokeResult",
                               Json{{"toolCallId", id}, {"name", "run_in_terminal"}, {"success", true},
                                    {"result", {{"exitCode", 0}, {"content", "built"}}}});
    });
    return Json{{"success", true}};
  });
  auto client = ConnectEditor();
  ASSERT_NE(client, nullptr);
  auto r = ide_common::InvokeTool(tr::WithClient(base::Background(), client), AsyncRequest("tc-sock-1"), 10);
  for (auto& t : senders) t.join();
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->toolCallId, "tc-sock-1");
  EXPECT_EQ(r->result.at("content"), "built");
}

TEST_F(ToolsOverSocket, AsynchronousCallWithoutResultTimesOutAndALateResultIsRefused) {
  auto clock = std::make_shared<base::FakeClock>();
  std::atomic<bool> acknowledged{false};
  editor_.Handle("tool/invoke", [&](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
    acknowledged = true;
    return Json{{"toolCallId", p["toolCallId"]}, {"success", true}};
  });
  auto client = ConnectEditor();
  ASSERT_NE(client, nullptr);
  base::SetClock(clock);
  auto call = std::async(std::launch::async, [&] {
    return ide_common::InvokeTool(tr::WithClient(base::Background(), client), AsyncRequest("tc-sock-2"), 1);
  });
  const bool ended = base::testing::Eventually([&] {
    if (call.wait_for(0s) == std::future_status::ready) return true;
    if (acknowledged) clock->Advance(1s);
    return false;
  });
  base::SetClock(nullptr);
  ASSERT_TRUE(ended);
  auto r = call.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(UnifiedOfError(r.error()), (std::pair<int64_t, std::string>{40504, "ide timeout"}));
  auto late = editor_.Call("tool/invokeResult", Json{{"toolCallId", "tc-sock-2"}, {"success", true}});
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ((*late)["error"]["message"], "[common_dev_agent] no waiting tool call, toolCallId=tc-sock-2");
}

TEST_F(ToolsOverSocket, EditorThatDropsDuringTheCallCancelsIt) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  editor_.Handle("tool/invoke", [&](const Json&) -> std::expected<Json, kemor::testing::RpcError> {
    entered.set_value();
    released.wait();  // the connection closes while the editor holds its answer
    return Json::object();
  });
  auto client = ConnectEditor();
  ASSERT_NE(client, nullptr);
  kemor::testing::JsonRpcTestClient* editor = &editor_;
  auto call = std::async(std::launch::async, [&] {
    ide_common::ToolInvokeRequest req = AsyncRequest("tc-sock-3");
    req.async = false;
    return ide_common::InvokeTool(tr::WithClient(base::Background(), client), req, 0);
  });
  entered.get_future().wait();
  std::thread closer([editor] { editor->Close(); });
  auto r = call.get();
  release.set_value();
  closer.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(UnifiedOfError(r.error()), (std::pair<int64_t, std::string>{40441, "The tool invocation was canceled"}));
}

TEST_F(ToolsOverSocket, ReadFileTakesTheEditorsText) {
  util::testing::FakeFlags flags;
  flags.stored["client.tool.content.from_ide.rate"] = "100";
  kemor::testing::TempDir ws("rfws");
  const std::string path = ws.Write("main.go", "package main // on disk\n");
  editor_.Handle("tool/invoke", [&](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
    return Json{{"toolCallId", p["toolCallId"]}, {"name", "read_file"}, {"success", true},
                {"result", {{"content", "package main // unsaved\n"}}}};
  });
  auto client = ConnectEditor();
  ASSERT_NE(client, nullptr);
  codebase_tool::ReadFileConfig config;
  config.WorkspacePath = ws.Path().string();
  auto tool = codebase_tool::NewReadFileToolFormIde(config);
  ASSERT_TRUE(tool.has_value());
  auto input = std::make_shared<agent_graph::definition::ToolInput>();
  input->Arguments = Json{{"file_path", path}}.dump();
  auto r = (*tool)->Invoke(tr::WithClient(base::Background(), client), input);
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_NE(r.Output->Content.find("     1→package main // unsaved\n"), std::string::npos) << r.Output->Content;
  auto sent = editor_.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"]["name"], "read_file");
  EXPECT_EQ(sent[0]["params"]["parameters"]["file_path"], path);
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
