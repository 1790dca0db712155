#include "core/transport/handler/rpc/workspace_manager.h"

#include <mutex>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "base/wait_group.h"
#include "service/tarvel/tarvel.h"
#include "config/user_config.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "dizuvedu/storage/storage_service.h"
#include "global/global.h"
#include "util/file_io.h"
#include "util/paths.h"
#include "util/uri/uri.h"

namespace kemor::core::transport::handler::rpc {

namespace log = common::logging;
using definition::WorkspaceFolder;
using definition::WorkspaceInfo;

std::string WikiKey(const std::string& uri, const std::string& branch, const std::string& preferredLanguage) {
  std::string lang = preferredLanguage;
  if (lang == "zh-cn") lang = "zh";
  else if (lang == "en-us") lang = "en";
  return uri + "#wiki#" + branch + "#wiki#" + lang;
}

std::string ExperimentScope(const std::string& ideSeries) {
  std::string s = ideSeries;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s == "vscode") return "vscode";
  if (s == "jetbrains" || s.find("kemor") != std::string::npos) return "jetbrains";
  return "";
}

namespace {

void AppendContentBlock(std::string& out, const std::string& text) {
  out += "  - **内容**:\n```\n";
  out += text;
  out += "\n```\n\n";
}

}  // namespace

std::string readAgentsMDFile(const std::string& workspacePath) {
  namespace fs = std::filesystem;
  for (const char* name : {"AGENTS.md", "AGENTS.MD", "agents.md", "Agents.md", "agents.MD", "Agents.MD"}) {
    const fs::path p = fs::path(workspacePath) / name;
    std::error_code ec;
    (void)fs::status(p, ec);
    if (ec) continue;
    // Only the first name that exists is read, whatever comes of reading it.
    if (fs::is_directory(p, ec)) {
      log::Debugf("[memory]-[meta] failed to read agents.md: read {}: is a directory", p.string());
      return "";
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      log::Debugf("[memory]-[meta] failed to read agents.md: open {}: {}", p.string(), std::strerror(errno));
      return "";
    }
    std::stringstream ss;
    ss << in.rdbuf();  // an empty file leaves ss failed and empty, which is fine
    return std::string(base::TrimSpace(ss.str()));
  }
  return "";
}

namespace detail {

std::pair<std::string, int> BuildRulesContent(const std::string& workspacePath, const RulesSource& rules) {
  constexpr int kMaxRules = 5;
  std::string out;
  int count = 0;
  if (std::string agents = readAgentsMDFile(workspacePath); !agents.empty()) {
    out += "- **规则名**: agents.md\n";
    out += "  - **类型**: agents.md\n";
    AppendContentBlock(out, agents);
    ++count;
  }
  auto list = rules(workspacePath, {"model_decision", "always_on"});
  if (!list) {
    log::Debugf("[memory]-[meta] failed to get rules: {}", list.error());
    return {out, count};
  }
  for (const auto& r : *list) {
    if (count >= kMaxRules) break;
    if (!r || r->IsEmpty || r->HasFormatErr) continue;
    out += fmt::format("- **规则名**: {}\n", r->Name);
    out += fmt::format("  - **类型**: {}\n", r->Trigger);
    if (!r->Description.empty()) out += fmt::format("  - **描述**: {}\n", r->Description);
    AppendContentBlock(out, r->Content);
    ++count;
  }
  return {out, count};
}

std::pair<std::string, int> BuildToolsContent(const std::vector<ToolMaker>& makers) {
  std::string out;
  int count = 0;
  for (const auto& make : makers) {
    auto tool = make(Json::object());
    if (!tool || !*tool) continue;
    auto info = (*tool)->Info(base::Background());
    if (!info) continue;
    out += fmt::format("- **工具名**: {}\n", info->Name);
    out += fmt::format("  - **描述**: {}\n\n", info->Description);
    ++count;
  }
  return {out, count};
}

}  // namespace detail

namespace {

std::mutex& RulesSourceMutex() {
  static std::mutex mu;
  return mu;
}

RulesSource& InstalledRulesSource() {
  static RulesSource source;
  return source;
}

}  // namespace

void SetProjectRulesSource(RulesSource source) {
  std::lock_guard lock(RulesSourceMutex());
  InstalledRulesSource() = std::move(source);
}

std::pair<std::string, int> buildRulesContent(const std::string& workspacePath) {
  RulesSource source;
  {
    std::lock_guard lock(RulesSourceMutex());
    source = InstalledRulesSource();
  }
  if (!source) {
    source = [](const std::string&, const std::vector<std::string>&) -> base::Result<std::vector<std::shared_ptr<WorkspaceRule>>> {
      return std::vector<std::shared_ptr<WorkspaceRule>>{};
    };
  }
  return detail::BuildRulesContent(workspacePath, source);
}

