#include "remoting/regionha/failover.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "common/remoting/provider/provider.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "remoting/api/api_path.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/request.h"
#include "remoting/status_text.h"
#include "util/sysinfo.h"

namespace kemor::remoting::regionha {
namespace lg = common::logging;
namespace {

constexpr const char* kOnlineNodes = R"({
  "centerNodes": ["https://center.kemor.dev/algo"],
  "inferNodes": ["https://infer-hz.kemor.dev/algo", "https://infer-sh.kemor.dev/algo", "https://infer-sg.kemor.dev/algo"],
  "nesNodes": ["https://infer-hz.kemor.dev/algo"],
  "dataNodes": {"codebase": ["https://data-hz.kemor.dev/algo", "https://data-sg.kemor.dev/algo"], "remote_agent": ["https://quest.kemor.dev"]}
})";
constexpr const char* kDailyNodes = R"({
  "centerNodes": ["https://daily-center.kemor.dev/algo"],
  "inferNodes": ["https://daily-infer.kemor.dev/algo"],
  "nesNodes": ["https://daily-center.kemor.dev/algo"],
  "dataNodes": {"codebase": ["https://daily-data.kemor.dev/algo"], "remote_agent": ["https://daily-quest.kemor.dev"]}
})";
constexpr const char* kTestNodes = R"({
  "centerNodes": ["https://test-api.kemor.dev/algo"],
  "inferNodes": ["https://test-api.kemor.dev/algo"],
  "nesNodes": ["https://test-api.kemor.dev/algo"],
  "dataNodes": {"codebase": ["https://test-data.kemor.dev/algo"], "remote_agent": ["https://test-quest.kemor.dev"]}
})";

std::string GoList(const std::vector<std::string>& v) { return "[" + fmt::format("{}", fmt::join(v, " ")) + "]"; }

std::string HostOf(const std::string& url) {
  size_t p = url.find("://");
  if (p == std::string::npos) return "";
  std::string rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

std::string CurrentUserId() {
  auto p = common::remoting::provider::GetAuthProvider();
  if (!p) return "";
  auto u = p->GetUserInfo();
  return u ? u->UserId : "";
}

}  // namespace

bool IsSafeNodeURL(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return !HostOf(url).empty();
  if (url.rfind("http://", 0) == 0) {
    std::string h = HostOf(url);
    return h == "127.0.0.1" || h == "localhost" || h == "::1";
  }
  return false;
}

std::optional<RemoteRegionConfig> ParseRemoteRegionConfig(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  RemoteRegionConfig c;
  auto list = [&](const char* key, std::vector<std::string>& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const auto& v : *it) {
      if (!v.is_string()) return false;
      std::string u = v.get<std::string>();
      if (!IsSafeNodeURL(u)) {
        lg::Warnf("Dropping node url that is not https: {}", u);
        continue;
      }
      out.push_back(std::move(u));
    }
    return true;
  };
  if (!list("centerNodes", c.CenterNodes) || !list("inferNodes", c.InferNodes) || !list("nesNodes", c.NesNodes)) {
    return std::nullopt;
  }
  if (auto it = j.find("fallbackIpMap"); it != j.end() && it->is_object()) {
    for (auto f = it->begin(); f != it->end(); ++f) {
      if (!f->is_array()) return std::nullopt;
      std::vector<std::string> ips;
      for (const auto& ip : *f) {
        if (ip.is_string()) ips.push_back(ip.get<std::string>());
      }
      c.FallbackIps[f.key()] = std::move(ips);
    }
  }
  return c;
}

int64_t TrimmedMean(const std::vector<int64_t>& times) {
  if (times.empty()) return invalidLatency;
  if (times.size() < 3) {
    int64_t sum = 0;
    for (auto t : times) sum += t;
    return sum / static_cast<int64_t>(times.size());
  }
  std::vector<int64_t> rest = times;
  auto mn = std::min_element(rest.begin(), rest.end());
  rest.erase(mn);
  auto mx = std::max_element(times.begin(), times.end());
  if (*mx != *std::min_element(times.begin(), times.end())) {
    rest.erase(std::find(rest.begin(), rest.end(), *mx));
  }
  int64_t sum = 0;
  for (auto t : rest) sum += t;
  return sum / static_cast<int64_t>(rest.size());
}

