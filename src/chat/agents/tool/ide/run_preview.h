#pragma once
// run_preview: offers the user a preview browser for a web server the agent started on this machine. The
// tool only checks the address (http or https, host localhost or 127.0.0.1) and answers a record that the
// client shows as a button.

#include <memory>
#include <optional>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::ide {

namespace kit = ::kemor::agent_graph::tool;

struct RunPreviewConfig {
  std::string ExplanationDesc;
};

struct RunPreviewRequest {
  std::string Url;
  std::string Name;
  KEMOR_FIELDS(io("url", s.Url); io("name", s.Name);)
};
KEMOR_RECORD(RunPreviewRequest);

struct RunPreviewResponse {
  std::string Url;
  std::string Name;
  std::string ProxyUrl;
  KEMOR_FIELDS(io("url", s.Url); io("name", s.Name); io("proxyUrl", s.ProxyUrl);)
};
KEMOR_RECORD(RunPreviewResponse);

// Unified error 40400 when the address is empty, not http(s) or not on this machine.
base::Status CheckPreviewUrl(const std::string& url);

base::Result<std::shared_ptr<kit::InvokableTool>> NewRunPreviewTool(const std::optional<RunPreviewConfig>& config = std::nullopt);

}  // namespace kemor::chat::agents::tool::ide
