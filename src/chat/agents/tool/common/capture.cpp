#include "chat/agents/tool/common/capture.h"

#include <map>
#include <mutex>

#include "base/clock.h"
#include "context-search-engine/pkg/eval_metrics/eval_mode.h"

namespace kemor::chat::agents::tool::common {
namespace {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;

// One lock guards both maps; the functions run outside it.
struct CaptureRegistry {
  std::mutex mtx;
  std::map<std::string, CaptureInputFunc> captureInputFuncs;
  std::map<std::string, CaptureOutputFunc> captureOutputFuncs;
};

CaptureRegistry& Captures() {
  static auto* r = new CaptureRegistry();
  return *r;
}

template <class Fn>
Fn FindCapture(const std::map<std::string, Fn>& m, const std::string& name) {
  std::lock_guard l(Captures().mtx);
  auto it = m.find(name);
  return it == m.end() ? Fn() : it->second;
}

}  // namespace

void RegisterCaptureInputFunc(const std::string& toolName, CaptureInputFunc fn) {
  auto& r = Captures();
  std::lock_guard l(r.mtx);
  r.captureInputFuncs.insert_or_assign(toolName, std::move(fn));
}

void RegisterCaptureOutputFunc(const std::string& toolName, CaptureOutputFunc fn) {
  auto& r = Captures();
  std::lock_guard l(r.mtx);
  r.captureOutputFuncs.insert_or_assign(toolName, std::move(fn));
}

void CaptureToolInput(const std::shared_ptr<kit::ToolInfo>& info, const std::any& request,
                      const std::shared_ptr<kit::ToolInput>& input) {
  if (!eval::IsEvalMode() || !info || !request.has_value() || !input) return;
  input->Extra[kCaptureStartTimeKey] = base::Now();
  if (auto fn = FindCapture(Captures().captureInputFuncs, info->Name)) fn(request, input);
}

void CaptureToolOutput(const std::shared_ptr<kit::ToolInfo>& info, const std::shared_ptr<kit::ToolInput>& input,
                       const std::shared_ptr<kit::ToolOutput>& output) {
  if (!eval::IsEvalMode() || !info || !input || !output || !output->RawData.has_value()) return;
  if (auto fn = FindCapture(Captures().captureOutputFuncs, info->Name)) fn(input, output);
}

kit::CreateOption WithEvaluationCapture() {
  return [](kit::createOptions& o) {
    // Runs after the observers given before it in the option list.
    o.beforeInvokeCallback = [before = std::move(o.beforeInvokeCallback)](
                                 const base::Context& ctx, const std::shared_ptr<kit::ToolInfo>& info,
                                 const std::shared_ptr<kit::ToolInput>& input, const std::any& request) {
      if (before) before(ctx, info, input, request);
      CaptureToolInput(info, request, input);
    };
    o.onSuccessCallback = [success = std::move(o.onSuccessCallback)](
                              const base::Context& ctx, const std::shared_ptr<kit::ToolInfo>& info,
                              const std::shared_ptr<kit::ToolInput>& input, const std::any& request,
                              const std::shared_ptr<kit::ToolOutput>& output) {
      if (success) success(ctx, info, input, request, output);
      CaptureToolOutput(info, input, output);
    };
  };
}

}  // namespace kemor::chat::agents::tool::common
