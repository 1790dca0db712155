#include <nlohmann/json.hpp>

#include <atomic>
#include <shared_mutex>
#include <thread>

#include "auth/events.h"
#include "auth/login_server.h"
#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "common/util/machine_ip.h"
#include "components/datapolicy/datapolicy.h"
#include "config/env_config.h"
#include "config/local_config.h"
#include "config/settings_ops.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "remoting/status_text.h"
#include "util/flags.h"

namespace kemor::auth {
namespace lgr = common::logging;

namespace {

std::shared_mutex g_authStatusMutex;
std::optional<AuthStatusResult> g_lastAuthStatusResult;
std::atomic<bool> g_policyMonitorRunning{false};

std::mutex g_serverMetaMu;
std::shared_ptr<const definition::ServerMetaInfo> g_regionServerMeta;

bool isAuthStatusResultEqual(const std::optional<AuthStatusResult>& a, const std::optional<AuthStatusResult>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return getReportEventData(*a) == getReportEventData(*b);
}

base::Result<std::string> fetchRemoteServerMeta() {
  auto req = remoting::BuildBigModelSignRequest("GET", "/api/v1/server/version");
  if (!req) {
    lgr::Errorf("Failed to build server meta query request: {}", req.error().String());
    return base::Fail(req.error());
  }
  auto resp = remoting::GetDefaultClient()->Do(base::Background(), *req);
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) {
    lgr::Errorf("Failed to get server meta response: {}", remoting::StatusText(resp->status));
    return base::Fail("resp is not ok error");
  }
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Fail("failed to decode server meta");
  auto it = j.find("cloudType");
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void UpdateServerMeta() {
  auto meta = std::make_shared<definition::ServerMetaInfo>();
  if (auto cloud = fetchRemoteServerMeta(); !cloud) {
    lgr::Errorf("Failed to update server meta: {}", cloud.error().String());
    meta->CloudType = "cloud";
  } else {
    meta->CloudType = *cloud;
  }
  std::lock_guard lock(g_serverMetaMu);
  g_regionServerMeta = std::move(meta);
}

std::optional<definition::ServerMetaInfo> GetServerMeta() {
  std::shared_ptr<const definition::ServerMetaInfo> meta;
  {
    std::lock_guard lock(g_serverMetaMu);
    meta = g_regionServerMeta;
  }
  if (!meta) {
    base::Go([] { UpdateServerMeta(); });
    return std::nullopt;
  }
  return *meta;
}

void ClearServerMeta() {
  std::lock_guard lock(g_serverMetaMu);
  g_regionServerMeta.reset();
}

bool UpdateEndpoint(const base::Context& ctx, const std::string& endpoint) {
  if (!config::UpdateEndpointConfig(definition::ConfigEndpointParam{endpoint}).Success) {
    lgr::FromContext(ctx).Error("Failed to update endpoint config.");
    return false;
  }
  config::ConfigureRemoteConfig();
  RaiseEndpointChange(ctx, endpoint);
  return true;
}

void performUserLogAction(bool login) {
  auto user = GetCachedUserInfo();
  if (!user) return;
  nlohmann::ordered_json action = nlohmann::ordered_json::object();
  if (!user->Uid.empty()) action["userId"] = user->Uid;
  if (!user->OrgId.empty()) action["orgId"] = user->OrgId;
  if (std::string ip = common::util::GetMachineIp(); !ip.empty()) action["clientIp"] = ip;
  std::string encode = config::Remote().MessageEncode.empty() ? "1" : config::Remote().MessageEncode;
  remoting::HttpPayload body{action.dump(), encode, ""};
  auto req = remoting::BuildBigModelSignRequest("POST", login ? "/api/v3/user/login" : "/api/v3/user/logout",
                                                remoting::RequestBody::Of(body));
  if (!req) {
    lgr::Errorf("Failed to build request: {}", req.error().String());
    return;
  }
  lgr::Infof("user log action requested. userId={}", user->Uid);
  auto resp = remoting::GetDefaultClient()->Do(base::Background(), *req);
  if (!resp) {
    lgr::Errorf("Failed to send user log action request: {}", resp.error().String());
    return;
  }
  if (resp->status != 200) lgr::Errorf("Failed to get user log action response: {}", remoting::StatusText(resp->status));
  lgr::Debugf("upload login/logout event response body. {}", RedactTokens(resp->body));
}

std::map<std::string, std::string> getReportEventData(const AuthStatusResult& s) {
  return {
      {"status", std::to_string(s.Status)},
      {"user_id", s.Id},
      {"user_type", s.UserType},
      {"org_id", s.OrgId},
      {"org_name", s.OrgName},
      {"yx_uid", s.YxUid},
      {"is_sub_account", s.IsSubAccount ? "true" : "false"},
      {"cloud_type", s.CloudType},
      {"ide_is_data_policy_modifiable", s.IsPrivacyPolicyModifiable ? "true" : "false"},
      {"ide_is_data_policy_agreed", s.PrivacyPolicyAgreed ? "true" : "false"},
      {"data_policy_status_str", config::LocalDataPolicy().GetSignStatus()},
  };
}

void ReportDataPolicyStatusOnChanged(const AuthStatusResult& status) {
  std::optional<AuthStatusResult> copy = status;
  {
    std::shared_lock lock(g_authStatusMutex);
    if (isAuthStatusResultEqual(copy, g_lastAuthStatusResult)) return;
  }
  std::unique_lock lock(g_authStatusMutex);
  if (isAuthStatusResultEqual(copy, g_lastAuthStatusResult)) return;
  g_lastAuthStatusResult = copy;
  core::telemetry::Report("data-policy-status", "", getReportEventData(status));
}

void InitDataPolicySignStatus() {
  auto user = GetCachedUserInfo();
  if (!user || user->Uid.empty() || config::OnPremiseMode()) return;
  auto check = [](bool periodic) {
    auto r = components::datapolicy::GetDataPolicySignStatus(base::Background());
    if (!r) {
      lgr::Errorf("get remote data policy sign status fail. error: {}", r.error().String());
    } else if (!r->success) {
      lgr::Errorf("sign remote data policy status fail. response: {}", r->message);
    } else if (periodic) {
      lgr::Infof("update user data policy to {} successfully, effective immediately locally", r->result.status);
    }
  };
  core::stable::GoSafe(
      base::Background(),
      [check] {
        bool expected = false;
        if (!g_policyMonitorRunning.compare_exchange_strong(expected, true)) {
          lgr::Info("data policy sign status monitor already running");
          return;
        }
        struct ResetOnCrash {
          ~ResetOnCrash() {
            if (std::uncaught_exceptions() > 0) g_policyMonitorRunning.store(false);
          }
        } reset;
        for (;;) {
          int64_t minutes = util::Flags().GetIntConfigValue("data.policy.poll.interval", util::kFlagScopeClient, 15);
          if (minutes <= 0) minutes = 15;
          (void)base::SleepFor(base::Background(), std::chrono::minutes(minutes));
          check(true);
        }
      },
      core::stable::SceneAuthLogin);
  check(false);
}

}  // namespace kemor::auth
