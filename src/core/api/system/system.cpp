#include "core/api/system/system.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "auth/login_server.h"
#include "auth/user_info.h"
#include "common/logging/batch_writer.h"
#include "config/env_config.h"
#include "definition/service_records.h"
#include "core/api/system/standin_deps.h"
#include "core/otl/otl.h"
#include "service/back_flow/completion_nes.h"
#include "service/eval/eval.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/trace/trace.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "remoting/status_text.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "tree/merkle_tree.h"
#include "tree/mtree/mtree.h"
#include "util/uuid.h"
#include "util/folders.h"
#include "util/record_io.h"
#include "util/uri/uri.h"

namespace kemor::core::api::system {

namespace fs = std::filesystem;
namespace log = common::logging;
namespace db = storage::database;
using definition::FindKey;

namespace {

// Method parameters: anything but an object is refused with the decoder's text.
template <class T>
void ReadParams(const Json& j, T& v) {
  if (!j.is_object()) throw std::invalid_argument("cannot unmarshal " + std::string(j.type_name()) + " into an object");
  util::record::Read(j, v);
}

}  // namespace

// ---- JSON ----

void to_json(Json& j, const FeedbackDislikeParam& v) { util::record::Write(j, v); }
void from_json(const Json& j, FeedbackDislikeParam& v) { ReadParams(j, v); }
KEMOR_RECORD_JSON(PingResult)
void to_json(Json& j, const LogFeedbackParams& v) { util::record::Write(j, v); }
void from_json(const Json& j, LogFeedbackParams& v) { ReadParams(j, v); }
KEMOR_RECORD_JSON(FeedbackIdBody)
KEMOR_RECORD_JSON(LogFeedbackResult)
KEMOR_RECORD_JSON(DiagnosisItem)
KEMOR_RECORD_JSON(StartNetworkDiagnosisResponse)

void to_json(Json& j, const GeneralStatisticsParams& v) { util::record::Write(j, v); }
void from_json(const Json& j, GeneralStatisticsParams& v) {
  ReadParams(j, v);
  if (const Json* p = FindKey(j, "eventData"); p && p->is_object()) {
    std::map<std::string, std::string> m;
    for (auto& [k, val] : p->items()) m[k] = val.is_string() ? val.get<std::string>() : val.dump();
    v.eventData = std::move(m);
  }
}

// ---- handlers ----

base::Result<rpc::InitializeResult> InitializeHandler(rpc::HandlerContext& hc, rpc::InitializeParams& p) {
  Json shown;
  to_json(shown, p);
  log::Infof("initialize client, params={}", rpc::MaskSecrets(shown.dump()));
  if (!hc.Workspaces) {
    log::Error("WorkspaceManager is nil in InitializeHandler");
    return base::Fail("WorkspaceManager not available");
  }
  auto r = hc.Workspaces->Initialize(hc.Client, p);
  if (!r) {
    log::Warnf("Failed to initialize {}: {}", p.ide.idePlatform, r.error());
    return r;
  }
  auto bg = transport::CopyContext(hc.Ctx());
  core::stable::GoSafe(bg, [] { ::kemor::auth::InitDataPolicySignStatus(); }, core::stable::SceneSystem);
  if (!p.workspaceFolders.empty()) {
    const std::string uri = p.workspaceFolders.front().uri;
    // a tree that a later close stopped runs its rebuilds again; a folder without a built tree is left alone
    core::stable::GoSafe(bg, [uri] {
      auto t = ::kemor::tree::NewWorkspaceMerkleTree(::kemor::util::uri::URIToPath(uri));
      auto live = t ? t->LiveTree() : nullptr;
      if (t && !t->IsTmpTree() && live && live->Root) t->Open();
    }, core::stable::SceneSystem);
  }
  return r;
}

void completeChatContext(FeedbackDislikeParam& p) {
  auto sessions = db::ChatSessionTemplate();
  auto records = db::ChatRecordTemplate();
  if (!sessions || !records) {
    log::Error("complete feedback context error. err: database is not open");
    return;
  }
  auto session = sessions->GetChatSession(p.sessionId);
  if (!session) {
    log::Errorf("complete feedback context error. err: {}", session.error());
    return;
  }
  if (session->sessionId.empty()) return;
  auto list = records->innerGetSessionChats(db::ChatRecordOrmTemplate::kSessionChatsQuery, session->sessionId,
                                            db::PageInfoAll);
  if (!list) {
    log::Errorf("complete feedback context error. err: {}", list.error());
    return;
  }
  definition::Json arr = definition::Json::array();
  for (const auto& r : *list) {
    arr.push_back(r);
    if (r.requestId == p.requestId) break;
  }
  p.context = arr.dump();
}

base::Result<FeedbackDislikeSubmitResult> FeedbackHandler(rpc::HandlerContext&, FeedbackDislikeParam& p) {
  Json shown;
  to_json(shown, p);
  log::Debugf(">> feedback/submit params is {}", shown.dump());
  auto user = ::kemor::auth::GetCachedUserInfo();
  if (!user || user->Uid.empty()) return FeedbackDislikeSubmitResult{false};
  p.userId = user->Uid;
  p.organizationId = user->OrgId;
  if (p.shareContext) completeChatContext(p);

  Json params;
  to_json(params, p);
  remoting::HttpPayload payload;
  payload.payload = params.dump();
  payload.encodeVersion = ::kemor::config::Remote().MessageEncode.empty() ? "1" : ::kemor::config::Remote().MessageEncode;
  auto req = remoting::BuildBigModelAuthRequest("POST", "/api/v2/feedback/dislike", remoting::RequestBody::Of(payload));
  if (!req) {
    log::Errorf("build big model auth request error: {}", req.error().String());
    return FeedbackDislikeSubmitResult{false};
  }
  auto resp = remoting::GetDefaultClient()->Do(base::Background(), *req);
  if (!resp) {
    log::Warn("Failed to send request: " + resp.error().String());
    return FeedbackDislikeSubmitResult{false};
  }
  if (resp->status != 200) {
    log::Warn("Failed to get response: " + remoting::StatusText(resp->status));
    return FeedbackDislikeSubmitResult{false};
  }
  log::Debug("submit feedback, response: " + resp->body);
  definition::FeedbackDislikeSubmitResult answer;
  try {
    nlohmann::ordered_json::parse(resp->body).get_to(answer);
  } catch (const std::exception& e) {
    log::Warnf("Failed to feedback submit response. resp={}, error={}", resp->body, e.what());
    return FeedbackDislikeSubmitResult{false};
  }
  return FeedbackDislikeSubmitResult{answer.Success};
}

base::Result<rpc::EmptyResponse> GeneralStatisticsHandler(rpc::HandlerContext& hc, GeneralStatisticsParams& p) {
  {
    definition::GeneralStatisticsParams ev;
    ev.EventType = p.eventType;
    ev.RequestId = p.requestId;
    ev.IdeType = p.ideType;
    ev.IdeVersion = p.ideVersion;
    ev.PluginPublisher = p.pluginPublisher;
    ev.PluginName = p.pluginName;
    ev.EventData = p.eventData.value_or(std::map<std::string, std::string>{});
    service::eval::ProcessGeneralStatisticsParams(hc.Ctx(), &ev);
    if (auto [workspace, ok] = hc.Workspace.GetWorkspaceFolder(); ok) {
      service::back_flow::GlobalBackFlowNesManager().ProcessGeneralStatisticsParams(hc.Ctx(), workspace, &ev);
    }
  }
  auto data = p.eventData.value_or(std::map<std::string, std::string>{});
  data["ide_type"] = p.ideType;
  data["ide_version"] = p.ideVersion;
  std::string series;
  if (hc.IdeConfig) {
    if (!hc.IdeConfig->ideSeries.empty()) {
      series = hc.IdeConfig->ideSeries;
      data["ide_series"] = series;
    }
    if (!hc.IdeConfig->pluginVersion.empty()) data["plugin_version"] = hc.IdeConfig->pluginVersion;
  }
  bool trigger = p.eventType == "code-inline-completion-trigger";
  if (!trigger && p.eventType == "chat-free-input") {
    if (auto it = data.find("features"); it != data.end()) {
      try {
        for (const auto& f : Json::parse(it->second)) {
          const Json* id = FindKey(f, "id");
          if (id && id->is_string() && (*id == "TEAM_DOCS" || *id == "WORKSPACE")) trigger = true;
        }
      } catch (...) {
      }
    }
  }
  if (trigger) {
    core::telemetry::GetReportTriggerMap().Store(p.requestId,
                                                 core::telemetry::ReportTriggerInfo{p.ideType, p.ideVersion, series, base::Now()});
  }
  core::telemetry::Report(p.eventType, p.requestId, std::move(data));
  return rpc::EmptyResponse{};
}

base::Result<CollectedLog> ReadDiagnosisLog(const std::string& path, const std::vector<std::string>& roots, size_t cap) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return base::Failf("not a log file: {}", path);
  const std::string name = real.filename().string();
  if (name.find(".log") == std::string::npos) return base::Failf("not a log file: {}", path);
  bool under = false;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    const fs::path r = fs::canonical(root, ec);
    if (ec) continue;
    auto rel = real.lexically_relative(r);
    if (!rel.empty() && *rel.begin() != "..") under = true;
  }
  if (!under) return base::Failf("not under a log folder: {}", path);
  std::ifstream in(real, std::ios::binary);
  if (!in) return base::Failf("cannot read {}", path);
  const auto size = static_cast<size_t>(fs::file_size(real, ec));
  if (size > cap) in.seekg(static_cast<std::streamoff>(size - cap));
  std::string content((std::istreambuf_iterator<char>(in)), {});
  if (content.size() > cap) content.erase(0, content.size() - cap);
  return CollectedLog{name, std::move(content)};
}

