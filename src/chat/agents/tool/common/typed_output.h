#pragma once
// Output converter of a tool whose function answers a std::shared_ptr<P>: the model reads text(P) and the
// response stays as the output's raw data.
#include <any>
#include <memory>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::common {

template <class P>
::kemor::agent_graph::tool::OutputConverter TypedOutputConverter(const char* typeName, std::string (*text)(const P&)) {
  namespace kit = ::kemor::agent_graph::tool;
  return [typeName, text](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<P>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Failf("expected *{}, got {}", typeName, out.has_value() ? out.type().name() : "<nil>");
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = text(**resp);
    o->RawData = *resp;
    return o;
  };
}

}  // namespace kemor::chat::agents::tool::common
