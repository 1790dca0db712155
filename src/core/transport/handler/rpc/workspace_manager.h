#pragma once
// Per-client workspace state: initialise, folder changes, closing and forgetting clients.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/transport/handler/rpc/rpc.h"

namespace kemor::core::transport::handler::rpc {

struct ClientInfo {
  std::string name;
  std::string version;
};

// The parameters of `initialize`: the editor's fields, the folders, the editor identity inline,
// `allowStatistics` and `configuration`.
struct InitializeParams {
  std::optional<int64_t> processId;
  std::optional<ClientInfo> clientInfo;
  std::string rootPath;
  std::string rootUri;
  Json capabilities;
  Json initializationOptions;
  std::string trace;
  std::string preferredLanguage;
  bool isEnableAutoMemory = false;
  Json workDoneToken;
  std::vector<definition::WorkspaceFolder> workspaceFolders;
  definition::IdeConfig ide;
  bool allowStatistics = false;
  ProjectConfiguration configuration;
};

struct InitializeResult {
  Json capabilities = Json::object();
  std::string serverName;
  std::string serverVersion;
  std::map<std::string, std::string> features;
};

struct WorkspaceFoldersChangeEvent {
  std::vector<definition::WorkspaceFolder> added;
  std::vector<definition::WorkspaceFolder> removed;
};

struct WorkspaceCloseResult {
  bool success = false;
  std::string message;
  int64_t stoppedTasks = 0;
};

class WorkspaceManager {
 public:
  virtual ~WorkspaceManager() = default;
  virtual void CleanupClient(const tr::ClientPtr& client) = 0;
  virtual base::Result<WorkspaceCloseResult> CloseWorkspace(const tr::ClientPtr& client,
                                                            const std::vector<definition::WorkspaceFolder>& folders) = 0;
  virtual std::pair<definition::WorkspaceInfo, bool> GetWorkspace(const tr::ClientPtr& client) = 0;
  virtual base::Result<InitializeResult> Initialize(const tr::ClientPtr& client, InitializeParams& params) = 0;
  virtual bool IsInitialized(const tr::ClientPtr& client) = 0;
  virtual base::Result<definition::WorkspaceInfo> UpdateWorkspaceFolders(const tr::ClientPtr& client,
                                                                         const WorkspaceFoldersChangeEvent& event) = 0;
};

class DefaultWorkspaceManager : public WorkspaceManager {
 public:
  explicit DefaultWorkspaceManager(ZarnServer* server) : server_(server) {}
  void CleanupClient(const tr::ClientPtr& client) override;
  base::Result<WorkspaceCloseResult> CloseWorkspace(const tr::ClientPtr& client,
                                                    const std::vector<definition::WorkspaceFolder>& folders) override;
  std::pair<definition::WorkspaceInfo, bool> GetWorkspace(const tr::ClientPtr& client) override;
  base::Result<InitializeResult> Initialize(const tr::ClientPtr& client, InitializeParams& params) override;
  bool IsInitialized(const tr::ClientPtr& client) override;
  base::Result<definition::WorkspaceInfo> UpdateWorkspaceFolders(const tr::ClientPtr& client,
                                                                 const WorkspaceFoldersChangeEvent& event) override;

 private:
  ZarnServer* server_;
};

// The wiki key of a folder: uri#wiki#branch#wiki#language.
std::string WikiKey(const std::string& uri, const std::string& branch, const std::string& preferredLanguage);
// The feature-flag scope of an IDE series: "vscode", "jetbrains" or "" (none).
std::string ExperimentScope(const std::string& ideSeries);

// The trimmed text of the first of AGENTS.md, AGENTS.MD, agents.md, Agents.md, agents.MD, Agents.MD
// found in the folder; empty when none exists or it cannot be read.
std::string readAgentsMDFile(const std::string& workspacePath);
// The Markdown list of the folder's AGENTS.md and its model-decision and always-on rules, at most five
// entries, and the number of entries.
std::pair<std::string, int> buildRulesContent(const std::string& workspacePath);
// The Markdown list of the memory-writing and memory-search tools, and their number.
std::pair<std::string, int> buildToolsContent();

// A project rule as the memory refresh lists it.
struct WorkspaceRule {
  std::string Name;
  std::string Trigger;
  std::string Description;
  std::string Content;
  bool IsEmpty = false;
  bool HasFormatErr = false;
};
// The project's rules whose trigger is one of `triggers`.
using RulesSource = std::function<base::Result<std::vector<std::shared_ptr<WorkspaceRule>>>(
    const std::string& workspacePath, const std::vector<std::string>& triggers)>;
// Where the rules come from: the rule files, installed at start. Without a source there are none.
void SetProjectRulesSource(RulesSource source);

namespace detail {
using ToolMaker = std::function<base::Result<std::shared_ptr<standin::MemoryTool>>(const Json& config)>;
std::pair<std::string, int> BuildRulesContent(const std::string& workspacePath, const RulesSource& rules);
std::pair<std::string, int> BuildToolsContent(const std::vector<ToolMaker>& makers);
}  // namespace detail

void to_json(Json& j, const InitializeParams& v);
void from_json(const Json& j, InitializeParams& v);
void to_json(Json& j, const InitializeResult& v);
void from_json(const Json& j, WorkspaceFoldersChangeEvent& v);
void to_json(Json& j, const WorkspaceCloseResult& v);

}  // namespace kemor::core::transport::handler::rpc
