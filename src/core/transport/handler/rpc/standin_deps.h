#pragma once
// Temporary: replaced by the real packages when they land (lang processors, indexing, wiki, memory,
// remote upload, quest ACP cache, agent customisation rules, memory tools). Each piece
// has only the behaviour the dispatch core relies on; none keeps process-wide state.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/wait_group.h"
#include "core/transport/comm_server.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "indexing/project_ignore.h"

namespace kemor::core::transport::handler::rpc::standin {

// ---- lang processors ----
// The chat operations of a processor live above the transport: the chat processor installs them at
// start (SetChatOperations); until then an ask fails and the other operations do nothing.
class ChatOperations {
 public:
  virtual ~ChatOperations() = default;
  virtual definition::AskResult Ask(const base::Context& ctx, const definition::AskParams& ask) = 0;
  virtual void ChatStop(const base::Context& stopCtx, const definition::ChatStopParam& p) = 0;
  virtual void SessionStop(const base::Context& ctx, const std::string& sessionId) = 0;
  virtual definition::ChatLikeResult ChatLike(const base::Context& ctx, const definition::ChatLikeParams& p) = 0;
  virtual definition::ChatSystemEventResult ChatSystemEvent(const base::Context& ctx,
                                                            const definition::ChatSystemEventParams& p) = 0;
  virtual definition::ChatReplyListResult ReplyRequestLocal(const std::string& requestId,
                                                            const std::string& sessionId) = 0;
};
void SetChatOperations(std::shared_ptr<ChatOperations> ops);
std::shared_ptr<ChatOperations> GetChatOperations();

class Processor {
 public:
  virtual ~Processor() = default;
  // Prepares the processor for a client; signals wg on every way out.
  virtual void Initialize(const transport::ClientPtr& client, const definition::WorkspaceInfo& info,
                          const std::string& ideSeries, base::WaitGroup& wg) = 0;
  virtual void UnregisterClient(const transport::ClientPtr& client) = 0;
  virtual std::string Name() const = 0;

  // Chat operations, forwarded to the installed ChatOperations. ChatStop and SessionStop answer
  // success with empty ids.
  virtual definition::AskResult Ask(const base::Context& ctx, const definition::AskParams& ask);
  virtual definition::ChatStopResult ChatStop(const base::Context& stopCtx, const definition::ChatStopParam& p);
  virtual definition::ChatLikeResult ChatLike(const base::Context& ctx, const definition::ChatLikeParams& p);
  virtual definition::ChatSystemEventResult ChatSystemEvent(const base::Context& ctx,
                                                            const definition::ChatSystemEventParams& p);
  virtual definition::ChatStopResult SessionStop(const base::Context& ctx, const std::string& sessionId);
  virtual definition::ChatReplyListResult ReplyRequestLocal(const std::string& requestId,
                                                            const std::string& sessionId);
};
std::shared_ptr<Processor> NewProcessor(const std::string& name);

// ---- indexing ----
class ProjectFileIndex {
 public:
  explicit ProjectFileIndex(definition::WorkspaceInfo info) : info_(std::move(info)) {}
  void ResetWorkspaceInfo(const definition::WorkspaceInfo& info);
  definition::WorkspaceInfo Info() const;
  // The ignore rules of one of the index's workspace folders; null for a folder it does not hold.
  std::shared_ptr<indexing::ProjectIgnore> GetWorkspaceIgnoreParser(const std::string& workspacePath) const;
  // Walks folder in lexical order, leaving out what the primary workspace's rules exclude (see
  // indexing::WalkDirectory).
  indexing::WalkResult WalkDirectory(const base::Context& ctx, const std::string& folder,
                                     const std::function<std::optional<base::Error>(const std::string&)>& handler) const;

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
// The checked-out branch of a git repository with commits; kNonGitBranch for any other folder.
base::Result<std::string> GetWorkspaceBranch(const std::string& path);
int StopWorkspaceTasks(const std::string& path);
base::Status UpdateDBWorkspace(const std::string& from, const std::string& to);

// ---- memory ----
void AddOpenedProject(const std::string& path);
void RemoveOpenedProject(const std::string& path);
// Texts of the project's rules and of the memory tools, with their counts; given to the refresh.
using ContentProvider = std::function<std::pair<std::string, int>(const std::string& workspacePath)>;
using ToolsContentProvider = std::function<std::pair<std::string, int>()>;
void AsyncRefreshProjectMemory(const std::string& path, ContentProvider rules, ToolsContentProvider tools);

// ---- remote upload ----
void UploadMissingFile(const base::Context& ctx, const std::string& uri);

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
