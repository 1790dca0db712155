#include "bootstrap/modules/remoting_module.h"

#include <charconv>

#include "bootstrap/modules/logger_adapter.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/stable/stable.h"
#include "remoting/clients.h"
#include "remoting/request.h"

namespace kemor::bootstrap::modules {
namespace {

constexpr std::string_view kFlagHttpDns = "system.httpdns.enable";
constexpr std::string_view kFlagAgentChatTimeout = "agent.chat.client.timeout";
constexpr std::string_view kScopeClient = "client";

bool HttpDnsFlag() { return core::experiment::ConfigService().GetBoolConfigWithEnv(kFlagHttpDns, kScopeClient, true); }

}  // namespace

int AgentChatTimeoutOf(const core::experiment::Configs& flags) {
  constexpr int fallback = remoting::AgentChatClientDefaultTimeoutSeconds;
  auto scope = flags.find(kScopeClient);
  if (scope == flags.end()) return fallback;
  auto item = scope->second.find(kFlagAgentChatTimeout);
  if (item == scope->second.end()) return fallback;
  const std::string& text = item->second.Value;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return fallback;
  return value;
}

void OnRemotingFlagsChanged(const core::experiment::Configs& oldFlags, const core::experiment::Configs& newFlags) {
  common::logging::Debug("Experiment config changed, checking remoting related configs...");
  remoting::SyncHTTPDNSEnabled(HttpDnsFlag());
  int before = AgentChatTimeoutOf(oldFlags);
  int after = AgentChatTimeoutOf(newFlags);
  if (before == after) return;
  common::logging::Infof("AgentChatClient timeout config changed from {}s to {}s", before, after);
  remoting::UpdateAgentChatClientTimeout(after);  // 0 or less gives the default
}

bool ProxyChangeApplies(const std::string& proxyMode, const std::string& manualProxy) {
  if (proxyMode != "manual" || manualProxy.empty()) return true;
  return manualProxy.starts_with("http") || manualProxy.starts_with("socks");
}

void ApplyProxySettingsChange() {
  remoting::SyncProxyConfig();
  remoting::SyncHTTPDNSEnabled(HttpDnsFlag());
  remoting::UpdateProxyConfig();
}

base::Status StartRemotingModule(const base::Context& ctx) {
  auto log = common::logging::FromContext(ctx);
  log.Debug("Starting remoting");
  InstallRemotingAdapters();
  remoting::SetupSystemHttpProxy();

  log.Debug("Starting InitClients");
  const auto& flags = core::experiment::ConfigService();
  remoting::InitClientsConfig cfg;
  cfg.HTTPDNSEnabled = HttpDnsFlag();
  cfg.EnableHTTPDNSForProduct = true;
  cfg.AgentChatClientTimeout = static_cast<int>(
      flags.GetIntConfigWithEnv(kFlagAgentChatTimeout, kScopeClient, remoting::AgentChatClientDefaultTimeoutSeconds));
  remoting::InitClientsWithConfig(cfg);

  core::stable::GoSafe(
      ctx,
      [log] {
        if (auto st = remoting::PingBigModelServer(); st) {
          log.Info("Access tavish server success");
        } else {
          log.Warnf("Access tavish server failed: {}", st.error().String());
        }
      },
      core::stable::SceneBootstrap);

  core::experiment::ConfigService().RegisterCallback(OnRemotingFlagsChanged);

  if (auto store = config::UserConfig()) {
    auto listener = std::make_shared<config::ConfigListenerFunc>([](const config::ConfigChangeEvent&) -> base::Status {
      auto store = config::UserConfig();
      if (!store) return base::Ok();
      auto settings = store->GetConfig();
      if (ProxyChangeApplies(settings.ProxyMode, settings.HttpProxy)) ApplyProxySettingsChange();
      return base::Ok();
    });
    if (auto st = store->RegisterListener("client_manager", {"httpProxy", "proxyMode"}, listener); !st) {
      log.Errorf("Failed to register listener for client manager. err: {}", st.error().String());
    }
  }

  log.Debug("Started remoting module");
  return base::Ok();
}

}  // namespace kemor::bootstrap::modules