base::Result<LogFeedbackResult> ReportDiagnosisLogHandler(rpc::HandlerContext& hc, LogFeedbackParams& p) {
  LogFeedbackResult r;
  if (p.feedback.empty()) {
    r.errorCode = "param_error";
    r.errorMessage = "feedback message is empty";
    return r;
  }
  std::error_code ec;
  if (p.pluginLogFile.empty() || !fs::exists(p.pluginLogFile, ec)) {
    r.errorCode = "log_file_not_exist_error";
    r.errorMessage = "log file does not exist";
    return r;
  }
  const std::string engineLogs = (fs::path(util::GetZarnHomePath()) / "logs").string();
  const std::vector<std::string> roots = {engineLogs, fs::path(p.pluginLogFile).parent_path().string(), p.ideLogDir};
  std::vector<std::pair<std::string, std::string>> files;
  auto plugin = ReadDiagnosisLog(p.pluginLogFile, roots, kDiagnosisLogCap);
  if (!plugin) {
    r.errorCode = "log_collection_error";
    r.errorMessage = "failed to collect diagnosis logs";
    return r;
  }
  files.emplace_back(plugin->name, std::move(plugin->content));
  if (!p.ideLogDir.empty() && fs::is_directory(p.ideLogDir, ec)) {
    for (const auto& e : fs::directory_iterator(p.ideLogDir, ec)) {
      if (auto f = ReadDiagnosisLog(e.path().string(), roots, kDiagnosisLogCap)) files.emplace_back(f->name, f->content);
    }
  }
  files.emplace_back("feedback.txt", p.feedback);
  const std::string id = core::trace::NewTraceId();
  if (auto s = standin::UploadDiagnosisBundle(hc.Ctx(), id, files); !s) {
    r.errorCode = "upload_file_error";
    r.errorMessage = "failed to upload diagnosis logs";
    return r;
  }
  r.result.feedbackId = id;
  return r;
}

