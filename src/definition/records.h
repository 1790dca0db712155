#pragma once
// Records that nearly every part of the engine exchanges: workspace, editor identity, result envelopes,
// files, code references, context items and business tags, with the request-context helpers.
//
// JSON: keys are written in field order, optional keys are left out when empty; reading matches keys
// without regard to letter case (exact match first), ignores unknown keys and leaves missing ones at zero;
// a value that is not an object leaves a record as it is.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/errors/errors.h"
#include "util/record.h"
#include "util/texttemplate/template.h"

namespace kemor::definition {

// JSON with keys kept in the order written.
using Json = nlohmann::ordered_json;

struct WorkspaceFolder {
  std::string uri;
  std::string name;

  // The local path of the folder's uri.
  std::string GetRootPath() const;
  KEMOR_FIELDS(io("uri", s.uri); io("name", s.name);)
};
KEMOR_RECORD(WorkspaceFolder);

struct WorkspaceInfo {
  std::vector<WorkspaceFolder> WorkspaceFolders;

  // The first folder's uri, unconverted; empty without folders.
  std::string Hash() const;
  // The local path of the first folder and true; ("", false) without folders.
  std::pair<std::string, bool> GetWorkspaceFolder() const;
  std::vector<std::string> GetWorkspaceFolders() const;
  KEMOR_FIELDS(io.list("WorkspaceFolders", s.WorkspaceFolders);)
};
KEMOR_RECORD(WorkspaceInfo);

struct WorkspaceFoldersInitializeParams {
  std::vector<WorkspaceFolder> workspaceFolders;
  bool IsEmptyWorkspace() const;
  KEMOR_FIELDS(io.list("workspaceFolders", s.workspaceFolders);)
};
KEMOR_RECORD(WorkspaceFoldersInitializeParams);

struct IdeConfig {
  std::string ideSeries;
  std::string idePlatform;
  std::string ideVersion;
  std::string pluginVersion;
  std::string pluginPublisher;
  std::string pluginName;
  std::string appRoot;
  KEMOR_FIELDS(io.opt("ideSeries", s.ideSeries); io.opt("idePlatform", s.idePlatform); io.opt("ideVersion", s.ideVersion);
               io.opt("pluginVersion", s.pluginVersion); io.opt("pluginPublisher", s.pluginPublisher);
               io.opt("pluginName", s.pluginName); io.opt("appRoot", s.appRoot);)
};
KEMOR_RECORD(IdeConfig);
// Request contexts carry the caller's IDE configuration under this key ("context_key_ideConfig"); the
// dispatch sets it, telemetry and the chat helpers read it.
extern const base::ContextKey<IdeConfig> kContextKeyIdeConfig;

// A file given by path whose bytes are read once, lazily, and kept. Copies share the loaded bytes.
class VirtualFile {
 public:
  VirtualFile() : VirtualFile(std::string()) {}
  explicit VirtualFile(std::string filePath);
  // A file whose bytes are already known.
  VirtualFile(std::string filePath, std::string content);

  // The bytes, read on the first call. A failed read is returned and tried again on the next call;
  // so is an empty file (empty bytes count as not read yet).
  base::Result<std::string_view> GetFileContent() const;
  // LF bytes of the content held so far (0 before the first read); never reads the file.
  int64_t GetFileContentLineFeed() const;
  const std::string& GetFilePath() const { return filePath_; }

