#include "extension/provider/provider.h"

#include <mutex>

namespace kemor::extension::provider {
namespace {
std::mutex g_invokerMu;
ContextProviderInvoker& Invoker() {
  static auto* f = new ContextProviderInvoker();
  return *f;
}
}  // namespace

void SetContextProviderInvoker(ContextProviderInvoker invoker) {
  std::lock_guard lk(g_invokerMu);
  Invoker() = std::move(invoker);
}

base::Result<std::vector<definition::ContextItem>> InvokeContextProvider(const base::Context& ctx,
                                                                         const std::string& identifier,
                                                                         const std::string& query,
                                                                         const std::string& requestId,
                                                                         const std::string& payload) {
  ContextProviderInvoker f;
  {
    std::lock_guard lk(g_invokerMu);
    f = Invoker();
  }
  if (!f) return base::Fail("ApiExecutor is not ready, can not execute context");
  return f(ctx, identifier, query, requestId, payload);
}

}  // namespace kemor::extension::provider
