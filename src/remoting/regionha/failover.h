#pragma once
// The region failover service: node lists per role from the server (or built in), latency measurement, election of the fastest healthy node, saving the choice
// in the region cache and re-election when the server stops listing a chosen node.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace kemor::remoting::regionha {

inline constexpr int64_t invalidLatency = 3'600'000;
inline constexpr int latencyTestCount = 10;

struct EndpointStatus {
  std::string URL;
  bool Healthy = true;
  base::TimePoint LastCheckTime{};
  int64_t LastLatency = 0;
  base::TimePoint LastFailureTime{};
};

struct RemoteRegionConfig {
  std::vector<std::string> CenterNodes;
  std::vector<std::string> InferNodes;
  std::vector<std::string> NesNodes;
  std::map<std::string, std::vector<std::string>> FallbackIps;
  bool IsEmpty() const { return CenterNodes.empty() && InferNodes.empty(); }
};
// Parses the JSON form (centerNodes, inferNodes, nesNodes, fallbackIpMap); node URLs that are not
// https (plain http is kept for loopback hosts only) are dropped with a warning.
std::optional<RemoteRegionConfig> ParseRemoteRegionConfig(const std::string& json_text);
// https, or http to a loopback host.
bool IsSafeNodeURL(const std::string& url);

struct HealthCheckConfig {
  base::Duration CheckInterval = std::chrono::seconds(300);
};

enum EndpointType { EndpointTypeCenter = 0, EndpointTypeInfer = 1, EndpointTypeNes = 2 };

using RegionSelectorCallback = std::function<void(const std::string& region)>;

class RegionFailoverService {
 public:
  RegionFailoverService();
  ~RegionFailoverService();

  void InitRegionFailoverService();
  void RegisterRegionSelectorCallback(RegionSelectorCallback cb);

  // Steps, callable on their own (tests and the monitor use them).
  void electBestEndpointsOnStartup();
  void updateEndpoints(const RemoteRegionConfig& cfg);
  void checkAllEndpointsHealth(bool startup);
  bool shouldReelectEndpoints();
  void reelectBestEndpoints();
  void monitorTick();
  void dropForeignSavedNodes();
  void logHealthStatus();

  std::string BestEndpoint(EndpointType t) const;
  std::optional<EndpointStatus> Status(EndpointType t, const std::string& url) const;
  size_t NodeCount(EndpointType t) const;
  std::optional<RemoteRegionConfig> RegionHAConfig() const;
  // Ends the monitor (the engine never does; tests do).
  void StopMonitor();
  // Ends the monitor and the election (their requests are cancelled) and waits up to `wait` for their
  // threads.
  void Stop(base::Duration wait = std::chrono::seconds(2));
  // The pause between successful pings of one measurement.
  void SetPingPause(base::Duration d) { ping_pause_ = d; }
  HealthCheckConfig healthCheckConfig;

 private:
  using StatusMap = std::map<std::string, std::shared_ptr<EndpointStatus>>;
  void checkEndpointHealth(const std::shared_ptr<EndpointStatus>& st);
  void selectAndSaveBest(bool startup);
  std::string selectBestEndpoint(const StatusMap& m, const std::string& current) const;
  void startHealthMonitoring();
  base::Context monitorContext();

  mutable std::shared_mutex mutex_;
  StatusMap centerEndpoints_, inferEndpoints_, nesEndpoints_;
  std::optional<RemoteRegionConfig> regionHAConfig_;
  std::string bestCenterEndpoint_, bestInferEndpoint_, bestNesEndpoint_;
  bool isBestRegionEndpointChanged_ = false;
  std::vector<RegionSelectorCallback> regionSelectorCallbacks_;
  base::Duration ping_pause_ = std::chrono::milliseconds(50);
  std::mutex monitor_mu_;
  base::Context monitor_ctx_;
  base::CancelFunc monitor_cancel_;
  std::vector<std::thread> threads_;
  int running_ = 0;  // threads of threads_ still running, under monitor_mu_
  std::condition_variable monitor_done_;
};

RegionFailoverService& GlobalRegionFailService();

// Mean latency in ms of one node over ten pings (invalidLatency when none answered 200).
// Ends early, with what it has measured, when ctx ends.
int64_t testLatency(const std::string& node_url, base::Duration pause = std::chrono::milliseconds(50),
                    const base::Context& ctx = base::Background());
// The mean with one minimum and one maximum removed (three or more times).
int64_t TrimmedMean(const std::vector<int64_t>& times);

// The server's node lists, or none.
std::optional<RemoteRegionConfig> FetchRemoteEndpointConfig(const base::Context& ctx = base::Background());
// Gives the named HTTP clients the fallback IPs of the server's node lists and the prewarm on a region
// change; called at start, before the clients are made.
void InstallRegionDnsHooks();
// The built-in lists of the current environment.
RemoteRegionConfig CheckLoadBundledConfig();

}  // namespace kemor::remoting::regionha