std::pair<std::string, int> buildToolsContent() {
  return detail::BuildToolsContent({standin::NewCreateMemoryTool, standin::NewSearchMemoryTool});
}

namespace {

Json Capabilities() {
  return Json{{"textDocumentSync", Json{{"openClose", true}, {"change", 2}}},
              {"completionProvider", Json{{"triggerCharacters", Json::array({".", " ", "\r"})}, {"resolveProvider", true}}},
              {"executeCommandProvider", Json{{"commands", Json::array()}}},
              {"workspace", Json{{"workspaceFolders", Json{{"supported", true},
                                                          {"changeNotifications", "workspace/didChangeWorkspaceFolders"}}}}}};
}

void RegisterFolder(const base::Context& ctx, const WorkspaceFolder& folder) {
  const std::string& uri = folder.uri;
  // The checks look at the folder's local path, not at the text of its uri.
  const std::string path = util::uri::URIToPath(uri);
  if (util::IsIllegalWorkspace(path)) return;
  standin::IndexSettingsRegisterWorkspace(uri);
  standin::WikiRegisterWorkspace(ctx, uri);
  standin::AddOpenedProject(uri);
  if (auto status = service::tarvel::Instance()) {
    status->CheckWorkspaceStatus(uri);
  } else {
    log::Warn("Service not initialized, skip workspace status check");
  }
  auto branch = standin::GetWorkspaceBranch(uri);
  if (!branch) {
    log::Warnf("failed to get branch of workspace: {}", branch.error());
    return;
  }
  const auto settings = config::UserConfig();
  const std::string lang = settings ? settings->GetConfig().PreferredLanguage : "";
  const std::string key = WikiKey(uri, *branch, lang);
  if (auto s = standin::UpdateDBWorkspace(uri, key); !s) log::Errorf("failed to update wiki workspace: {}", s.error());
  auto store = dizuvedu::storage::GlobalStorageService();
  auto repo = store ? store->GetWikiRepoByWorkspacePath(key)
                    : base::Result<std::optional<definition::AgentWikiRepo>>(base::Fail(dizuvedu::storage::ErrDBNotInitialized));
  if (!repo) {
    log::Errorf("failed to get wiki repo of workspace: {}", repo.error());
  } else if (*repo && (*repo)->extend_info.empty()) {
    definition::WikiExtendInfo info;
    info.language = lang == "zh-cn" ? "zh" : (lang == "en-us" ? "en" : lang);
    info.active = true;
    info.branch = *branch;
    definition::Json j;
    to_json(j, info);
    if (auto s = store->UpdateWikiExtendInfo((*repo)->id, j.dump()); !s) {
      log::Errorf("failed to update wiki repo of workspace: {}", s.error());
    }
  }
  core::stable::GoSafe(
      ctx,
      [uri] {
        auto [c, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(600));
        standin::UploadMissingFile(c, uri);
        cancel();
      },
      "codebase");
}

}  // namespace

