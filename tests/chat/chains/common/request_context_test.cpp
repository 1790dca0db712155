#include "chat/chains/common/request_context.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/chains/common/context_keys.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_records.h"

namespace kemor::chat::chains::common {
namespace {

namespace rpc = core::transport::handler::rpc;
using definition::IdeConfig;
using definition::WorkspaceInfo;

base::Context WithIde(std::string series, std::string ideVersion, std::string pluginVersion) {
  IdeConfig ide;
  ide.ideSeries = std::move(series);
  ide.ideVersion = std::move(ideVersion);
  ide.pluginVersion = std::move(pluginVersion);
  return base::WithValue(base::Background(), rpc::kContextKeyIdeConfig, ide);
}

TEST(RequestContext, IdeChecks) {
  struct C {
    const char *series, *ideVersion, *pluginVersion;
    bool agentRecord, fromIde;
  };
  for (const C& c : {
           C{"vscode", "1.0.0", "2.5.0", true, false},
           C{"vscode", "1.0.0", "2.5.0-beta", true, false},
           C{"vscode", "1.0.0", "2.4.9", false, false},
           C{"jetbrains", "1.0.0", "bad", true, false},  // failed comparison counts as new enough
           C{"tavish ide", "0.1.6", "1.0.0", true, true},
           C{"Tavish IDE", "0.1.5", "1.0.0", true, false},
           C{"Tavish IDE", "0.1.6-dev", "", true, true},
           C{"kemor ide", "1.0.0", "", true, true},
           C{"kemor ide", "0.0.1", "", true, true},
           C{"kemor ide", "", "", true, false},  // the comparison fails before the series is looked at
       }) {
    auto ctx = WithIde(c.series, c.ideVersion, c.pluginVersion);
    EXPECT_EQ(IsIncludeAgentRecord(ctx), c.agentRecord) << c.series << " " << c.pluginVersion;
    EXPECT_EQ(IsFromIde(ctx), c.fromIde) << c.series << " " << c.ideVersion;
  }
  EXPECT_TRUE(IsIncludeAgentRecord(base::Background()));
  EXPECT_TRUE(IsFromIde(base::Background()));
  const IdeConfig* nullIde = nullptr;
  EXPECT_TRUE(IsFromIde(nullIde));
}

TEST(RequestContext, IdeSeries) {
  EXPECT_EQ(GetIdeSeries(base::Background()), "");
  auto withConfig = WithIde("vscode", "", "");
  EXPECT_EQ(GetIdeSeries(withConfig), "vscode");
  EXPECT_EQ(GetIdeSeries(base::WithValue(withConfig, rpc::kIdeKey, std::string("jetbrains"))), "jetbrains");
  EXPECT_EQ(GetIdeSeries(base::WithValue(withConfig, rpc::kIdeKey, std::string())), "");
}

TEST(RequestContext, WorkspacePath) {
  EXPECT_EQ(GetWorkspaceUriFromCtx(base::Background()), "");
  WorkspaceInfo ws;
  auto empty = base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
  EXPECT_EQ(GetWorkspaceUriFromCtx(empty), "");
  ws.WorkspaceFolders = {{"file:///home/u/my%20proj", "p"}, {"file:///other", "o"}};
  auto withWs = base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
  EXPECT_EQ(GetWorkspaceUriFromCtx(withWs), "/home/u/my proj");
  auto withTree = base::WithValue(withWs, ContextKeyWorktreePath, std::string("/wt/task-1"));
  EXPECT_EQ(GetWorkspaceUriFromCtx(withTree), "/wt/task-1");
}

TEST(RequestContext, WorkspaceRagFeature) {
  struct C {
    const char* chatContext;
    bool want;
  };
  for (const C& c : {
           C{R"({"features":[{"id":"FILE"},{"id":"WORKSPACE","name":"w","extra":{"k":1}}]})", true},
           C{R"({"features":[{"id":"workspace"}]})", false},
           C{R"({"features":[]})", false},
           C{R"({"other":1})", false},
           C{R"({"features":"WORKSPACE"})", false},
           C{R"({"features":["WORKSPACE"]})", false},
           C{R"(null)", false},
       }) {
    definition::RemoteChatAsk ask;
    ask.chat_context = definition::Json::parse(c.chatContext);
    EXPECT_EQ(IsWorkspaceRagFeatureEnabled(ask), c.want) << c.chatContext;
  }
}

}  // namespace
}  // namespace kemor::chat::chains::common
