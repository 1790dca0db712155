#include "auth/events.h"

#include "base/hook.h"

namespace kemor::auth {
namespace {
base::Hook<AuthReportListener> g_report;
base::Hook<TokenUpdateListener> g_token;
base::Hook<EndpointChangeListener> g_endpoint;
base::Hook<LoginCompleteListener> g_loginComplete;
}  // namespace

void SetAuthReportListener(AuthReportListener listener) { g_report.Set(std::move(listener)); }
void SetTokenUpdateListener(TokenUpdateListener listener) { g_token.Set(std::move(listener)); }
void SetEndpointChangeListener(EndpointChangeListener listener) { g_endpoint.Set(std::move(listener)); }
void SetLoginCompleteListener(LoginCompleteListener listener) { g_loginComplete.Set(std::move(listener)); }

void RaiseAuthReport(const base::Context& ctx, const definition::AuthStatusResult& status) {
  if (auto l = g_report.Get()) (*l)(ctx, status);
}

void RaiseTokenUpdate(const definition::AuthStatusResult& tokens) {
  if (auto l = g_token.Get()) (*l)(tokens);
}

void RaiseEndpointChange(const base::Context& ctx, const std::string& endpoint) {
  if (auto l = g_endpoint.Get()) (*l)(ctx, endpoint);
}

void RaiseLoginComplete() {
  if (auto l = g_loginComplete.Get()) (*l)();
}

}  // namespace kemor::auth
