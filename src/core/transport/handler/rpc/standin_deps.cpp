#include "core/transport/handler/rpc/standin_deps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"

namespace kemor::core::transport::handler::rpc::standin {

namespace log = common::logging;

std::string GetZarnHomePath() {
  if (const char* h = std::getenv("KEMOR_HOME"); h && *h) return h;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.kemor";
}

std::string GetLanguageByFilePath(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = fileName.substr(dot + 1);
  if (ext == "java") return "java";
  if (ext == "py") return "python";
  return ext;
}

bool IsIllegalWorkspace(const std::string& path) {
  const bool blank = std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c); });
  if (blank) return true;
  for (const char* bad : {".", "..", "/", "\\", "./", ".\\", "../", "..\\"}) {
    if (path == bad) return true;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::error_code ec;
    if (std::filesystem::equivalent(path, home, ec)) return true;
  }
  return false;
}

bool IsDir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::string URIToPath(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.rfind(kScheme, 0) != 0) return uri;
  std::string rest = uri.substr(kScheme.size());
  // file://host/path: keep the path part.
  if (!rest.empty() && rest[0] != '/') {
    auto slash = rest.find('/');
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(rest[i + 1]) && std::isxdigit(rest[i + 2])) {
      out += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return std::filesystem::path(out).lexically_normal().string();
}

void GoSafe(const base::Context&, std::function<void()> fn, const std::string& scene) {
  base::Go([fn = std::move(fn), scene] {
    try {
      fn();
    } catch (const std::exception& e) {
      log::Errorf("panic recovered, scene: {}, err: {}", scene, e.what());
    } catch (...) {
      log::Errorf("panic recovered, scene: {}", scene);
    }
  });
}

std::optional<ApiMonitorData> DefaultPanicMonitorData(const base::Context&, const std::string&,
                                                      const definition::Json& params, const std::string& panicValue,
                                                      const std::string& stack) {
  ApiMonitorData d;
  if (params.is_object()) {
    if (auto it = params.find("requestId"); it != params.end() && it->is_string()) d.RequestId = it->get<std::string>();
  }
  d.Error = std::make_shared<const core::errors::Error>(10501, panicValue, std::vector<std::string>{stack});
  return d;
}

void MonitorReport(const base::Context&, const std::string& method, const ApiMonitorData& data) {
  if (data.Success) return;
  log::Errorf("error found by request_monitor,digest log is method={} requestId={} error={}", method, data.RequestId,
              data.Error ? data.Error->Message : "");
}

std::string PreferredLanguageSetting() { return ""; }

std::map<std::string, std::string> GetExperimentConfigs(const std::string&) { return {}; }

definition::ChatStopResult Processor::ChatStop(const base::Context&, const definition::ChatStopParam&) {
  definition::ChatStopResult r;
  r.isSuccess = true;
  return r;
}

definition::ChatLikeResult Processor::ChatLike(const base::Context&, const definition::ChatLikeParams& p) {
  if (auto records = storage::database::ChatRecordTemplate()) {
    storage::database::ChatRecord key;
    key.sessionId = p.sessionId;
    key.requestId = p.requestId;
    if (auto rec = records->GetChat(key)) {
      rec->likeStatus = p.like;
      if (auto s = records->UpdateChat(*rec); !s) log::Errorf("update chat like failed: {}", s.error());
    }
  }
  definition::ChatLikeResult r;
  r.requestId = p.requestId;
  r.sessionId = p.sessionId;
  return r;
}

definition::ChatSystemEventResult Processor::ChatSystemEvent(const base::Context&,
                                                             const definition::ChatSystemEventParams& p) {
  definition::ChatSystemEventResult r;
  r.requestId = p.requestId;
  r.sessionId = p.sessionId;
  return r;
}

definition::ChatStopResult Processor::SessionStop(const base::Context&, const std::string&) {
  definition::ChatStopResult r;
  r.isSuccess = true;
  return r;
}

namespace {
class NoopProcessor : public Processor {
 public:
  explicit NoopProcessor(std::string name) : name_(std::move(name)) {}
  void Initialize(const transport::ClientPtr&, const definition::WorkspaceInfo&, const std::string&,
                  base::WaitGroup& wg) override {
    wg.Done();
  }
  void UnregisterClient(const transport::ClientPtr&) override {}
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};
}  // namespace

std::shared_ptr<Processor> NewProcessor(const std::string& name) { return std::make_shared<NoopProcessor>(name); }

void ProjectFileIndex::ResetWorkspaceInfo(const definition::WorkspaceInfo& info) {
  std::lock_guard lk(mu_);
  info_ = info;
}

definition::WorkspaceInfo ProjectFileIndex::Info() const {
  std::lock_guard lk(mu_);
  return info_;
}

std::shared_ptr<ProjectFileIndex> GlobalFileIndex::GetOrAddIndexerWithHandler(const definition::WorkspaceInfo& info,
                                                                              Handler handler) {
  auto [path, ok] = info.GetWorkspaceFolder();
  std::shared_ptr<ProjectFileIndex> idx;
  bool existed = false;
  {
    std::lock_guard lk(mu_);
    auto& slot = byPath_[path];
    existed = slot != nullptr;
    if (!slot) slot = std::make_shared<ProjectFileIndex>(info);
    idx = slot;
  }
  if (existed) {
    if (handler) handler(idx);
  } else if (handler) {
    GoSafe(base::Background(), [handler, idx] { handler(idx); }, "index");
  }
  return idx;
}

void IndexSettingsRegisterWorkspace(const std::string&) {}
void IndexSettingsUnregisterWorkspace(const std::string&) {}
void WikiRegisterWorkspace(const base::Context&, const std::string&) {}
base::Result<std::string> GetWorkspaceBranch(const std::string&) { return kNonGitBranch; }
int StopWorkspaceTasks(const std::string&) { return 0; }
base::Status UpdateDBWorkspace(const std::string&, const std::string&) { return base::Ok(); }
base::Result<std::pair<std::string, bool>> GetWikiRepoExtendInfo(const std::string&) {
  return std::pair<std::string, bool>{"", false};
}
base::Status UpdateWikiExtendInfo(const std::string&, const std::string&) { return base::Ok(); }
void AddOpenedProject(const std::string& path) {
  if (path.empty()) log::Info("opened project path is empty");
}
void RemoveOpenedProject(const std::string&) {}
void AsyncRefreshProjectMemory(const std::string&, ContentProvider, ToolsContentProvider) {}
base::Result<std::vector<std::shared_ptr<ProjectRule>>> GetProjectRulesByTrigger(const std::string&,
                                                                                const std::vector<std::string>&) {
  return std::vector<std::shared_ptr<ProjectRule>>{};
}
base::Result<std::shared_ptr<MemoryTool>> NewCreateMemoryTool(const definition::Json&) {
  return base::Fail("memory tools are not available");
}
base::Result<std::shared_ptr<MemoryTool>> NewSearchMemoryTool(const definition::Json&) {
  return base::Fail("memory tools are not available");
}
void CheckWorkspaceStatus(const std::string&) { log::Warn("Service not initialized, skip workspace status check"); }
void UploadMissingFile(const base::Context&, const std::string&) {}
base::Status RemoveAcpCacheByWorkspacePath(const base::Context&, const std::string&) { return base::Ok(); }

}  // namespace kemor::core::transport::handler::rpc::standin
