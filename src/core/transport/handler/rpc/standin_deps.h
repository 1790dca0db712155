#pragma once
// Temporary: replaced by the real packages when they land (util, util/collection, core/monitor,
// core/stable, config, core/experiment, lang processors, indexing, wiki, memory, codebase status,
// remote upload, quest ACP cache, agent customisation rules, memory tools). Each piece has only the behaviour the dispatch core relies on.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/wait_group.h"
#include "core/errors/errors.h"
#include "core/transport/comm_server.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"

namespace kemor::core::transport::handler::rpc::standin {

// ---- util/collection: a map behind a read-write lock ----
template <class K, class V>
class SynchronizedMap {
 public:
  std::optional<V> Get(const K& k) const {
    std::shared_lock lk(mu_);
    auto it = m_.find(k);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  void Set(const K& k, V v) {
    std::unique_lock lk(mu_);
    m_[k] = std::move(v);
  }
  void Delete(const K& k) {
    std::unique_lock lk(mu_);
    m_.erase(k);
  }
  std::map<K, V> Dump() const {
    std::shared_lock lk(mu_);
    return m_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<K, V> m_;
};

// ---- util ----
// The engine's home folder: KEMOR_HOME, else ~/.kemor.
std::string GetZarnHomePath();
// "java" for .java, "python" for .py, otherwise the extension without its dot.
std::string GetLanguageByFilePath(const std::string& fileName);
// Empty or blank text, the relative and root forms, and the user's home folder itself.
bool IsIllegalWorkspace(const std::string& path);
bool IsDir(const std::string& path);
// The local path of a file URI; other text unchanged.
std::string URIToPath(const std::string& uri);

// ---- core/stable: guarded tasks ----
void GoSafe(const base::Context& ctx, std::function<void()> fn, const std::string& scene);

// ---- core/monitor ----
struct ApiMonitorData {
  std::string RequestId;
  bool Success = false;
  core::errors::ErrorPtr Error;
  std::map<std::string, std::string> Extra;
};
using DataTransformer = std::function<std::optional<ApiMonitorData>(
    const base::Context& ctx, const std::string& method, const definition::Json& params, const definition::Json& result,
    const std::optional<base::Error>& err, const std::string& panicValue, const std::string& stack)>;
std::optional<ApiMonitorData> DefaultPanicMonitorData(const base::Context& ctx, const std::string& method,
                                                      const definition::Json& params, const std::string& panicValue,
                                                      const std::string& stack);
// Logs the digest of a failed call (no telemetry reporter exists yet).
void MonitorReport(const base::Context& ctx, const std::string& method, const ApiMonitorData& data);

// ---- config / core/experiment ----
std::string PreferredLanguageSetting();
std::map<std::string, std::string> GetExperimentConfigs(const std::string& scope);

// ---- lang processors ----
class Processor {
 public:
  virtual ~Processor() = default;
  // Prepares the processor for a client; signals wg on every way out.
  virtual void Initialize(const transport::ClientPtr& client, const definition::WorkspaceInfo& info,
                          const std::string& ideSeries, base::WaitGroup& wg) = 0;
  virtual void UnregisterClient(const transport::ClientPtr& client) = 0;
  virtual std::string Name() const = 0;

  // Chat operations of the default processor. ChatStop answers success; the chat method that calls it
  // has already ended the turn. ChatLike stores the like on the chat record. No model-service report is
  // sent yet, so ChatLike and ChatSystemEvent answer isSuccess false.
  virtual definition::ChatStopResult ChatStop(const base::Context& stopCtx, const definition::ChatStopParam& p);
  virtual definition::ChatLikeResult ChatLike(const base::Context& ctx, const definition::ChatLikeParams& p);
  virtual definition::ChatSystemEventResult ChatSystemEvent(const base::Context& ctx,
                                                            const definition::ChatSystemEventParams& p);
  virtual definition::ChatStopResult SessionStop(const base::Context& ctx, const std::string& sessionId);
};
std::shared_ptr<Processor> NewProcessor(const std::string& name);

// ---- indexing ----
class ProjectFileIndex {
 public:
  explicit ProjectFileIndex(definition::WorkspaceInfo info) : info_(std::move(info)) {}
  void ResetWorkspaceInfo(const definition::WorkspaceInfo& info);
  definition::WorkspaceInfo Info() const;

 private:
  mutable std::mutex mu_;
  definition::WorkspaceInfo info_;
};
class GlobalFileIndex {
 public:
  using Handler = std::function<void(std::shared_ptr<ProjectFileIndex>)>;
  // The index of the folders' first path; an existing one calls `handler` at once, a new one after its
  // (empty) start-up indexing, in a task.
  std::shared_ptr<ProjectFileIndex> GetOrAddIndexerWithHandler(const definition::WorkspaceInfo& info, Handler handler);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<ProjectFileIndex>> byPath_;
};
void IndexSettingsRegisterWorkspace(const std::string& uri);
void IndexSettingsUnregisterWorkspace(const std::string& uri);

// ---- wiki service and store ----
inline const std::string kNonGitBranch = "K3MoR-MaG1C-BrAnCh-Fo2-NoN-GiT-Or-No-C0MmIt";
void WikiRegisterWorkspace(const base::Context& ctx, const std::string& path);
base::Result<std::string> GetWorkspaceBranch(const std::string& path);
int StopWorkspaceTasks(const std::string& path);
base::Status UpdateDBWorkspace(const std::string& from, const std::string& to);
// (extend info, true) of the wiki repository row of the key; false when there is none.
base::Result<std::pair<std::string, bool>> GetWikiRepoExtendInfo(const std::string& key);
base::Status UpdateWikiExtendInfo(const std::string& key, const std::string& extendInfo);

// ---- memory ----
void AddOpenedProject(const std::string& path);
void RemoveOpenedProject(const std::string& path);
// Texts of the project's rules and of the memory tools, with their counts; given to the refresh.
using ContentProvider = std::function<std::pair<std::string, int>(const std::string& workspacePath)>;
using ToolsContentProvider = std::function<std::pair<std::string, int>()>;
void AsyncRefreshProjectMemory(const std::string& path, ContentProvider rules, ToolsContentProvider tools);

// ---- codebase status and remote upload ----
void CheckWorkspaceStatus(const std::string& path);
void UploadMissingFile(const base::Context& ctx, const std::string& uri);

// ---- agent customisation: project rules ----
struct ProjectRule {
  std::string Name;
  std::string Trigger;
  std::string Description;
  std::string Content;
  bool IsEmpty = false;
  bool HasFormatErr = false;
};
// The project's rules whose trigger is one of `triggers` (none are loaded yet: always empty).
base::Result<std::vector<std::shared_ptr<ProjectRule>>> GetProjectRulesByTrigger(const std::string& workspacePath,
                                                                                const std::vector<std::string>& triggers);

// ---- memory tools ----
struct ToolInfo {
  std::string Name;
  std::string Description;
};
class MemoryTool {
 public:
  virtual ~MemoryTool() = default;
  virtual base::Result<ToolInfo> Info(const base::Context& ctx) const = 0;
};
// The memory-writing and memory-search tools (not built yet: both fail).
base::Result<std::shared_ptr<MemoryTool>> NewCreateMemoryTool(const definition::Json& config);
base::Result<std::shared_ptr<MemoryTool>> NewSearchMemoryTool(const definition::Json& config);

// ---- quest ACP cache ----
base::Status RemoveAcpCacheByWorkspacePath(const base::Context& ctx, const std::string& path);

}  // namespace kemor::core::transport::handler::rpc::standin
