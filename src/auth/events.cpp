#include "auth/events.h"

#include <memory>
#include <mutex>

namespace kemor::auth {
namespace {
std::mutex g_eventsMu;
std::shared_ptr<const AuthReportListener> g_report;
std::shared_ptr<const TokenUpdateListener> g_token;

template <class F>
void Store(std::shared_ptr<const F>& slot, F f) {
  auto p = f ? std::make_shared<const F>(std::move(f)) : nullptr;
  std::lock_guard lock(g_eventsMu);
  slot = std::move(p);
}

template <class F>
std::shared_ptr<const F> Load(const std::shared_ptr<const F>& slot) {
  std::lock_guard lock(g_eventsMu);
  return slot;
}
}  // namespace

void SetAuthReportListener(AuthReportListener listener) { Store(g_report, std::move(listener)); }
void SetTokenUpdateListener(TokenUpdateListener listener) { Store(g_token, std::move(listener)); }

void RaiseAuthReport(const base::Context& ctx, const definition::AuthStatusResult& status) {
  if (auto l = Load(g_report)) (*l)(ctx, status);
}

void RaiseTokenUpdate(const definition::AuthStatusResult& tokens) {
  if (auto l = Load(g_token)) (*l)(tokens);
}

}  // namespace kemor::auth
