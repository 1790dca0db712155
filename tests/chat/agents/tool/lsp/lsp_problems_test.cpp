// get_problems over the language server, against the fake server of tests/support.
#include "chat/agents/tool/lsp/problems.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "base/test_wait.h"
#include "config/local_config.h"
#include "support/fake_lsp_server.h"
#include "support/test_util.h"

namespace kemor::chat::agents::tool::lsp {
namespace {

using Json = nlohmann::json;
using kemor::testing::FakeLspServer;

Json Diagnostic(int start, int end, int severity, const std::string& message) {
  return {{"range", {{"start", {{"line", start}, {"character", 0}}}, {"end", {{"line", end}, {"character", 3}}}}},
          {"message", message},
          {"severity", severity},
          {"code", "E1"},
          {"source", "fake"}};
}

Json Answer(const Json& req, Json items) {
  return {{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"kind", "full"}, {"items", std::move(items)}}}};
}

class LspProblems : public ::testing::Test {
 protected:
  void SetUp() override { config::SetLspAddr(server_.hostPort()); }
  void TearDown() override { config::SetLspAddr(""); }

  kemor::testing::TempDir dir_{"lsp"};
  FakeLspServer server_;
};

TEST_F(LspProblems, OneRequestPerFileOverOneConnection) {
  const std::string a = dir_.Write("a.go", "package a\nfunc f() {\n  x := 1\n}\n");
  const std::string b = dir_.Write("b.go", "package b\n");
  const std::string missing = dir_.File("gone.go");
  server_.SetHandler("textDocument/diagnostic", [&](const Json& req) {
    const std::string uri = req["params"]["textDocument"]["uri"];
    if (uri == "file://" + a) return Answer(req, {Diagnostic(1, 2, 2, "unused x"), Diagnostic(0, 0, 3, "info")});
    if (uri == "file://" + missing) return Answer(req, {Diagnostic(0, 0, 1, "broken")});
    return Answer(req, Json::array());
  });
  auto tool = NewGetProblemsTool({.Timeout = 5});
  ASSERT_TRUE(tool.has_value());
  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = Json{{"file_paths", {a, b, missing}}}.dump();
  auto r = (*tool)->Invoke(base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, "Problems:\n" + a + "L2-L3\nseverity: Warning\nmessage: unused x\nsource code:\n```\n"
                                   "func f() {\n  x := 1\n```\n" +
                                   a + "L1-L1\nseverity: Information\nmessage: info\nsource code:\n```\npackage a\n```\n" +
                                   missing + "L1-L1\nseverity: Error\nmessage: broken\nsource code:\n```\n\n```\n");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i]["id"], i);
    EXPECT_EQ(reqs[i]["jsonrpc"], "2.0");
    EXPECT_EQ(reqs[i]["method"], "textDocument/diagnostic");
  }
  EXPECT_EQ(reqs[1]["params"]["textDocument"]["uri"], "file://" + b);
  EXPECT_TRUE(base::testing::Eventually([&] { return server_.Connections() == 0; }));
}

TEST_F(LspProblems, NoDiagnosticsGiveNoErrors) {
  server_.SetHandler("textDocument/diagnostic", [](const Json& req) {
    return Json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"kind", "full"}}}};
  });
  auto tool = NewGetProblemsTool({.Timeout = 5});
  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = R"({"file_paths":["/x/a.go"]})";
  auto r = (*tool)->Invoke(base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content, "Problems:\nNo errors found.");
}

TEST_F(LspProblems, AnswersAreMatchedByIdAndOtherMessagesSkipped) {
  server_.SetHandler("textDocument/diagnostic", [&](const Json& req) {
    // A notification and a stale answer arrive before the real one.
    server_.SendToAll({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"message", "hi"}}}});
    server_.SendToAll(Answer(Json{{"id", 99}}, {Diagnostic(0, 0, 1, "stale")}));
    return Answer(req, {Diagnostic(0, 0, 1, "real")});
  });
  auto results = InvokeLSP(base::Background(), server_.hostPort(), {"/x/a.go", "/x/b.go"}, 5);
  ASSERT_TRUE(results.has_value()) << results.error().String();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].message, "real");
  EXPECT_EQ((*results)[1].message, "real");
}

TEST_F(LspProblems, FailuresEndTheWholeCall) {
  // Unreachable server.
  FakeLspServer* gone = new FakeLspServer();
  const std::string addr = gone->hostPort();
  delete gone;
  auto r = InvokeLSP(base::Background(), addr, {"/x/a.go"}, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().String().starts_with("Dial lsp server failed: ")) << r.error().String();

  // A server that never answers: the read deadline.
  auto silent = InvokeLSP(base::Background(), server_.hostPort(), {"/x/a.go"}, 1);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().String(), "Reading lsp server response error: i/o timeout");

  // A bad answer.
  server_.SetHandler("textDocument/diagnostic", [](const Json& req) {
    return Json{{"id", req["id"]}, {"result", {{"items", "nope"}}}};
  });
  auto bad = InvokeLSP(base::Background(), server_.hostPort(), {"/x/a.go"}, 5);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().String().starts_with("Failed to unmarshal diagnostics: ")) << bad.error().String();
}

TEST_F(LspProblems, TheCallsContextEndsAWaitingRead) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&, c = cancel] {
    while (server_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c();
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = InvokeLSP(ctx, server_.hostPort(), {"/x/a.go"}, 300);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "Reading lsp server response error: context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // Already ended before the dial.
  auto [done, cancelDone] = base::WithCancel(base::Background());
  cancelDone();
  auto d = InvokeLSP(done, server_.hostPort(), {"/x/a.go"}, 300);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().String(), "Dial lsp server failed: context canceled");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::lsp
