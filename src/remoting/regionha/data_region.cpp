#include "remoting/regionha/data_region.h"

#include <nlohmann/json.hpp>

#include "common/logging/logging.h"
#include "common/remoting/provider/provider.h"
#include "config/client_cache.h"
#include "remoting/api/api_path.h"
#include "remoting/clients.h"
#include "remoting/regionha/failover.h"
#include "remoting/request.h"
#include "remoting/status_text.h"

namespace kemor::remoting::regionha {
namespace lg = common::logging;

base::Result<std::optional<UserDataRegion>> getUserDataNodeEndpointV2() {
  try {
    auto p = common::remoting::provider::GetAuthProvider();
    if (!p) return base::Failf("auth provider not initialized");
    auto u = p->GetUserInfo();
    if (!u || u->UserId.empty()) return base::Failf("user not logged in");
    std::string path = fmt::format("{}?userId={}", api::UrlPathUserDataNodeEndpointV2, EscapeValue(u->UserId));
    auto req = BuildBigModelAuthRequest("GET", path);
    if (!req) return base::Fail(req.error().Wrap("failed to build get request"));
    auto resp = GetDefaultClient()->Do(base::Background(), *req);
    if (!resp) return base::Fail(resp.error().Wrap("failed to send get request"));
    if (resp->status != 200) {
      return base::Failf("get request failed with status: {}, body: {}", StatusText(resp->status), resp->body);
    }
    lg::Infof("Successfully fetched user data node endpoint config. {}", resp->body);
    auto j = nlohmann::json::parse(resp->body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      return base::Failf("failed to unmarshal response body: {}, error: {}", resp->body, "invalid JSON");
    }
    UserDataRegion r;
    auto str = [&](const char* k, std::string& out) {
      if (auto it = j.find(k); it != j.end() && it->is_string()) out = it->get<std::string>();
    };
    str("userId", r.UserId);
    str("repo", r.Repo);
    str("ra", r.Ra);
    if (!r.Repo.empty() && !IsSafeNodeURL(r.Repo)) {
      return base::Failf("failed to unmarshal response body: {}, error: {}", resp->body, "data node url is not https");
    }
    return std::optional<UserDataRegion>(r);
  } catch (const std::exception& e) {
    lg::Errorf("Panic in getUserDataNodeEndpoint: {}", e.what());
    return std::optional<UserDataRegion>();
  }
}

base::Result<std::optional<UserDataRegion>> fetchUserDataRegionConfigV2() {
  std::optional<base::Error> last;
  for (int attempt = 1; attempt <= maxRetryAttempts; ++attempt) {
    auto r = getUserDataNodeEndpointV2();
    if (r) return r;
    last = r.error();
    lg::Debugf("Failed to fetch user data node config (attempt {}/{}): {}", attempt, maxRetryAttempts, r.error().String());
    if (attempt < maxRetryAttempts) base::SleepFor(base::Background(), sleepBetweenRequests);
  }
  return base::Fail(last->Wrap(fmt::format("failed to fetch user data node config after {} attempts", maxRetryAttempts)));
}

void CheckUpdateUserDataRegion() {
  auto p = common::remoting::provider::GetAuthProvider();
  auto u = p ? p->GetUserInfo() : std::nullopt;
  if (!u || u->UserId.empty()) {
    lg::Debug("User not logged in, skipping data node config update");
    return;
  }
  auto r = fetchUserDataRegionConfigV2();
  if (!r) {
    lg::Errorf("Failed to get remote user data node config: {}", r.error().String());
    return;
  }
  if (!r->has_value()) {
    lg::Error("Failed to get remote user data node config");
    return;
  }
  auto cache = config::PersistentCache();
  if (!cache) return;
  cache->EnsureRegionConfigInitialized();
  std::map<std::string, std::optional<config::EndpointConfig>> m;
  m[config::DataNodeCodebase] = config::EndpointConfig{(*r)->Repo, (*r)->Repo, 0};
  cache->SetPreferredDataNodeMap(std::move(m));
  if (auto st = cache->Save(); !st) {
    lg::Errorf("Update global region config fail. error: {}", st.error().String());
  } else {
    lg::Debug("Update global region config success");
  }
}

}  // namespace kemor::remoting::regionha
