#pragma once
// Settings of the tracing exporter ("grix"): the service region, production or test installation, an
// optional exporter log folder, the application name and the proxy. They follow region selections and
// proxy changes once Initialize ran. The built-in exporter only keeps the settings; no trace leaves the
// engine until another exporter is installed.

#include <memory>
#include <string>
#include <string_view>

namespace kemor::core::otl {

inline constexpr char kAppName[] = "kemor-zarn";

struct GrixSettings {
  std::string RegionId;
  std::string AgentLogDir;
  std::string AppName;
  bool IsProd = true;
  std::string ProxyUri;
};

class TraceExporter {
 public:
  virtual ~TraceExporter() = default;
  // Writes the region settings (region id, log folder, application name, production flag).
  virtual void Configure(const std::string& regionId, const std::string& agentLogDir, const std::string& appName, bool isProd) = 0;
  virtual void SetProxyUri(const std::string& uri) = 0;
  virtual GrixSettings Settings() const = 0;
};

// The exporter in use (the built-in one until another is installed).
std::shared_ptr<TraceExporter> Exporter();
std::shared_ptr<TraceExporter> SetExporter(std::shared_ptr<TraceExporter> exporter);
GrixSettings Settings();

// "1", "t", "T", "TRUE", "true", "True".
bool IsTrueText(std::string_view s);
// "api1" -> "us-east-1", "api2" -> "ap-southeast-1", "api3" -> "ap-northeast-1", others empty.
std::string RegionIdOf(const std::string& regionName);

// Writes the region settings unless ZARN_GRIX_DISABLE is true.
void Configure(const std::string& regionId, bool isTest);
// The region-selection callback: the preferred centre node of the built-in region configuration, else
// the persisted preferred inference node, decides the region and the test flag.
void OnRegionSelected(const std::string& region);
// The proxy listener: the system proxy in "system" mode, the httpProxy setting in "manual" mode.
void OnProxyChanged();

// Registers the region callback and the proxy listener ("grix_proxy_notifier") and applies the region
// already selected. Once, after start.
void Initialize();

}  // namespace kemor::core::otl
