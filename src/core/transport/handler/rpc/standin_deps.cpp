#include "core/transport/handler/rpc/standin_deps.h"

#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "global/global.h"
#include "tree/merkle_tree.h"
#include "util/git/git.h"
#include "util/paths.h"
#include "util/uri/uri.h"

namespace kemor::core::transport::handler::rpc::standin {

namespace log = common::logging;

namespace {
std::mutex g_chatOpsMu;
std::shared_ptr<ChatOperations>& ChatOpsSlot() {
  static std::shared_ptr<ChatOperations> ops;
  return ops;
}
}  // namespace

void SetChatOperations(std::shared_ptr<ChatOperations> ops) {
  std::lock_guard lk(g_chatOpsMu);
  ChatOpsSlot() = std::move(ops);
}

std::shared_ptr<ChatOperations> GetChatOperations() {
  std::lock_guard lk(g_chatOpsMu);
  return ChatOpsSlot();
}

definition::AskResult Processor::Ask(const base::Context& ctx, const definition::AskParams& ask) {
  if (auto ops = GetChatOperations()) return ops->Ask(ctx, ask);
  definition::AskResult r;
  r.requestId = ask.requestId;
  r.ErrorMsg = "chat processor is not ready";
  return r;
}

definition::ChatStopResult Processor::ChatStop(const base::Context& stopCtx, const definition::ChatStopParam& p) {
  if (auto ops = GetChatOperations()) ops->ChatStop(stopCtx, p);
  definition::ChatStopResult r;
  r.isSuccess = true;
  return r;
}

definition::ChatLikeResult Processor::ChatLike(const base::Context& ctx, const definition::ChatLikeParams& p) {
  if (auto ops = GetChatOperations()) return ops->ChatLike(ctx, p);
  definition::ChatLikeResult r;
  r.requestId = p.requestId;
  r.sessionId = p.sessionId;
  return r;
}

definition::ChatSystemEventResult Processor::ChatSystemEvent(const base::Context& ctx,
                                                             const definition::ChatSystemEventParams& p) {
  if (auto ops = GetChatOperations()) return ops->ChatSystemEvent(ctx, p);
  definition::ChatSystemEventResult r;
  r.requestId = p.requestId;
  r.sessionId = p.sessionId;
  return r;
}

definition::ChatStopResult Processor::SessionStop(const base::Context& ctx, const std::string& sessionId) {
  if (auto ops = GetChatOperations()) ops->SessionStop(ctx, sessionId);
  definition::ChatStopResult r;
  r.isSuccess = true;
  return r;
}

definition::ChatReplyListResult Processor::ReplyRequestLocal(const std::string& requestId,
                                                             const std::string& sessionId) {
  if (auto ops = GetChatOperations()) return ops->ReplyRequestLocal(requestId, sessionId);
  definition::ChatReplyListResult r;
  r.requestId = requestId;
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

std::shared_ptr<indexing::ProjectIgnore> ProjectFileIndex::GetWorkspaceIgnoreParser(const std::string& workspacePath) const {
  std::string want = util::pathx::Clean(workspacePath);
  std::lock_guard lk(mu_);
  for (const auto& folder : info_.GetWorkspaceFolders()) {
    if (util::pathx::Clean(folder) != want) continue;
    return indexing::NewProjectIgnore(want);
  }
  return nullptr;
}

indexing::WalkResult ProjectFileIndex::WalkDirectory(
    const base::Context& ctx, const std::string& folder,
    const std::function<std::optional<base::Error>(const std::string&)>& handler) const {
  auto [primary, ok] = Info().GetWorkspaceFolder();
  auto ignore = ok ? GetWorkspaceIgnoreParser(primary) : nullptr;
  auto result = indexing::WalkDirectory(ctx, ignore.get(), folder, handler);
  if (result.Err) log::FromContext(ctx).Errorf("walk workspace error: {}", result.Err->String());
  return result;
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
  // Nothing is indexed yet: the workspace counts as indexed once its index exists.
  if (!path.empty()) global::SetIndexerFlag(path, true);
  if (existed) {
    if (handler) handler(idx);
    return idx;
  }
  // A new index starts each usable folder's workspace tree, as the workspace tree indexer will.
  auto folders = info.GetWorkspaceFolders();
  core::stable::GoSafe(base::Background(), [folders] {
    for (const auto& folder : folders) {
      if (!util::IsIllegalExistingWorkspace(folder)) (void)tree::NewWorkspaceMerkleTree(folder);
    }
  }, "index");
  if (handler) core::stable::GoSafe(base::Background(), [handler, idx] { handler(idx); }, "index");
  return idx;
}

void IndexSettingsRegisterWorkspace(const std::string&) {}
void IndexSettingsUnregisterWorkspace(const std::string&) {}
void WikiRegisterWorkspace(const base::Context&, const std::string&) {}
base::Result<std::string> GetWorkspaceBranch(const std::string& path) {
  auto branch = util::git::GetWorkspaceBranch(util::uri::URIToPath(path));
  if (!branch || branch->empty()) return kNonGitBranch;
  return branch;
}
int StopWorkspaceTasks(const std::string&) { return 0; }
base::Status UpdateDBWorkspace(const std::string&, const std::string&) { return base::Ok(); }
void AddOpenedProject(const std::string& path) {
  if (path.empty()) log::Info("opened project path is empty");
}
void RemoveOpenedProject(const std::string&) {}
void AsyncRefreshProjectMemory(const std::string&, ContentProvider, ToolsContentProvider) {}
base::Result<std::shared_ptr<MemoryTool>> NewCreateMemoryTool(const definition::Json&) {
  return base::Fail("memory tools are not available");
}
base::Result<std::shared_ptr<MemoryTool>> NewSearchMemoryTool(const definition::Json&) {
  return base::Fail("memory tools are not available");
}
void UploadMissingFile(const base::Context&, const std::string&) {}
base::Status RemoveAcpCacheByWorkspacePath(const base::Context&, const std::string&) { return base::Ok(); }

}  // namespace kemor::core::transport::handler::rpc::standin
