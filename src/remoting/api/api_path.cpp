#include "remoting/api/api_path.h"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace kemor::remoting::api {
namespace {

struct Row {
  const char* name;
  const char* path;
  const char* version;
  const char* module;
  int type;
  const char* description;
};

// clang-format off
const Row kDefaultRows[] = {
    {"UrlPathAlgoPrefix", "/algo", "", "system", 1, "the prefix of service URLs"},
    {"UrlPathReportHeartbeat", "/api/v1/heartbeat", "v1", "system", 1, "heartbeat report"},
    {"UrlPathReportHeartbeatTelemetry", "/telemetry/api/v1/heartbeat", "v2", "system", 1, "heartbeat report, newer form"},
    {"UrlPathReportTracking", "/api/v1/tracking", "v1", "system", 1, "telemetry event report"},
    {"UrlPathPing", "/api/v1/ping", "v1", "system", 1, "client ping"},
    {"UrlPathServerMetaUriPath", "/api/v1/server/version", "v1", "system", 1, "server version information"},
    {"UrlPathLogin", "/device/selectAccounts", "", "auth", 1, "first page of the editor plug-in's login"},
    {"UrlPathAuthLogin", "/users/login", "", "auth", 1, "server-side login page"},
    {"UrlPathLogout", "/users/logout", "", "auth", 1, "plug-in logout page"},
    {"UrlPathLogoutReport", "/api/v3/user/logout", "v3", "auth", 1, "logout report"},
    {"UrlPathLoginReport", "/api/v3/user/login", "v3", "auth", 1, "login report"},
    {"UrlPathCustomLoginAuth", "/api/v2/user/customLoginAuth", "v2", "auth", 1, "custom login authentication"},
    {"UrlRefreshToken", "/api/v3/user/refresh_token", "v3", "auth", 1, "token refresh"},
    {"UrlPathModelServiceInvoke", "/api/v2/service/pro/%s/%s", "v1", "model", 2, "model service call (call form, service name)"},
    {"UrlPathRerankServiceInvoke", "/api/v2/service/pro/rerank", "v2", "model", 2, "rerank"},
    {"UrlRequestRemoteToken", "/api/v3/user/remoteToken", "v3", "auth", 1, "remote token"},
    {"UrlPathPollDeviceTokenUrl", "/api/v3/user/oauth2/deviceToken/poll", "v3", "auth", 1, "device-token polling"},
    {"UrlPathDeleteChatByRequestId", "/api/v2/service/chat/delete/record:byRequestId", "v2", "chat", 1, "delete a chat record by request id"},
    {"UrlPathAgentQueueStatus", "/api/v2/service/ask/queue/status", "v2", "chat", 2, "agent queue status"},
    {"UrlPathAskFinishUrl", "/api/v2/service/ask/finish", "v2", "chat", 2, "ask finished"},
    {"UrlPathCodebaseEmbedding", "/api/v2/service/codebase/embedding", "v2", "codebase", 4, "code embedding"},
    {"UrlPathCodebaseEmbeddingK2", "/api/v2/service/codebase/embedding_k2", "v2", "codebase", 4, "code embedding, second model"},
    {"UrlPathCodebaseEmbeddingPremise", "/api/v2/service/embedding", "v2", "codebase", 4, "code embedding of dedicated and private-cloud deployments"},
    {"UrlPathCodebaseGetBundle", "/api/v2/service/codebase/operation/getBundle", "v2", "codebase", 4, "get an index bundle"},
    {"UrlPathCodebaseGenerateBundle", "/api/v2/service/codebase/operation/generateBundle", "v2", "codebase", 4, "generate an index bundle"},
    {"UrlPathCodebaseFileCheckStatus", "/api/v2/service/codebase/file/checkStatus", "v2", "codebase", 4, "file status check"},
    {"UrlPathCodebaseFileCheckStatusV2", "/api/v2/service/codebase/file/checkStatusV2", "v2", "codebase", 4, "file status check, second form"},
    {"UrlPathCodebaseFileUpload", "/api/v2/service/codebase/file/upload", "v2", "codebase", 4, "file upload"},
    {"UrlPathGetMissingFileIds", "/api/v2/service/codebase/file/bfDiscover", "v2", "codebase", 4, "ids of files the server lacks"},
    {"UrlPathCodebaseFileGetChunks", "/api/v2/service/codebase/file/getChunks", "v2", "codebase", 4, "chunks of a file"},
    {"UrlPathCodebaseSyncInitCodebase", "/api/v2/service/codebase/sync/initCodebase", "v2", "codebase", 4, "start of synchronisation"},
    {"UrlPathCodebaseSyncGetMerkleNode", "/api/v2/service/codebase/sync/getMerkleNode", "v2", "codebase", 4, "one Merkle tree node"},
    {"UrlPathCodebaseSyncBatchGetMerkleNodes", "/api/v2/service/codebase/sync/batchGetMerkleNodes", "v2", "codebase", 4, "several Merkle tree nodes"},
    {"UrlPathCodebaseSyncUpdateMerkleNodes", "/api/v2/service/codebase/sync/updateMerkleNodes", "v2", "codebase", 4, "update of Merkle tree nodes"},
    {"UrlPathCodebaseSyncGetCopyNamespaceStatus", "/api/v2/service/codebase/sync/getCopyNamespaceStatus", "v2", "codebase", 4, "status of a namespace copy"},
    {"UrlPathCodebaseSyncStartSync", "/api/v2/service/codebase/sync/startSync", "v2", "codebase", 4, "begin a sync, taking the distributed lock"},
    {"UrlPathCodebaseSyncEndSync", "/api/v2/service/codebase/sync/endSync", "v2", "codebase", 4, "end a sync, releasing the distributed lock"},
    {"UrlPathCodebaseSyncRefreshLock", "/api/v2/service/codebase/sync/refreshLock", "v2", "codebase", 4, "renew the distributed lock"},
    {"UrlPathCodebaseSearchRetrieveChunks", "/api/v2/service/codebase/search/retrieveChunks", "v2", "codebase", 4, "vector retrieval"},
    {"UrlPathCodebaseOperationDeleteCodebase", "/api/v2/service/codebase/operation/deleteCodebase", "v2", "codebase", 4, "delete a codebase"},
    {"UrlPathCodebaseOperationWarmupCodebase", "/api/v2/service/codebase/operation/warmupCodebase", "v2", "codebase", 4, "warm up a codebase"},
    {"UrlPathCodebasePing", "/api/v2/service/codebase/ping", "v2", "codebase", 4, "codebase service health check"},
    {"UrlPathCodebaseBatchGetCommitStatus", "/api/v2/service/codebase/commit/batchGetCommitStatus", "v2", "codebase", 4, "status of several commits"},
    {"UrlPathCodebaseBatchBuildCommitMsg", "/api/v2/service/codebase/commit/batchBuildCommitMsg", "v2", "codebase", 4, "build messages of several commits"},
    {"UrlPathCodebaseBatchGetCommitMsg", "/api/v2/service/codebase/commit/batchGetCommitMsg", "v2", "codebase", 4, "messages of several commits"},
    {"UrlPathCodebaseBatchGetCommitEmbedding", "/api/v2/service/codebase/commit/batchGetCommitEmbedding", "v2", "codebase", 4, "embeddings of several commits"},
    {"UrlPathCodebaseWikiFindSimilar", "/api/v2/service/codebase/wiki/findSimilarDereZuza", "v2", "codebase", 4, "similar repositories that have a generated wiki"},
    {"UrlPathGrantAuthInfo", "/api/v3/user/grantAuthInfos", "v3", "user", 1, "organisations the user may act for"},
    {"UrlPathQueryAuthStatus", "/api/v3/user/status", "v3", "user", 1, "authorisation status"},
    {"UrlPathUserDataNodeEndpoint", "/api/v3/user/region", "v3", "user", 1, "endpoint of the user's data node"},
    {"UrlPathUserDataNodeEndpointV2", "/api/v3/user/data_region", "v3", "user", 1, "endpoint of the user's data node, chosen by the server"},
    {"UrlPathGetDataPolicy", "/api/v2/config/getDataPolicy", "v2", "config", 1, "data-policy consent status"},
    {"UrlPathUpdateDataPolicy", "/api/v2/config/updateDataPolicy", "v2", "config", 1, "update of the data-policy consent"},
    {"AllocateWorkspaceEndpoint", "/api/v2/remoteAgent/kemor/workspaces/allocate", "v2", "remoteAgent", 5, "allocate a workspace"},
    {"CreateTaskEndpoint", "/api/v2/remoteAgent/kemor/tasks", "v2", "remoteAgent", 5, "create a task"},
    {"UpdateTaskEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s", "v2", "remoteAgent", 5, "update a task"},
    {"GetTaskEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s", "v2", "remoteAgent", 5, "get a task"},
    {"ListTasksEndpoint", "/api/v2/remoteAgent/kemor/tasks", "v2", "remoteAgent", 5, "list tasks"},
    {"ListAllTasksEndpoint", "/api/v2/remoteAgent/kemor/tasks", "v2", "remoteAgent", 5, "list all tasks"},
    {"WatchTaskEventsEndpoint", "/api/v2/remoteAgent/sse/kemor/tasks/%s/events/stream", "v2", "remoteAgent", 5, "event stream of a task"},
    {"UpdateTaskStatusEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/status", "v2", "remoteAgent", 5, "update a task's status"},
    {"DeleteTaskEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s", "v2", "remoteAgent", 5, "delete a task"},
    {"CancelTaskEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/cancel", "v2", "remoteAgent", 5, "cancel a task"},
    {"ResumeTaskEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/resume", "v2", "remoteAgent", 5, "resume a task"},
    {"ExecuteTaskEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/executions", "v2", "remoteAgent", 5, "executions of a task"},
    {"GetUserChatTaskStatsEndpoint", "/api/v2/remoteAgent/kemor/tasks/user-stats", "v2", "remoteAgent", 5, "the user's task statistics"},
    {"WatchUserEventsEndpoint", "/api/v2/remoteAgent/sse/kemor/user/events/stream", "v2", "remoteAgent", 5, "event stream of the user"},
    {"GetTaskBootLogEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/executions/boot-log", "v2", "remoteAgent", 5, "start-up log of a task"},
    {"TaskFileChangeEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/file-changes", "v2", "remoteAgent", 5, "file changes of a task"},
    {"ActionFlowEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/action-flow", "v2", "remoteAgent", 5, "action flow of a task"},
    {"DesignEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/design", "v2", "remoteAgent", 5, "design document of a task"},
    {"MessageEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/messages", "v2", "remoteAgent", 5, "messages of a task"},
    {"ReportEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/reports", "v2", "remoteAgent", 5, "reports of a task"},
    {"ExecutionSessionEndpoint", "/api/v2/remoteAgent/kemor/tasks/%s/%s/sessions", "v2", "remoteAgent", 5, "remote sessions of an execution"},
    {"RemoteSessionRecordEndpoint", "/api/v2/remoteAgent/kemor/sessions/%s/records", "v2", "remoteAgent", 5, "records of a remote session"},
    {"SessionMessagesEndpoint", "/api/v2/remoteAgent/kemor/sessions/%s/messages", "v2", "remoteAgent", 5, "messages of a session"},
    {"CreateBuildTaskEndpoint", "/api/v2/remoteAgent/kemor/configuration/builders", "v2", "remoteAgent", 5, "configuration builders"},
    {"GetBuildTaskLogsEndpoint", "/api/v2/remoteAgent/kemor/configuration/builders/%s/logs", "v2", "remoteAgent", 5, "logs of a configuration builder"},
    {"UrlPathScriptDownloadApi", "/api/v2/extension/script/download", "v2", "extension", 1, "script download"},
    {"UrlPathExtensionNodeVmDownload", "/api/v1/extension/vm/download", "v1", "extension", 1, "download of the extension host's run time"},
    {"UrlPathPullServerConfigUrl", "/api/v2/extension/config/pull", "v2", "extension", 1, "server-side extension configuration"},
    {"UrlPathMcpListRecommendUrl", "/api/v1/mcp/pemzo/server/recommend", "v1", "mcp", 1, "recommended MCP servers"},
    {"UrlPathMcpSearchServerUrl", "/api/v1/mcp/pemzo/server/search", "v1", "mcp", 1, "MCP server search"},
    {"UrlPathMcpGetServerInfo", "/api/v1/mcp/pemzo/server/info?serverId=%s", "v1", "mcp", 1, "one MCP server's information"},
    {"UrlPathFeedBackApiUrl", "/api/v2/feedback/dislike", "v2", "feedback", 1, "negative feedback"},
    {"UrlPathToolWebSearchUrl", "/api/v1/webSearch/unifiedSearch", "v1", "search", 2, "unified web search"},
    {"UrlPathOneSearchUrl", "/api/v1/webSearch/oneSearch", "v1", "search", 2, "aggregated web search"},
    {"UrlPathRefineQueryEndpoint", "/api/v2/service/refineQuery", "v2", "search", 1, "query refinement"},
    {"UrlPathQueryCodeEndpoint", "/api/v2/service/queryCode", "v2", "search", 1, "code query"},
    {"UrlPathQueryDocEndpoint", "/api/v2/service/queryDocExt", "v2", "search", 1, "document query"},
    {"UrlPathQueryDocListURI", "/api/v2/service/queryKBList", "v2", "search", 1, "knowledge-base list"},
    {"UrlPathUploadFileEndpoint", "/api/v2/file/diagnose/upload", "v2", "file", 1, "diagnosis file upload"},
    {"UrlPathUploadImageEndpoint", "/api/v2/image/upload", "v2", "image", 1, "image upload"},
    {"UrlPathModelQueryUrl", "/api/v2/model/list", "v2", "model", 2, "model list"},
    {"UrlPathByokConfig", "/api/v2/byok/config", "v2", "model", 1, "bring-your-own-key configuration"},
    {"UrlPathByokCheck", "/api/v2/byok/check", "v2", "model", 1, "check of a bring-your-own-key configuration"},
    {"UrlPathWikiLineUpUrl", "/api/v2/service/wiki/queue", "v2", "wiki", 2, "wiki generation queue"},
    {"UrlPathWikiReleaseLineUpUrl", "/api/v2/service/wiki/finish", "v2", "wiki", 2, "wiki generation finished"},
    {"UrlPathQueryRegionEndpoints", "/api/v2/service/region/endpoints", "v2", "system", 1, "region endpoints"},
    {"UrlPathQueryRegionEndpointsV3", "/api/v3/service/region/endpoints", "v3", "system", 1, "region endpoints, newer form"},
    {"UrlPathChooseModelEndpoint", "/api/v2/service/pro/invoke/choose_model", "v2", "system", 2, "model routing choice"},
    {"UrlPathChooseModelV2Endpoint", "/api/v2/service/invoke/choose_model", "v2", "system", 2, "model routing choice, second form"},
    {"UrlGithubConnectionEndpoint", "/api/v2/service/integrations/github/app/authorizes", "v3", "auth", 1, "the user's GitHub connection"},
    {"UrlSupabaseAuthStatus", "/api/v2/service/integrations/supabase/authorizes", "v3", "auth", 1, "the user's Supabase connection"},
    {"UrlSupabaseAccessToken", "/api/v2/service/integrations/supabase/app/access-token/exchange", "v3", "auth", 1, "Supabase access token exchange"},
    {"UrlRepositoryPermission", "/api/v2/service/integrations/github/app/repo-status", "v3", "auth", 1, "the user's rights on a GitHub repository"},
    {"UrlExchangeAccessToken", "/api/v2/service/integrations/github/app/install-access-token/exchange", "v3", "auth", 1, "GitHub access token exchange"},
    {"UrlPathKemorFastNESUrl", "/api/v1/service/next_edit_predict", "v1", "model", 3, "next-edit prediction service"},
    {"UrlPathBusinessFinish", "/api/v2/service/business/finish", "v2", "credit", 2, "end of a business run's accounting"},
    {"UrlPathGetOrganizationTag", "/api/v1/organizations/%s/tags", "v2", "user", 1, "tags of an organisation"},
    {"UrlPathCheckCodebaseStatus", "/api/v1/inner/organizations/%s/codebaseStatusChecks", "v2", "user", 1, "codebase status checks of an organisation"},
    {"UrlPathKnowledgePolicy", "/api/v1/organizations/%s/knowledgePolicy", "v1", "knowledge", 1, "knowledge-sharing policy of an organisation"},
    {"UrlPathKnowledgeBatchSync", "/api/v1/organizations/%s/knowledgeItems/batch", "v1", "knowledge", 1, "batch write of knowledge items"},
};
// clang-format on

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find('/', start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences decoded; a malformed one stays as it is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A URL with a scheme: "<letters>://" at the start.
bool HasScheme(std::string_view s, size_t& after_authority) {
  size_t colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  size_t start = colon + 3;
  size_t end = s.find_first_of("/?#", start);
  after_authority = end == std::string_view::npos ? s.size() : end;
  return true;
}

}  // namespace

void APIPathRegistry::Register(const std::string& name, APIPath path) {
  if (paths_.count(name) != 0) throw std::logic_error(fmt::format("API path with name '{}' already exists", name));
  paths_.emplace(name, std::move(path));
}

std::optional<APIPath> APIPathRegistry::Get(const std::string& name) const {
  auto it = paths_.find(name);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

std::string cleanURL(std::string_view url) {
  if (url.empty()) return "";
  std::string path;
  size_t after = 0;
  if (HasScheme(url, after)) {
    std::string_view rest = url.substr(after);
    rest = rest.substr(0, rest.find_first_of("?#"));
    path = PercentDecode(rest);
  } else {
    std::string_view rest = url.substr(0, url.find('?'));
    rest = rest.substr(0, rest.find('#'));
    path = std::string(rest);
  }
  if (path.rfind("/algo", 0) == 0) path.erase(0, 5);
  return path;
}

bool matchPattern(std::string_view pattern, std::string_view path) {
  auto ps = Split(Trim(pattern));
  auto xs = Split(Trim(path));
  if (ps.size() != xs.size()) return false;
  for (size_t i = 0; i < ps.size(); ++i) {
    if (ps[i].find('%') != std::string_view::npos) continue;
    if (ps[i] != xs[i]) return false;
  }
  return true;
}

std::optional<APIPath> APIPathRegistry::GetMatchedPath(std::string_view url) const {
  std::string path = cleanURL(url);
  if (path.empty()) return std::nullopt;
  for (const auto& [_, p] : paths_) {
    if (p.Path == path) return p;
  }
  for (const auto& [_, p] : paths_) {
    if (p.Path.find('%') != std::string::npos && matchPattern(p.Path, path)) return p;
  }
  return std::nullopt;
}

APIPathRegistry NewAPIPathRegistry() { return APIPathRegistry{}; }

const APIPathRegistry& GlobalAPIPathRegistry() {
  static const APIPathRegistry registry = [] {
    APIPathRegistry r;
    for (const Row& row : kDefaultRows) {
      std::string name = row.name;
      r.Register(name, APIPath{row.path, row.version, row.module, row.description, row.type,
                               name == "UrlPathCustomLoginAuth" ? "" : "3.0.0"});
    }
    return r;
  }();
  return registry;
}

}  // namespace kemor::remoting::api
