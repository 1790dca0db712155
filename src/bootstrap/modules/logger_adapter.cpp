#include "bootstrap/modules/logger_adapter.h"

#include "bootstrap/modules/adapter/adapter.h"
#include "common/logging/logging.h"
#include "remoting/clients.h"
#include "remoting/regionha/failover.h"

namespace kemor::bootstrap::modules {

void loggerAdapter::Debug(std::string_view msg) { common::logging::Debug(msg); }
void loggerAdapter::Info(std::string_view msg) { common::logging::Info(msg); }
void loggerAdapter::Warn(std::string_view msg) { common::logging::Warn(msg); }
void loggerAdapter::Error(std::string_view msg) { common::logging::Error(msg); }

void InstallRemotingAdapters() {
  common::remoting::logging::SetLogger(std::make_shared<loggerAdapter>());
  common::remoting::provider::SetAuthProvider(std::make_shared<adapter::remotingAuthProvider>());
  common::remoting::provider::SetProxyConfigProvider(std::make_shared<adapter::remotingProxyAdapter>());
  adapter::InstallCurrentUserProvider();
  remoting::regionha::InstallRegionDnsHooks();
}

void StartRemoting() {
  InstallRemotingAdapters();
  remoting::SetupSystemHttpProxy();
  remoting::InitClients();
}

}  // namespace kemor::bootstrap::modules
