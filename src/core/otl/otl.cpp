#include "core/otl/otl.h"

#include <cstdlib>
#include <mutex>

#include "common/logging/logging.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "config/settings_ops.h"
#include "config/user_config.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "global/global.h"
#include "remoting/regionha/failover.h"
#include "util/folders.h"
#include "util/sysinfo.h"

namespace kemor::core::otl {
namespace {

namespace log = common::logging;

// Keeps the settings only.
class SettingsExporter final : public TraceExporter {
 public:
  void Configure(const std::string& regionId, const std::string& agentLogDir, const std::string& appName, bool isProd) override {
    std::lock_guard lock(mu_);
    s_.RegionId = regionId;
    s_.AgentLogDir = agentLogDir;
    s_.AppName = appName;
    s_.IsProd = isProd;
  }
  void SetProxyUri(const std::string& uri) override {
    std::lock_guard lock(mu_);
    s_.ProxyUri = uri;
  }
  GrixSettings Settings() const override {
    std::lock_guard lock(mu_);
    return s_;
  }

 private:
  mutable std::mutex mu_;
  GrixSettings s_{"", "", "", true, ""};
};

std::mutex g_exporterMu;
std::shared_ptr<TraceExporter>& ExporterSlot() {
  static auto* slot = new std::shared_ptr<TraceExporter>(std::make_shared<SettingsExporter>());
  return *slot;
}

bool EnvTrue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && IsTrueText(v);
}

std::string LogsFolder() { return util::GetZarnHomePath() + "/logs"; }

}  // namespace

std::shared_ptr<TraceExporter> Exporter() {
  std::lock_guard lock(g_exporterMu);
  return ExporterSlot();
}

std::shared_ptr<TraceExporter> SetExporter(std::shared_ptr<TraceExporter> exporter) {
  std::lock_guard lock(g_exporterMu);
  auto old = ExporterSlot();
  ExporterSlot() = exporter ? std::move(exporter) : std::make_shared<SettingsExporter>();
  return old;
}

GrixSettings Settings() { return Exporter()->Settings(); }

bool IsTrueText(std::string_view s) { return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True"; }

std::string RegionIdOf(const std::string& regionName) {
  if (regionName == "api1") return "us-east-1";
  if (regionName == "api2") return "ap-southeast-1";
  if (regionName == "api3") return "ap-northeast-1";
  return "";
}

void Configure(const std::string& regionId, bool isTest) {
  const bool release = global::IsReleaseVersion();
  std::string logDir = release ? "" : LogsFolder();
  if (EnvTrue("ZARN_GRIX_DISABLE")) {
    log::Info("zarn grix disabled.");
    return;
  }
  if (release && EnvTrue("ZARN_GRIX_LOG_ENABLE")) logDir = LogsFolder();
  log::Infof("zarn grix log enabled: {}", logDir);
  Exporter()->Configure(regionId, logDir, kAppName, !isTest);
  log::Infof("grix init. regionId: {}", regionId);
}

void OnRegionSelected(const std::string&) {
  try {
    std::optional<config::EndpointConfig> node = config::BundledRegionConfig().PreferredCenterNode;
    if (!node) {
      if (auto cache = config::PersistentCache()) {
        if (auto rc = cache->GetRegionConfig()) node = rc->PreferredInferenceNode;
      }
    }
    if (!node) return;
    const bool isTest = node->Endpoint.find("test") != std::string::npos || node->Endpoint.find("daily") != std::string::npos;
    std::string name = node->Region.empty() ? util::ParseRegionFromEndpoint(node->Endpoint) : node->Region;
    Configure(RegionIdOf(name), isTest);
  } catch (...) {
    log::Errorf("Fatal error in region update: {}\n{}", errors::GetRecoverMessage(std::current_exception()), stable::CaptureStack());
  }
}

void OnProxyChanged() {
  auto store = config::UserConfig();
  if (!store) return;
  auto c = store->GetConfig();
  std::string proxy;
  if (c.ProxyMode == "system") {
    proxy = global::HttpsProxy;
  } else if (c.ProxyMode == "manual") {
    proxy = c.HttpProxy;
  }
  auto exporter = Exporter();
  if (proxy.empty()) {
    exporter->SetProxyUri("");
    log::Info("grix proxy cleared");
    return;
  }
  if (config::CheckHttpProxyValid(proxy)) {
    exporter->SetProxyUri(proxy);
    log::Infof("grix proxy: {}", proxy);
    return;
  }
  log::Warnf("grix proxy: {} is invalid, ignore it", proxy);
}

void Initialize() {
  remoting::regionha::GlobalRegionFailService().RegisterRegionSelectorCallback(OnRegionSelected);
  // the region module selected its region before the post-start hooks ran: apply that selection now
  OnRegionSelected("");
  auto store = config::UserConfig();
  if (!store) {
    log::Errorf("register proxy update listener failed: {}", "no user settings store");
    return;
  }
  auto listener = std::make_shared<config::ConfigListenerFunc>([](const config::ConfigChangeEvent&) {
    OnProxyChanged();
    return base::Ok();
  });
  if (auto st = store->RegisterListener("grix_proxy_notifier", {"httpProxy", "proxyMode"}, listener); !st) {
    log::Errorf("register proxy update listener failed: {}", st.error().String());
  }
}

}  // namespace kemor::core::otl
