#include "bootstrap/modules/service_modules.h"

#include "auth/events.h"
#include "auth/user_info.h"
#include "base/chan.h"
#include "base/task_pool.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/metrics.h"
#include "core/telemetry/reporter.h"
#include "remoting/clients.h"
#include "remoting/regionha/data_region.h"
#include "remoting/regionha/failover.h"
#include "remoting/request.h"
#include "service/tarvel/tarvel.h"
#include "storage/blevesearch/camel_case_ext.h"
#include "storage/database/database.h"
#include "dizuvedu/storage/storage_service.h"
#include "knowledge/entities.h"
#include "storage/factory/factory.h"
#include "util/folders.h"

namespace kemor::bootstrap::modules {
namespace {

constexpr std::string_view kSceneAuthLogin = "auth_login";

service::tarvel::Providers TarvelProviders() {
  service::tarvel::Providers p;
  p.User = []() -> std::optional<std::pair<std::string, std::string>> {
    auto user = auth::GetCachedUserInfo();
    if (!user || user->Uid.empty()) return std::nullopt;
    return std::make_pair(user->Uid, user->OrgId);
  };
  p.IsPersonalAccount = [] {
    auto user = auth::GetCachedUserInfo();
    return !user || user->OrgId.empty();
  };
  p.Request = [](const std::string& method, const std::string& path, const std::string& body) -> base::Result<std::string> {
    auto req = remoting::BuildBigModelAuthRequest(method, path, remoting::RequestBody::Bytes(body));
    if (!req) return base::Fail(req.error());
    auto resp = remoting::GetDefaultClient()->Do(base::Background(), *req);
    if (!resp) return base::Fail(resp.error());
    if (resp->status != 200) return base::Failf("request {} failed with status {}", path, resp->status);
    return resp->body;
  };
  p.Go = [](std::function<void()> task, std::string_view scene) { core::stable::GoSafe(base::Background(), std::move(task), scene); };
  p.Report = [](const std::string& eventType, const std::string& requestId, std::map<std::string, std::string> data) {
    core::telemetry::Report(eventType, requestId, std::move(data));
  };
  p.WorkspaceClients = [](const std::string&) { return std::vector<std::string>{}; };
  return p;
}

// Starts the codebase-status service in the background; the login flow does the same after a login.
void StartTarvelService() {
  core::stable::GoSafe(
      base::Background(),
      [] {
        auto svc = service::tarvel::Instance();
        if (!svc) return;
        if (auto st = svc->Start(base::Background()); !st) {
          common::logging::Errorf("[Tarvel] Failed to initialize after login: {}", st.error().String());
        }
      },
      kSceneAuthLogin);
}

}  // namespace

core::telemetry::LogReporter::Options TelemetryReporterOptions() {
  core::telemetry::LogReporter::Options o;
  o.client = remoting::GetDefaultClient();
  o.build = [](const std::string& method, const std::string& path, const std::string& body) {
    return remoting::BuildBigModelSignRequest(method, path, remoting::RequestBody::Bytes(body));
  };
  return o;
}

base::Status StartRegionModule(const base::Context&) {
  remoting::regionha::GlobalRegionFailService().InitRegionFailoverService();
  return base::Ok();
}

base::Status StopRegionModule(const base::Context&) {
  remoting::regionha::GlobalRegionFailService().Stop();
  return base::Ok();
}

base::Status StartVexumModule(const base::Context&) {
  core::telemetry::InitReporter(TelemetryReporterOptions());
  core::telemetry::InitCompletion(base::Background());
  return base::Ok();
}

constexpr std::chrono::seconds kTelemetryStopWait{3};

base::Status StopVexumModule(const base::Context&) {
  auto reporter = core::telemetry::GetReporter();
  if (!reporter) return base::Ok();
  // What is queued goes out before the engine ends, but an unreachable service does not hold the exit
  // up for the client's whole time-out.
  base::Chan<bool> posted(1);
  base::Go([reporter, posted]() mutable {
    reporter->summitAsyncReport();
    posted.TrySend(true);
  });
  if (!posted.RecvFor(kTelemetryStopWait)) {
    common::logging::Warnf("telemetry flush at stop did not finish within {}s", kTelemetryStopWait.count());
  }
  return base::Ok();
}

base::Status StartDatabaseModule(const base::Context& ctx) {
  if (auto st = storage::database::InitDatabase(); !st) {
    common::logging::FromContext(ctx).Errorf("Init database failed: {}", st.error().String());
    return st;
  }
  chat::service::InitSessionService();
  chat::service::InitWorkingSpaceService();
  return base::Ok();
}

base::Status StartDizuveduModule(const base::Context& ctx) {
  auto store = dizuvedu::storage::NewStorageWikiService(storage::database::DataSource());
  if (!store) return base::Fail(store.error().Wrap("failed to create wiki storage service"));
  dizuvedu::storage::SetGlobalStorageService(*store);
  // a completed login clears the wikis' stored server errors of the user before
  auth::SetLoginCompleteListener([] { dizuvedu::storage::ResetUserInfo(); });
  if (auto st = knowledge::InitializeKnowledgeExtension(ctx, (*store)->GetDB()); !st) {
    common::logging::FromContext(ctx).Errorf("failed to initialize knowledge extension: {}", st.error());
  }
  return base::Ok();
}

base::Status StopDatabaseModule(const base::Context& ctx) {
  storage::database::Close();
  common::logging::FromContext(ctx).Info("Database closed");
  return base::Ok();
}

base::Status StartKvstoreModule(const base::Context&) {
  storage::blevesearch::RegisterCamelCaseExt();
  return storage::factory::StartKvStore(util::GetZarnHomePath());
}

base::Status StopKvstoreModule(const base::Context& ctx) {
  if (!storage::factory::KvStoreInst()) return base::Ok();
  storage::factory::StopKvStore();
  common::logging::FromContext(ctx).Info("KV store closed");
  return base::Ok();
}

base::Status StartUserModule(const base::Context& ctx, bool remoteAgentMode) {
  auto log = common::logging::FromContext(ctx);
  if (remoteAgentMode) {
    if (auto st = auth::LoadAndSaveUserInfoForRemoteAgent(kRemoteAgentUserInfoPath); !st) {
      return base::Failf("failed to load user info in Remote Agent Mode: {}", st.error().String());
    }
  }
  service::tarvel::Init(TarvelProviders());
  auto user = auth::GetCachedUserInfo();
  if (user && !user->Uid.empty()) {
    log.Debugf("Cached user info: userName:{}, userId: {}, orgnizationId: {}", user->Name, user->Uid, user->OrgId);
    base::Go([] {
      try {
        remoting::regionha::CheckUpdateUserDataRegion();
      } catch (const std::exception& e) {
        common::logging::Errorf("user data region update failed: {}", e.what());
      }
    });
    StartTarvelService();
  } else {
    log.Info("No cached user info, please login.");
  }
  return base::Ok();
}

}  // namespace kemor::bootstrap::modules
