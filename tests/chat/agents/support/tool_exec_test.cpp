// How a failed tool call is told to the model and the client: tool errors, unified errors and others.
#include "chat/agents/support/tool_exec.h"

#include <gtest/gtest.h>

#include "core/errors/errors.h"

namespace kemor::chat::agents::support {
namespace {

namespace kitdef = ::kemor::agent_graph::definition;

TEST(BuildErrorResult, MapsErrorKinds) {
  kitdef::ToolCall call;
  call.Function.Name = "read_file";
  struct Case {
    const char* name;
    base::Error err;
    std::string status;
    int64_t code;
    std::string msg;
  };
  const Case cases[] = {
      {"invalid parameter", kitdef::NewToolError("INVALID_PARAMETER", "bad"), "ERROR", 40400, "bad"},
      {"missing folder", kitdef::NewToolError("DIR_NOT_FOUND", "no dir"), "ERROR", 31404, "no dir"},
      {"other tool error", kitdef::NewToolError("INTERNAL_ERROR", "oops"), "ERROR", 40500, "oops"},
      {"cancelled", core::errors::AsError(core::errors::New(40441, "stop")), "CANCELLED", 40441, "stop"},
      {"unified", core::errors::AsError(core::errors::New(40504, "slow")), "ERROR", 40504, "slow"},
      {"plain", base::Error("boom"), "ERROR", 40500, "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = buildErrorResult(call, c.err, nullptr);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(r.ErrorMsg, c.msg);
  }
  // A unified error keeps the output's typed result; an edit call without one gets its error record.
  auto out = std::make_shared<kitdef::ToolOutput>();
  out->RawData = std::make_shared<int>(7);
  auto kept = buildErrorResult(call, core::errors::AsError(core::errors::New(40504, "slow")), out);
  ASSERT_NE(std::any_cast<std::shared_ptr<int>>(&kept.RawData), nullptr);
  call.Function.Name = "edit_file";
  call.Extra["edit_file_file_id"] = "ws-1";
  auto edit = buildErrorResult(call, core::errors::AsError(core::errors::New(40400, "cut")), nullptr);
  const auto* raw = std::any_cast<std::shared_ptr<kitdef::Json>>(&edit.RawData);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(**raw, kitdef::Json::parse(R"({"errorCode":40400,"errorMsg":"cut","applyResult":{"workingSpaceFileId":"ws-1"}})"));
}

}  // namespace
}  // namespace kemor::chat::agents::support