int64_t testLatency(const std::string& node_url, base::Duration pause, const base::Context& ctx) {
  auto url = BuildAlgoForRequestUrl(node_url, api::UrlPathPing);
  if (!url) {
    lg::Warnf("Failed to create ping request for {}: {}", node_url, url.error().String());
    return invalidLatency;
  }
  HttpRequest req;
  req.method = "GET";
  req.url = *url;
  addBasicHeaders(req);
  auto client = GetDefaultClient();
  std::vector<int64_t> times;
  for (int i = 0; i < latencyTestCount && !ctx.Done(); ++i) {
    auto start = std::chrono::steady_clock::now();
    auto resp = client->Do(ctx, req);
    if (!resp) {
      lg::Warnf("Failed to ping endpoint {}: {}", node_url, resp.error().String());
      continue;
    }
    if (resp->status != 200) {
      lg::Warnf("Endpoint {} returned status code {}", node_url, resp->status);
      continue;
    }
    times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (i + 1 < latencyTestCount) base::SleepFor(ctx, pause);
  }
  if (times.empty()) return invalidLatency;
  int64_t result = TrimmedMean(times);
  if (times.size() < 3) {
    lg::Infof("Endpoint {} average latency over {} tests: {}ms (insufficient data for outlier removal)", node_url,
              times.size(), result);
  } else {
    lg::Infof("Endpoint {} average latency over {} tests (removed min: {}ms, max: {}ms): {}ms", node_url, times.size(),
              *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), result);
  }
  return result;
}

std::optional<RemoteRegionConfig> FetchRemoteEndpointConfig(const base::Context& ctx) {
  try {
    std::string infer_region;
    if (auto cache = config::PersistentCache()) {
      if (auto rc = cache->GetRegionConfig(); rc && rc->PreferredInferenceNode) infer_region = rc->PreferredInferenceNode->Region;
    }
    std::string path = fmt::format("{}?userId={}&inferRegion={}", api::UrlPathQueryRegionEndpointsV3,
                                   EscapeValue(CurrentUserId()), EscapeValue(infer_region));
    auto req = BuildBigModelSignRequest("GET", path);
    if (!req) {
      lg::Warnf("Failed to build request: {}", req.error().String());
      return std::nullopt;
    }
    auto resp = GetDefaultClient()->Do(ctx, *req);
    if (!resp) {
      lg::Warnf("Failed to send request: {}", resp.error().String());
      return std::nullopt;
    }
    if (resp->status != 200) {
      lg::Warnf("Failed to check endpiont response: {}, body: {}", StatusText(resp->status), resp->body);
      return std::nullopt;
    }
    auto decoded = DecodeMessage(resp->body);
    if (!decoded) {
      lg::Errorf("Failed to decode base64 body: {}", decoded.error().String());
      return std::nullopt;
    }
    lg::Infof("Successfully fetched endpoint config. {}", *decoded);
    auto cfg = ParseRemoteRegionConfig(*decoded);
    if (!cfg) {
      lg::Errorf("Failed to unmarshal check endpoint response. body: {}, err: {}", resp->body, "invalid node list JSON");
      return std::nullopt;
    }
    return cfg;
  } catch (const std::exception& e) {
    lg::Errorf("Failed to check endpoint: {}", e.what());
    return std::nullopt;
  }
}

void InstallRegionDnsHooks() {
  RegionDnsHooks hooks;
  hooks.FetchFallbackIps = []() -> std::optional<std::map<std::string, std::vector<std::string>>> {
    auto cfg = FetchRemoteEndpointConfig();
    if (!cfg) return std::nullopt;
    return cfg->FallbackIps;
  };
  hooks.OnRegionSelected = [](std::function<void(const std::string&)> cb) {
    GlobalRegionFailService().RegisterRegionSelectorCallback(std::move(cb));
  };
  SetRegionDnsHooks(std::move(hooks));
}

