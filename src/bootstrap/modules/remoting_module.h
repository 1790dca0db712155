#pragma once
// The remoting module: the providers of the remote-call kit, the system proxy, the named HTTP clients
// built from the feature flags, a background ping of the service, and the listeners that follow flag and
// proxy-setting changes.

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/experiment/experimental_center.h"

namespace kemor::bootstrap::modules {

// The module's start; never fails.
base::Status StartRemotingModule(const base::Context& ctx);

// "agent.chat.client.timeout" of scope "client" in a flag set: 300 when absent or not a decimal integer.
int AgentChatTimeoutOf(const core::experiment::Configs& flags);
// The feature-flag change callback: HTTP DNS again, and the "agent_chat" time-out when the flag moved.
void OnRemotingFlagsChanged(const core::experiment::Configs& oldFlags, const core::experiment::Configs& newFlags);
// Whether a change of the proxy settings is applied: not for a manual proxy of another scheme than
// http or socks.
bool ProxyChangeApplies(const std::string& proxyMode, const std::string& manualProxy);
// The "client_manager" listener's work: proxy into the clients, HTTP DNS again, clients rebuilt.
void ApplyProxySettingsChange();

}  // namespace kemor::bootstrap::modules