base::Result<InitializeResult> DefaultWorkspaceManager::Initialize(const tr::ClientPtr& client, InitializeParams& params) {
  const auto start = std::chrono::steady_clock::now();
  if (params.ide.pluginPublisher.empty()) params.ide.pluginPublisher = "kemor";
  if (params.ide.pluginName.empty()) params.ide.pluginName = "Kemor";

  InitializeResult result;
  result.capabilities = Capabilities();
  result.serverName = "kemor";
  result.serverVersion = global::ZarnVersion;

  WorkspaceInfo info{params.workspaceFolders};
  log::Infof("initializing client: {} workspace: {}, ideSeries: {}, idePlatform: {}, ideVersion: {}, pluginVersion: {}",
             fmt::ptr(client.get()), Json(info).dump(), params.ide.ideSeries, params.ide.idePlatform,
             params.ide.ideVersion, params.ide.pluginVersion);

  // The test and the writes below are one step for a client: concurrent calls run one after another.
  auto lock = server_->ClientLock(client);
  std::lock_guard guard(*lock);
  if (server_->workspaces.Get(client).second) return base::Fail("cannot initialize the workspace twice");
  server_->workspaces.Set(client, info);
  server_->ideInfo.Set(client, params.ide);
  server_->projectConfigurations.Set(client, params.configuration);
  global::SetIdeInfo(params.ide.idePlatform, params.ide);

  auto onIndexed = [info](std::shared_ptr<standin::ProjectFileIndex> idx) {
    if (idx) idx->ResetWorkspaceInfo(info);
    const std::string path = info.WorkspaceFolders.empty() ? "" : util::uri::URIToPath(info.WorkspaceFolders.front().uri);
    if (path.empty()) {
      log::Info("workspace path is not specific, ignore wiki generate.");
      return;
    }
    if (util::IsDir(path)) {
      core::stable::GoSafe(
          base::Background(), [path] { standin::AsyncRefreshProjectMemory(path, buildRulesContent, buildToolsContent); },
          "memory");
    }
  };
  auto idx = server_->indexerManager->GetOrAddIndexerWithHandler(info, onIndexed);
  if (idx) server_->fileIndexer.Set(client, idx);

  for (const auto& folder : params.workspaceFolders) RegisterFolder(base::Background(), folder);

  global::ZarnConfig.AllowReportUsage = params.allowStatistics;

  if (auto scope = ExperimentScope(params.ide.ideSeries); !scope.empty()) {
    result.features = core::experiment::ConfigService().GetExperimentConfigs(scope);
  }

  base::WaitGroup wg;
  for (const auto& [_, p] : server_->processors()) {
    wg.Add(1);
    core::stable::GoSafe(base::Background(), [p, client, info, series = params.ide.ideSeries, &wg] {
      p->Initialize(client, info, series, wg);
    }, "system");
  }
  wg.Wait();

  log::Infof("Server initialized, time cost: {}ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return result;
}

bool DefaultWorkspaceManager::IsInitialized(const tr::ClientPtr& client) {
  return server_->workspaces.Get(client).second;
}

std::pair<WorkspaceInfo, bool> DefaultWorkspaceManager::GetWorkspace(const tr::ClientPtr& client) {
  return server_->workspaces.Get(client);
}

base::Result<WorkspaceInfo> DefaultWorkspaceManager::UpdateWorkspaceFolders(const tr::ClientPtr& client,
                                                                           const WorkspaceFoldersChangeEvent& event) {
  auto [ws, found] = server_->workspaces.Get(client);
  if (!found) return base::Fail("cannot find current workspace");
  auto in = [](const std::vector<WorkspaceFolder>& list, const std::string& uri) {
    return std::any_of(list.begin(), list.end(), [&](const WorkspaceFolder& f) { return f.uri == uri; });
  };
  std::vector<WorkspaceFolder> kept;
  for (const auto& f : ws.WorkspaceFolders) {
    if (!in(event.removed, f.uri)) kept.push_back(f);
  }
  const std::vector<WorkspaceFolder> base = kept;
  for (const auto& f : event.added) {
    if (in(base, f.uri)) continue;
    kept.push_back(f);
    // Nothing is indexed yet: an added folder counts as indexed at once.
    if (const std::string path = f.GetRootPath(); !path.empty()) global::SetIndexerFlag(path, true);
  }
  WorkspaceInfo next{kept};
  server_->workspaces.Set(client, next);
  return next;
}

base::Result<WorkspaceCloseResult> DefaultWorkspaceManager::CloseWorkspace(const tr::ClientPtr& client,
                                                                          const std::vector<WorkspaceFolder>& folders) {
  const auto start = std::chrono::steady_clock::now();
  WorkspaceCloseResult result{true, "Workspace closed successfully", 0};
  for (const auto& f : folders) {
    if (f.uri.empty()) {
      log::Warn("Empty workspace path, skipping");
      continue;
    }
    log::Debugf("Stopping wiki generation for workspace: {}", f.uri);
    if (!util::IsIllegalWorkspace(util::uri::URIToPath(f.uri))) standin::IndexSettingsUnregisterWorkspace(f.uri);
    standin::RemoveOpenedProject(f.uri);
    const int stopped = standin::StopWorkspaceTasks(f.uri);
    log::Debugf("Wiki generation stopped for workspace: {}, tasks stopped: {}", f.uri, stopped);
    log::Debugf("Stopped {} wiki generation tasks for workspace: {}", stopped, f.uri);
    result.stoppedTasks += stopped;
  }
  if (auto [ws, found] = server_->workspaces.Get(client); found) {
    std::vector<WorkspaceFolder> left;
    for (const auto& f : ws.WorkspaceFolders) {
      const bool closed = std::any_of(folders.begin(), folders.end(), [&](const WorkspaceFolder& c) { return c.uri == f.uri; });
      if (!closed) left.push_back(f);
    }
    if (!left.empty()) {
      server_->workspaces.Set(client, WorkspaceInfo{left});
      log::Debugf("Updated workspace with {} remaining folders", left.size());
    } else {
      CleanupClient(client);
      log::Debug("Removed all workspace info for client");
    }
  }
  for (const auto& f : folders) {
    const std::string path = util::uri::URIToPath(f.uri);
    if (path.empty()) continue;
    if (auto s = standin::RemoveAcpCacheByWorkspacePath(base::Background(), path); !s) {
      log::Warnf("Failed to remove ACP cache for workspace {}: {}", path, s.error());
    } else {
      log::Debugf("Removed ACP cache for workspace: {}", path);
    }
  }
  log::Debugf("Workspace close completed, time cost: {}ms, stopped tasks: {}",
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              result.stoppedTasks);
  return result;
}

void DefaultWorkspaceManager::CleanupClient(const tr::ClientPtr& client) {
  server_->workspaces.Delete(client);
  server_->ideInfo.Delete(client);
  server_->fileIndexer.Delete(client);
}

// ---- JSON ----

void to_json(Json& j, const InitializeParams& v) {
  j = Json::object();
  if (v.processId) j["processId"] = *v.processId;
  if (v.clientInfo) j["clientInfo"] = Json{{"name", v.clientInfo->name}, {"version", v.clientInfo->version}};
  if (!v.rootPath.empty()) j["rootPath"] = v.rootPath;
  if (!v.rootUri.empty()) j["rootUri"] = v.rootUri;
  if (!v.capabilities.is_null()) j["capabilities"] = v.capabilities;
  if (!v.initializationOptions.is_null()) j["initializationOptions"] = v.initializationOptions;
  if (!v.trace.empty()) j["trace"] = v.trace;
  if (!v.preferredLanguage.empty()) j["preferredLanguage"] = v.preferredLanguage;
  if (v.isEnableAutoMemory) j["isEnableAutoMemory"] = true;
  if (!v.workDoneToken.is_null()) j["workDoneToken"] = v.workDoneToken;
  j["workspaceFolders"] = v.workspaceFolders;
  Json ide;
  definition::to_json(ide, v.ide);
  for (auto& [k, val] : ide.items()) j[k] = val;
  if (v.allowStatistics) j["allowStatistics"] = true;
  j["configuration"] = v.configuration;
}

void from_json(const Json& j, InitializeParams& v) {
  if (!j.is_object()) throw std::invalid_argument("cannot unmarshal " + std::string(j.type_name()) + " into InitializeParams");
  auto str = [&](const char* k, std::string& out) {
    if (const Json* p = definition::FindKey(j, k); p && !p->is_null()) out = p->get<std::string>();
  };
  if (const Json* p = definition::FindKey(j, "processId"); p && !p->is_null()) v.processId = p->get<int64_t>();
  if (const Json* p = definition::FindKey(j, "clientInfo"); p && p->is_object()) {
    ClientInfo ci;
    if (auto n = p->find("name"); n != p->end() && n->is_string()) ci.name = n->get<std::string>();
    if (auto n = p->find("version"); n != p->end() && n->is_string()) ci.version = n->get<std::string>();
    v.clientInfo = ci;
  }
  str("rootPath", v.rootPath);
  str("rootUri", v.rootUri);
  if (const Json* p = definition::FindKey(j, "capabilities")) v.capabilities = *p;
  if (const Json* p = definition::FindKey(j, "initializationOptions")) v.initializationOptions = *p;
  str("trace", v.trace);
  str("preferredLanguage", v.preferredLanguage);
  if (const Json* p = definition::FindKey(j, "isEnableAutoMemory"); p && !p->is_null()) v.isEnableAutoMemory = p->get<bool>();
  if (const Json* p = definition::FindKey(j, "workDoneToken")) v.workDoneToken = *p;
  if (const Json* p = definition::FindKey(j, "workspaceFolders"); p && !p->is_null()) {
    v.workspaceFolders = p->get<std::vector<WorkspaceFolder>>();
  }
  definition::from_json(j, v.ide);
  if (const Json* p = definition::FindKey(j, "allowStatistics"); p && !p->is_null()) v.allowStatistics = p->get<bool>();
  if (const Json* p = definition::FindKey(j, "configuration"); p && p->is_object()) from_json(*p, v.configuration);
}

void to_json(Json& j, const InitializeResult& v) {
  Json features = Json::object();
  for (const auto& [k, val] : v.features) features[k] = val;
  j = Json{{"capabilities", v.capabilities},
           {"serverInfo", Json{{"name", v.serverName}, {"version", v.serverVersion}}},
           {"experimental", Json{{"features", features}}}};
}

void from_json(const Json& j, WorkspaceFoldersChangeEvent& v) {
  if (const Json* p = definition::FindKey(j, "added"); p && !p->is_null()) v.added = p->get<std::vector<WorkspaceFolder>>();
  if (const Json* p = definition::FindKey(j, "removed"); p && !p->is_null()) {
    v.removed = p->get<std::vector<WorkspaceFolder>>();
  }
}

void to_json(Json& j, const WorkspaceCloseResult& v) {
  j = Json{{"success", v.success}, {"message", v.message}, {"stoppedTasks", v.stoppedTasks}};
}

}  // namespace kemor::core::transport::handler::rpc