RemoteRegionConfig CheckLoadBundledConfig() {
  std::string env = "online";
  if (auto e = GetEndpointEnv(config::Remote().BigModelEndpoint)) {
    env = *e;
  } else {
    lg::Errorf("Failed to get endpoint env: {}", e.error().String());
  }
  const char* text = env == "test" ? kTestNodes : env == "daily" ? kDailyNodes : kOnlineNodes;
  return ParseRemoteRegionConfig(text).value_or(RemoteRegionConfig{});
}

// ---- the service ------------------------------------------------------------------------------------

RegionFailoverService::RegionFailoverService() { std::tie(monitor_ctx_, monitor_cancel_) = base::WithCancel(base::Background()); }

RegionFailoverService::~RegionFailoverService() {
  StopMonitor();
  {
    // The election runs on the pool and holds this service until it ends.
    std::unique_lock lock(monitor_mu_);
    monitor_done_.wait(lock, [&] { return running_ == 0; });
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

base::Context RegionFailoverService::monitorContext() {
  std::lock_guard lock(monitor_mu_);
  return monitor_ctx_;
}

void RegionFailoverService::StopMonitor() {
  std::lock_guard lock(monitor_mu_);
  monitor_cancel_();
}

void RegionFailoverService::Stop(base::Duration wait) {
  StopMonitor();
  std::unique_lock lock(monitor_mu_);
  // A request that cannot be cancelled (a name lookup, say) may outlast the wait: its thread stays owned
  // by the service and ends on its own.
  monitor_done_.wait_for(lock, wait, [&] { return running_ == 0; });
  if (running_ != 0) return;
  std::vector<std::thread> threads;
  threads.swap(threads_);
  lock.unlock();
  for (auto& t : threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

void RegionFailoverService::RegisterRegionSelectorCallback(RegionSelectorCallback cb) {
  std::unique_lock lock(mutex_);
  regionSelectorCallbacks_.push_back(std::move(cb));
}

void RegionFailoverService::dropForeignSavedNodes() {
  std::unique_lock lock(mutex_);
  auto cache = config::PersistentCache();
  if (!cache) return;
  auto rc = cache->GetRegionConfig();
  if (!rc) return;
  std::string def = config::Remote().BigModelEndpoint;
  auto foreign = [&](const std::optional<config::EndpointConfig>& node) {
    if (!node || node->Endpoint.empty()) return false;
    auto a = GetEndpointEnv(node->Endpoint);
    auto b = GetEndpointEnv(def);
    if (!a || !b) {
      lg::Warnf("check endpoint env error. endpoint: {}, err: {}", node->Endpoint, (!a ? a.error() : b.error()).String());
      return true;
    }
    return *a != *b;
  };
  bool drop_center = foreign(rc->PreferredCenterNode), drop_infer = foreign(rc->PreferredInferenceNode);
  if (!drop_center && !drop_infer) return;
  cache->UpdateRegionConfig([&](config::RegionConfig& r) {
    if (drop_center) r.PreferredCenterNode.reset();
    if (drop_infer) r.PreferredInferenceNode.reset();
  });
}

void RegionFailoverService::InitRegionFailoverService() {
  dropForeignSavedNodes();
  RemoteRegionConfig bundled = CheckLoadBundledConfig();
  {
    std::unique_lock lock(mutex_);
    if (!bundled.IsEmpty()) {
      regionHAConfig_ = bundled;
    } else {
      lg::Warn("No valid endpoints found in BundledRegionConfig");
    }
  }
  std::lock_guard lock(monitor_mu_);
  if (monitor_ctx_.Done()) std::tie(monitor_ctx_, monitor_cancel_) = base::WithCancel(base::Background());  // after Stop
  // Both count themselves out when they end, so that Stop can wait for them. The election is a pool
  // task; the monitor, which lives as long as the service, is a thread of its own.
  auto counted = [this](void (RegionFailoverService::*body)()) {
    ++running_;
    return [this, body] {
      (this->*body)();
      std::lock_guard done(monitor_mu_);
      --running_;
      monitor_done_.notify_all();
    };
  };
  base::Go(counted(&RegionFailoverService::electBestEndpointsOnStartup));
  threads_.emplace_back(counted(&RegionFailoverService::startHealthMonitoring));
  lg::Info("Region failover service initialized.");
}

void RegionFailoverService::electBestEndpointsOnStartup() {
  lg::Info("Starting endpoint election on startup...");
  const base::Context ctx = monitorContext();
  auto remote = FetchRemoteEndpointConfig(ctx);
  if (ctx.Done()) return;
  RemoteRegionConfig use;
  if (remote && !remote->IsEmpty()) {
    lg::Info("Using remote endpoint configuration for startup election");
    use = *remote;
  } else {
    auto ha = RegionHAConfig();
    if (ha && !ha->IsEmpty()) {
      lg::Info("Remote config unavailable, using bundled HA configuration for startup election");
      use = *ha;
    } else {
      lg::Warn("Both remote and bundled endpoint configurations are unavailable");
      return;
    }
  }
  updateEndpoints(use);
  checkAllEndpointsHealth(true);
  lg::Info("Endpoint election completed on startup");
}

void RegionFailoverService::updateEndpoints(const RemoteRegionConfig& cfg) {
  auto now = base::Now();
  auto make = [&](const std::vector<std::string>& urls) {
    StatusMap m;
    for (const auto& u : urls) {
      auto st = std::make_shared<EndpointStatus>();
      st->URL = u;
      st->Healthy = true;
      st->LastCheckTime = now;
      m[u] = st;
    }
    return m;
  };
  std::unique_lock lock(mutex_);
  centerEndpoints_ = make(cfg.CenterNodes);
  inferEndpoints_ = make(cfg.InferNodes);
  nesEndpoints_ = make(cfg.NesNodes);
}

void RegionFailoverService::checkEndpointHealth(const std::shared_ptr<EndpointStatus>& st) {
  auto start = base::Now();
  const base::Context ctx = monitorContext();
  int64_t latency = testLatency(st->URL, ping_pause_, ctx);
  if (ctx.Done()) return;  // stopped: the measurement is not a verdict
  std::unique_lock lock(mutex_);
  st->LastCheckTime = start;
  st->LastLatency = latency;
  if (latency < invalidLatency) {
    if (!st->Healthy) {
      st->Healthy = true;
      lg::Infof("Endpoint {} recovered.", st->URL);
    }
  } else {
    st->LastFailureTime = start;
    if (st->Healthy) {
      st->Healthy = false;
      lg::Warnf("Endpoint {} marked as unhealthy.", st->URL);
    }
  }
}

void RegionFailoverService::checkAllEndpointsHealth(bool startup) {
  std::vector<std::shared_ptr<EndpointStatus>> all;
  {
    std::shared_lock lock(mutex_);
    for (const StatusMap* m : {&centerEndpoints_, &inferEndpoints_, &nesEndpoints_}) {
      for (const auto& [_, st] : *m) all.push_back(st);
    }
  }
  std::vector<std::thread> ts;
  ts.reserve(all.size());
  for (const auto& st : all) ts.emplace_back([this, st] { checkEndpointHealth(st); });
  for (auto& t : ts) t.join();
  selectAndSaveBest(startup);
  logHealthStatus();
}

std::string RegionFailoverService::selectBestEndpoint(const StatusMap& m, const std::string& current) const {
  if (m.size() == 1) return m.begin()->second->URL;
  std::vector<const EndpointStatus*> healthy;
  for (const auto& [_, st] : m) {
    if (st->Healthy) healthy.push_back(st.get());
  }
  if (healthy.empty()) return current;
  if (healthy.size() == 1) return healthy[0]->URL;
  const EndpointStatus* best = nullptr;
  for (const auto* st : healthy) {
    if (st->LastLatency < 1 || st->LastLatency >= invalidLatency) continue;
    if (best == nullptr || st->LastLatency < best->LastLatency) best = st;
  }
  return best ? best->URL : current;
}

void RegionFailoverService::selectAndSaveBest(bool startup) {
  std::unique_lock lock(mutex_);
  auto pick = [&](const StatusMap& m, std::string& best) {
    std::string cand = selectBestEndpoint(m, best);
    if (!cand.empty() && cand != best) {
      best = cand;
      isBestRegionEndpointChanged_ = true;
    }
  };
  pick(centerEndpoints_, bestCenterEndpoint_);
  pick(inferEndpoints_, bestInferEndpoint_);
  pick(nesEndpoints_, bestNesEndpoint_);
  if (!isBestRegionEndpointChanged_) {
    lg::Debug("No region endpoint change detected.");
    return;
  }
  lg::Debugf("Region endpoint change detected, best infer endpoint: {}, best center endpoint: {}", bestInferEndpoint_,
             bestCenterEndpoint_);
  isBestRegionEndpointChanged_ = false;
  auto cache = config::PersistentCache();
  if (!cache) return;
  cache->EnsureRegionConfigInitialized();
  auto latency = [](const StatusMap& m, const std::string& url) -> int64_t {
    auto it = m.find(url);
    return it == m.end() ? 0 : it->second->LastLatency;
  };
  auto node = [&](const StatusMap& m, const std::string& url) {
    return config::EndpointConfig{util::ParseRegionFromEndpoint(url), url, latency(m, url)};
  };
  bool saved = false;
  auto differs = [](const std::optional<config::EndpointConfig>& s, const std::string& url) {
    return !url.empty() && (!s || s->Endpoint.empty() || s->Endpoint != url);
  };
  auto rc = cache->GetRegionConfig();
  if (differs(rc ? rc->PreferredNesNode : std::nullopt, bestNesEndpoint_)) {
    auto n = node(nesEndpoints_, bestNesEndpoint_);
    cache->UpdateRegionConfig([&](config::RegionConfig& r) { r.PreferredNesNode = n; });
    saved = true;
  }
  if (differs(rc ? rc->PreferredInferenceNode : std::nullopt, bestInferEndpoint_)) {
    auto n = node(inferEndpoints_, bestInferEndpoint_);
    cache->UpdateRegionConfig([&](config::RegionConfig& r) { r.PreferredInferenceNode = n; });
    saved = true;
  }
  if (saved || startup) {
    lg::Debugf("Find {} region update callback registered.", regionSelectorCallbacks_.size());
    std::string region = util::ParseRegionFromEndpoint(bestInferEndpoint_);
    for (const auto& cb : regionSelectorCallbacks_) cb(region);
  }
  if (differs(rc ? rc->PreferredCenterNode : std::nullopt, bestCenterEndpoint_)) {
    auto n = node(centerEndpoints_, bestCenterEndpoint_);
    cache->UpdateRegionConfig([&](config::RegionConfig& r) { r.PreferredCenterNode = n; });
    saved = true;
  }
  if (saved) {
    if (auto st = cache->Save(); !st) {
      lg::Errorf("save region config fail. err: {}", st.error().String());
    } else {
      lg::Debug("save region config success");
    }
  }
}

void RegionFailoverService::logHealthStatus() {
  std::shared_lock lock(mutex_);
  std::vector<std::string> ch, cu, ih, iu;
  auto split = [](const StatusMap& m, std::vector<std::string>& h, std::vector<std::string>& u) {
    for (const auto& [url, st] : m) {
      (st->Healthy ? h : u).push_back(fmt::format("{}(latency:{}ms)", url, st->LastLatency));
    }
  };
  split(centerEndpoints_, ch, cu);
  split(inferEndpoints_, ih, iu);
  lg::Infof("Health check results - {} healthy, {} unhealthy endpoints", ch.size() + ih.size(), cu.size() + iu.size());
  if (!ch.empty()) lg::Infof("Center nodes healthy ({}): {}", ch.size(), GoList(ch));
  if (!cu.empty()) lg::Warnf("Center nodes unhealthy ({}): {}", cu.size(), GoList(cu));
  if (!ih.empty()) lg::Infof("Inference nodes healthy ({}): {}", ih.size(), GoList(ih));
  if (!iu.empty()) lg::Warnf("Inference nodes unhealthy ({}): {}", iu.size(), GoList(iu));
  if (auto it = centerEndpoints_.find(bestCenterEndpoint_); !bestCenterEndpoint_.empty() && it != centerEndpoints_.end()) {
    lg::Infof("Current best center endpoint: {} (latency:{}ms)", bestCenterEndpoint_, it->second->LastLatency);
  }
  if (auto it = inferEndpoints_.find(bestInferEndpoint_); !bestInferEndpoint_.empty() && it != inferEndpoints_.end()) {
    lg::Infof("Current best inference endpoint: {} (latency:{}ms)", bestInferEndpoint_, it->second->LastLatency);
  }
}

bool RegionFailoverService::shouldReelectEndpoints() {
  auto remote = FetchRemoteEndpointConfig(monitorContext());
  if (!remote || remote->IsEmpty()) {
    lg::Debug("Remote endpoint config unavailable, no re-election needed");
    return false;
  }
  auto cache = config::PersistentCache();
  auto rc = cache ? cache->GetRegionConfig() : nullptr;
  if (!rc) return false;
  auto listed = [](const std::vector<std::string>& v, const std::string& u) {
    return std::find(v.begin(), v.end(), u) != v.end();
  };
  if (rc->PreferredCenterNode && !rc->PreferredCenterNode->Endpoint.empty() &&
      !listed(remote->CenterNodes, rc->PreferredCenterNode->Endpoint)) {
    lg::Warnf("Current center endpoint {} not found in remote config list", rc->PreferredCenterNode->Endpoint);
    return true;
  }
  if (rc->PreferredInferenceNode && !rc->PreferredInferenceNode->Endpoint.empty() &&
      !listed(remote->InferNodes, rc->PreferredInferenceNode->Endpoint)) {
    lg::Warnf("Current inference endpoint {} not found in remote config list", rc->PreferredInferenceNode->Endpoint);
    return true;
  }
  return false;
}

void RegionFailoverService::reelectBestEndpoints() {
  auto remote = FetchRemoteEndpointConfig(monitorContext());
  if (!remote || remote->IsEmpty()) {
    lg::Warn("Remote endpoint config unavailable for re-election");
    return;
  }
  lg::Info("Re-electing endpoints using remote configuration");
  updateEndpoints(*remote);
  checkAllEndpointsHealth(false);
  lg::Info("Re-election completed");
}

void RegionFailoverService::monitorTick() {
  if (shouldReelectEndpoints()) {
    lg::Info("Current best endpoints not in remote config list, starting re-election...");
    reelectBestEndpoints();
  }
}

void RegionFailoverService::startHealthMonitoring() {
  lg::Infof("Health check started with interval: {}", common::remoting::client::DurationString(healthCheckConfig.CheckInterval));
  const base::Context ctx = monitorContext();
  while (base::SleepFor(ctx, healthCheckConfig.CheckInterval)) monitorTick();
}

std::string RegionFailoverService::BestEndpoint(EndpointType t) const {
  std::shared_lock lock(mutex_);
  return t == EndpointTypeCenter ? bestCenterEndpoint_ : t == EndpointTypeInfer ? bestInferEndpoint_ : bestNesEndpoint_;
}

std::optional<EndpointStatus> RegionFailoverService::Status(EndpointType t, const std::string& url) const {
  std::shared_lock lock(mutex_);
  const StatusMap& m = t == EndpointTypeCenter ? centerEndpoints_ : t == EndpointTypeInfer ? inferEndpoints_ : nesEndpoints_;
  auto it = m.find(url);
  if (it == m.end()) return std::nullopt;
  return *it->second;
}

size_t RegionFailoverService::NodeCount(EndpointType t) const {
  std::shared_lock lock(mutex_);
  return (t == EndpointTypeCenter ? centerEndpoints_ : t == EndpointTypeInfer ? inferEndpoints_ : nesEndpoints_).size();
}

std::optional<RemoteRegionConfig> RegionFailoverService::RegionHAConfig() const {
  std::shared_lock lock(mutex_);
  return regionHAConfig_;
}

RegionFailoverService& GlobalRegionFailService() {
  static RegionFailoverService* s = new RegionFailoverService();
  return *s;
}

}  // namespace kemor::remoting::regionha
