#include "auth/events.h"

#include "base/hook.h"

namespace kemor::auth {
namespace {
base::Hook<AuthReportListener> g_report;
base::Hook<TokenUpdateListener> g_token;
}  // namespace

void SetAuthReportListener(AuthReportListener listener) { g_report.Set(std::move(listener)); }
void SetTokenUpdateListener(TokenUpdateListener listener) { g_token.Set(std::move(listener)); }

void RaiseAuthReport(const base::Context& ctx, const definition::AuthStatusResult& status) {
  if (auto l = g_report.Get()) (*l)(ctx, status);
}

void RaiseTokenUpdate(const definition::AuthStatusResult& tokens) {
  if (auto l = g_token.Get()) (*l)(tokens);
}

}  // namespace kemor::auth