 private:
  struct State;
  std::string filePath_;
  std::shared_ptr<State> state_;
};

struct CodeReference {
  std::string filePath;
  std::string fileName;
  std::string code;
  std::string key;
  std::string modulePath;
  std::string type;
  std::string GetId() const { return fileName + ":" + key; }
  KEMOR_FIELDS(io.opt("filePath", s.filePath); io.opt("fileName", s.fileName); io("code", s.code); io("key", s.key);
               io.opt("modulePath", s.modulePath); io.opt("type", s.type);)
  KEMOR_TEMPLATE_FIELDS(f("FilePath", s.filePath); f("FileName", s.fileName); f("Code", s.code); f("Key", s.key);
                        f("ModulePath", s.modulePath); f("Type", s.type);)
};
KEMOR_RECORD(CodeReference);
KEMOR_TEMPLATE_RECORD(CodeReference);

struct ContextItem {
  std::string identifier;
  std::string name;
  std::string key;
  Json value;
  Json extra = Json::object();
  std::string contextProviderName;
  KEMOR_FIELDS(io("identifier", s.identifier); io("name", s.name); io("key", s.key); io.any("value", s.value);
               io.any("extra", s.extra); io("contextProviderName", s.contextProviderName);)
};
KEMOR_RECORD(ContextItem);

struct BusinessInfo {
  std::string product;
  std::string version;
  std::string type;
  std::string id;
  int64_t begin_at = 0;
  int64_t end_at = 0;
  std::string stage;
  std::string name;
  std::string instance_id;
  std::string generation_type;
  std::string sub_task;
  KEMOR_FIELDS(io.opt("product", s.product); io.opt("version", s.version); io.opt("type", s.type); io.opt("id", s.id);
               io.opt("begin_at", s.begin_at); io.opt("end_at", s.end_at); io.opt("stage", s.stage);
               io.opt("name", s.name); io.opt("instance_id", s.instance_id);
               io.opt("generation_type", s.generation_type); io.opt("sub_task", s.sub_task);)
};
KEMOR_RECORD(BusinessInfo);

struct BaseResult {
  std::string requestId;
  std::string errorCode;
  std::string errorMessage;
  Json extraInfo;  // optional object
  Json Result;
  bool IsSuccess() const { return errorCode.empty(); }
  // "Result" only under that exact key: a derived record's own "result" is another key.
  KEMOR_FIELDS(io("requestId", s.requestId); io("errorCode", s.errorCode); io("errorMessage", s.errorMessage);
               io.members("extraInfo", s.extraInfo); io.exact("Result", s.Result);)
};
KEMOR_RECORD(BaseResult);

struct Response {
  std::string requestId;
  bool success = false;
  std::string errorCode;
  std::string errorMessage;
  Json data;
  KEMOR_FIELDS(io("requestId", s.requestId); io("success", s.success); io("errorCode", s.errorCode);
               io("errorMessage", s.errorMessage); io.any("data", s.data);)
};
KEMOR_RECORD(Response);

Response NewSuccessResponse(Json data);
Response NewErrorResponse(std::string errorCode, std::string message, Json data);
Response BuildErrorResponse(std::string errorCode, std::string message);
Response BuildSystemErrorResponse();

struct NotificationError {
  std::string code;
  std::string message;
  std::string requestId;
  Json extra;
  KEMOR_FIELDS(io("code", s.code); io("message", s.message); io("requestId", s.requestId); io.any("extra", s.extra);)
};
KEMOR_RECORD(NotificationError);

struct PageInfo {
  int64_t Page = 0;
  int64_t Size = 0;
  int64_t GetStartRow() const { return Size * (Page - 1); }
};
inline constexpr PageInfo PageInfoAll{1, 999999};

// A page of records of any kind.
template <class T>
struct PageResult {
  Json requestId;  // a JSON-RPC id (number or text); null when unset
  bool success = false;
  int64_t total = 0;
  int64_t pageSize = 0;
  int64_t page = 0;
  std::vector<T> records;
  core::errors::ErrorPtr error;
  std::string reason;
};

template <class T>
PageResult<T> NewPageResult(int64_t total, int64_t pageSize, int64_t page, std::vector<T> records) {
  PageResult<T> r;
  r.success = true;
  r.total = total;
  r.pageSize = pageSize;
  r.page = page;
  r.records = std::move(records);
  return r;
}
template <class T>
PageResult<T> NewEmptyPageResult(int64_t pageSize, int64_t page) {
  return NewPageResult<T>(0, pageSize, page, {});
}
template <class T>
PageResult<T> NewErrorPageResult(int64_t pageSize, int64_t page, const core::errors::ErrorPtr& err) {
  PageResult<T> r;
  r.pageSize = pageSize;
  r.page = page;
  if (err) {
    r.error = std::make_shared<const core::errors::Error>(*err);
    r.reason = err->String();
  }
  return r;
}

// Request context: the workspace travels under the key "context_key_workspace".
extern const base::ContextKey<WorkspaceInfo> kContextKeyWorkspace;
base::Context WithWorkspace(const base::Context& ctx, WorkspaceInfo info);
std::string GetWorkspacePathFromContext(const base::Context& ctx);

WorkspaceInfo NewWorkspaceInfo(const std::string& workspacePath);

// MD5 of the path bytes (32 lower-case hex digits); SHA-256 of the content (64 digits).
std::string GetWorkspaceId(std::string_view workspacePath);
std::string GetFileId(std::string_view content);

std::string GetPreferredLanguageDesc(const std::string& code);

class SnapshotProvider {
 public:
  virtual ~SnapshotProvider() = default;
  virtual std::pair<std::string, bool> GetSnapshot(const std::string& filePath, int64_t line) = 0;
};
void RegisterSnapshotProvider(std::shared_ptr<SnapshotProvider> provider);
std::shared_ptr<SnapshotProvider> GetSnapshotProvider();

// Package constants.
inline constexpr std::string_view ContextFilterBizTypeChatAsk = "chat";
inline constexpr std::string_view ContextFilterBizTypeCompletion = "completion";
inline constexpr std::string_view DataRegionTypeCodebase = "codebase";
inline constexpr std::string_view DataRegionTypeRemoteAgent = "remote_agent";
inline constexpr std::string_view DataPolicySignErrorKey = "data_policy_sign_error";
inline constexpr std::string_view DataPolicySignErrorText = "Data policy sign error";
inline constexpr std::string_view DefaultRemoteRagLang = "javascript,typescript,vue,java,c-sharp,go,python,c/c++";
inline constexpr bool DefaultCodebaseCompletionRagEnable = true;
inline constexpr bool DefaultRemoteRagRefreshCacheEnable = true;
inline constexpr bool DefaultRemoteRagSyncModeEnable = true;
inline constexpr int64_t DefaultRemoteRagSyncModeTimeout = 300;
inline constexpr bool DefaultBleveSuffixExtendEnable = false;
inline constexpr int ZarnWebSocketDefaultPort = 56510;
inline constexpr int ZarnWebSocketPluginDefaultPort = 57010;
inline constexpr int ZarnHttpDefaultPort = 57510;
inline constexpr int ZarnProfileWebSocketDefaultPort = 58510;
inline constexpr char32_t IllegalReplaceChar = 65533;
extern const base::Error ErrNotSupportLanguage;   // "not support language"
extern const base::Error ErrNotSupportIndexType;  // "not support index type"

// Records are encoded with ordered keys: Encode(record) gives the JSON text in field order.
template <class T>
std::string Encode(const T& v) {
  Json j;
  to_json(j, v);
  return j.dump();
}

// Reading helper: the member named `key`, exact match first, then ignoring letter case; null if absent.
using util::record::FindKey;

}  // namespace kemor::definition