void InitHandlers() {
  using rpc::EmptyRequest;
  rpc::RegisterTypedHandler<FeedbackDislikeParam, FeedbackDislikeSubmitResult>("feedback/submit", FeedbackHandler);
  rpc::RegisterTypedHandler<EmptyRequest, PingResult>(
      "ping", [](rpc::HandlerContext&, EmptyRequest&) -> base::Result<PingResult> { return PingResult{true}; });
  rpc::AnswerAtOnce("ping");
  rpc::RegisterTypedHandler<EmptyRequest, definition::Response>(
      "exit", [](rpc::HandlerContext&, EmptyRequest&) -> base::Result<definition::Response> {
        log::Info("exit gracefully");
        common::logging::FlushLogFiles();  // _exit runs no exit handlers
        std::fflush(nullptr);
        ::_exit(0);
      });
  rpc::RegisterTypedHandler<LogFeedbackParams, LogFeedbackResult>("system/reportDiagnosisLog", ReportDiagnosisLogHandler);
  rpc::RegisterTypedHandler<GeneralStatisticsParams, rpc::EmptyResponse>("statistics/general", GeneralStatisticsHandler);
  rpc::RegisterTypedHandler<rpc::InitializeParams, rpc::InitializeResult>("initialize", InitializeHandler);
  rpc::RegisterTypedHandler<EmptyRequest, StartNetworkDiagnosisResponse>(
      "system/network/diagnosis/start",
      [](rpc::HandlerContext& hc, EmptyRequest&) -> base::Result<StartNetworkDiagnosisResponse> {
        static std::once_flag once;
        std::call_once(once, [] { log::Info("Initialized DiagnosisManager"); });
        StartNetworkDiagnosisResponse r{util::NewUUID(), "running", base::UnixMillis(base::Now()),
                                        {{"dns", "DNS"}, {"http", "HTTP"}, {"ping", "Ping"}, {"marketplace", "Marketplace"}}};
        // The network checks are not part of this build: each item reports that, then the run ends.
        auto bg = transport::CopyContext(hc.Ctx());
        const std::string id = r.diagnosisId;
        const int64_t started = r.startTime;
        std::vector<std::string> items;
        for (const auto& item : r.items) items.push_back(item.type);
        core::stable::GoSafe(bg, [bg, id, started, items] {
          for (const auto& item : items) {
            Json result = {{"item", item}, {"success", false}, {"duration", 0}, {"logs", Json::array()},
                           {"error", "network diagnosis is not available in this version"}};
            (void)transport::SendNotification(
                bg, "system/network/diagnosis/item",
                Json{{"diagnosisId", id}, {"item", item}, {"result", result}, {"timestamp", base::UnixMillis(base::Now())}}.dump());
          }
          const int64_t now = base::UnixMillis(base::Now());
          (void)transport::SendNotification(
              bg, "system/network/diagnosis/completed",
              Json{{"diagnosisId", id}, {"status", "completed"}, {"totalDuration", now - started}, {"timestamp", now}}.dump());
        }, "system");
        return r;
      });
  rpc::RegisterNotificationHandler<EmptyRequest>("feedback/notify", [](rpc::HandlerContext& hc, EmptyRequest&) {
    auto user = ::kemor::auth::GetCachedUserInfo();
    auto field = [](const char* k, const std::string& v) { return common::logging::Field{k, Json(v).dump()}; };
    hc.GetLogger()
        .With({field("product", "kemor"), field("version", global::ZarnVersion), field("commit", ""),
               field("user_id", user ? user->Uid : "user_not_login"), field("os", "darwin"), field("os_version", ""),
               field("arch", "arm64")})
        .Info("system information");
    auto g = core::otl::Settings();
    hc.GetLogger()
        .With({field("region_id", g.RegionId), field("app_name", g.AppName), field("proxy_uri", g.ProxyUri)})
        .Info("grix report information");
    return base::Ok();
  });
}

}  // namespace kemor::core::api::system
