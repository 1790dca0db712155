#include "definition/records.h"

#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "util/uri/uri.h"

namespace kemor::definition {

const base::ContextKey<WorkspaceInfo> kContextKeyWorkspace{"context_key_workspace"};
const base::Error ErrNotSupportLanguage = base::Error::Sentinel("not support language");
const base::Error ErrNotSupportIndexType = base::Error::Sentinel("not support index type");

// ---- workspace -------------------------------------------------------------------------------------

std::string WorkspaceFolder::GetRootPath() const { return util::uri::URIToPath(uri); }

std::string WorkspaceInfo::Hash() const { return WorkspaceFolders.empty() ? std::string() : WorkspaceFolders[0].uri; }

std::pair<std::string, bool> WorkspaceInfo::GetWorkspaceFolder() const {
  if (WorkspaceFolders.empty()) return {"", false};
  return {WorkspaceFolders[0].GetRootPath(), true};
}

std::vector<std::string> WorkspaceInfo::GetWorkspaceFolders() const {
  std::vector<std::string> out;
  out.reserve(WorkspaceFolders.size());
  for (const auto& f : WorkspaceFolders) out.push_back(f.GetRootPath());
  return out;
}

bool WorkspaceFoldersInitializeParams::IsEmptyWorkspace() const {
  return workspaceFolders.empty() || workspaceFolders[0].uri.empty();
}

base::Context WithWorkspace(const base::Context& ctx, WorkspaceInfo info) {
  return base::WithValue(ctx, kContextKeyWorkspace, std::move(info));
}

std::string GetWorkspacePathFromContext(const base::Context& ctx) {
  const WorkspaceInfo* w = ctx.Value(kContextKeyWorkspace);
  if (w == nullptr || w->WorkspaceFolders.empty()) return "";
  return util::uri::URIToPath(w->WorkspaceFolders[0].uri);
}

WorkspaceInfo NewWorkspaceInfo(const std::string& workspacePath) {
  std::string trimmed = workspacePath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (trimmed == "/") name = "/";
  if (trimmed.empty()) name = ".";
  return WorkspaceInfo{{WorkspaceFolder{workspacePath, name}}};
}

// ---- virtual file ----------------------------------------------------------------------------------

struct VirtualFile::State {
  std::mutex contentMutex;
  std::atomic<bool> loaded{false};
  std::string fileContent;  // written once, before `loaded` is set; read-only afterwards
};

VirtualFile::VirtualFile(std::string filePath) : filePath_(std::move(filePath)), state_(std::make_shared<State>()) {}

VirtualFile::VirtualFile(std::string filePath, std::string content) : VirtualFile(std::move(filePath)) {
  if (content.empty()) return;  // empty bytes count as not read yet
  state_->fileContent = std::move(content);
  state_->loaded.store(true, std::memory_order_release);
}

base::Result<std::string_view> VirtualFile::GetFileContent() const {
  if (state_->loaded.load(std::memory_order_acquire)) return std::string_view(state_->fileContent);
  std::lock_guard lock(state_->contentMutex);
  if (state_->loaded.load(std::memory_order_relaxed)) return std::string_view(state_->fileContent);
  std::ifstream in(filePath_, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", filePath_, std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return base::Failf("read {}: {}", filePath_, std::strerror(errno));
  std::string bytes = std::move(ss).str();
  if (bytes.empty()) return std::string_view();  // an empty file is read again on the next call
  state_->fileContent = std::move(bytes);
  state_->loaded.store(true, std::memory_order_release);
  return std::string_view(state_->fileContent);
}

int64_t VirtualFile::GetFileContentLineFeed() const {
  if (!state_->loaded.load(std::memory_order_acquire)) return 0;
  int64_t n = 0;
  for (char c : state_->fileContent) n += c == '\n';
  return n;
}

// ---- responses -------------------------------------------------------------------------------------

Response NewSuccessResponse(Json data) {
  Response r;
  r.success = true;
  r.data = std::move(data);
  return r;
}

Response NewErrorResponse(std::string errorCode, std::string message, Json data) {
  Response r;
  r.errorCode = std::move(errorCode);
  r.errorMessage = std::move(message);
  r.data = std::move(data);
  return r;
}

Response BuildErrorResponse(std::string errorCode, std::string message) {
  return NewErrorResponse(std::move(errorCode), std::move(message), nullptr);
}

Response BuildSystemErrorResponse() {
  return BuildErrorResponse("500", "Sorry, something went wrong. Please try again");
}

// ---- ids -------------------------------------------------------------------------------------------

namespace {
std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    s.push_back(kHex[out[i] >> 4]);
    s.push_back(kHex[out[i] & 0xf]);
  }
  return s;
}
}  // namespace

std::string GetWorkspaceId(std::string_view workspacePath) { return Digest(EVP_md5(), workspacePath); }
std::string GetFileId(std::string_view content) { return Digest(EVP_sha256(), content); }

std::string GetPreferredLanguageDesc(const std::string& code) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"zh", "Chinese(中文)"},        {"en", "English(English)"}, {"es", "Spanish(Español)"},
      {"fr", "French(Français)"},     {"pt", "Portuguese(Português)"}, {"ja", "Japanese(日本語)"},
      {"de", "German(Deutsch)"},      {"ko", "Korean(한국어)"},
  };
  for (const auto& [needle, desc] : kTable) {
    if (code.find(needle) != std::string::npos) return desc;
  }
  return code;
}

// ---- snapshot provider -----------------------------------------------------------------------------

namespace {
std::shared_mutex snapshotProviderMutex;
std::shared_ptr<SnapshotProvider>& GlobalSnapshotProvider() {
  static auto* p = new std::shared_ptr<SnapshotProvider>();  // never destroyed
  return *p;
}
}  // namespace

void RegisterSnapshotProvider(std::shared_ptr<SnapshotProvider> provider) {
  std::unique_lock lock(snapshotProviderMutex);
  GlobalSnapshotProvider() = std::move(provider);
}

std::shared_ptr<SnapshotProvider> GetSnapshotProvider() {
  std::shared_lock lock(snapshotProviderMutex);
  return GlobalSnapshotProvider();
}

// ---- JSON ------------------------------------------------------------------------------------------

namespace {

template <class T>
void Read(const Json& j, std::string_view key, T& out) {
  const Json* v = FindKey(j, key);
  if (v == nullptr || v->is_null()) return;
  out = v->get<T>();
}

void ReadAny(const Json& j, std::string_view key, Json& out) {
  if (const Json* v = FindKey(j, key)) out = *v;
}

template <class T>
void PutOpt(Json& j, const char* key, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.empty()) j[key] = v;
  } else {
    if (v != T{}) j[key] = v;
  }
}

}  // namespace

void to_json(Json& j, const WorkspaceFolder& v) { j = Json{{"uri", v.uri}, {"name", v.name}}; }
void from_json(const Json& j, WorkspaceFolder& v) {
  Read(j, "uri", v.uri);
  Read(j, "name", v.name);
}

void to_json(Json& j, const WorkspaceInfo& v) {
  j = Json::object();
  j["WorkspaceFolders"] = v.WorkspaceFolders;
}
void from_json(const Json& j, WorkspaceInfo& v) { Read(j, "WorkspaceFolders", v.WorkspaceFolders); }

void to_json(Json& j, const WorkspaceFoldersInitializeParams& v) {
  j = Json::object();
  j["workspaceFolders"] = v.workspaceFolders;
}
void from_json(const Json& j, WorkspaceFoldersInitializeParams& v) { Read(j, "workspaceFolders", v.workspaceFolders); }

const base::ContextKey<IdeConfig> kContextKeyIdeConfig{"context_key_ideConfig"};

void to_json(Json& j, const IdeConfig& v) {
  j = Json::object();
  PutOpt(j, "ideSeries", v.ideSeries);
  PutOpt(j, "idePlatform", v.idePlatform);
  PutOpt(j, "ideVersion", v.ideVersion);
  PutOpt(j, "pluginVersion", v.pluginVersion);
  PutOpt(j, "pluginPublisher", v.pluginPublisher);
  PutOpt(j, "pluginName", v.pluginName);
  PutOpt(j, "appRoot", v.appRoot);
}
void from_json(const Json& j, IdeConfig& v) {
  Read(j, "ideSeries", v.ideSeries);
  Read(j, "idePlatform", v.idePlatform);
  Read(j, "ideVersion", v.ideVersion);
  Read(j, "pluginVersion", v.pluginVersion);
  Read(j, "pluginPublisher", v.pluginPublisher);
  Read(j, "pluginName", v.pluginName);
  Read(j, "appRoot", v.appRoot);
}

void to_json(Json& j, const CodeReference& v) {
  j = Json::object();
  PutOpt(j, "filePath", v.filePath);
  PutOpt(j, "fileName", v.fileName);
  j["code"] = v.code;
  j["key"] = v.key;
  PutOpt(j, "modulePath", v.modulePath);
  PutOpt(j, "type", v.type);
}
void from_json(const Json& j, CodeReference& v) {
  Read(j, "filePath", v.filePath);
  Read(j, "fileName", v.fileName);
  Read(j, "code", v.code);
  Read(j, "key", v.key);
  Read(j, "modulePath", v.modulePath);
  Read(j, "type", v.type);
}

void to_json(Json& j, const ContextItem& v) {
  j = Json{{"identifier", v.identifier}, {"name", v.name}, {"key", v.key}, {"value", v.value},
           {"extra", v.extra.is_null() ? Json() : v.extra}, {"contextProviderName", v.contextProviderName}};
}
void from_json(const Json& j, ContextItem& v) {
  Read(j, "identifier", v.identifier);
  Read(j, "name", v.name);
  Read(j, "key", v.key);
  ReadAny(j, "value", v.value);
  ReadAny(j, "extra", v.extra);
  Read(j, "contextProviderName", v.contextProviderName);
}

void to_json(Json& j, const BusinessInfo& v) {
  j = Json::object();
  PutOpt(j, "product", v.product);
  PutOpt(j, "version", v.version);
  PutOpt(j, "type", v.type);
  PutOpt(j, "id", v.id);
  PutOpt(j, "begin_at", v.begin_at);
  PutOpt(j, "end_at", v.end_at);
  PutOpt(j, "stage", v.stage);
  PutOpt(j, "name", v.name);
  PutOpt(j, "instance_id", v.instance_id);
  PutOpt(j, "generation_type", v.generation_type);
  PutOpt(j, "sub_task", v.sub_task);
}
void from_json(const Json& j, BusinessInfo& v) {
  Read(j, "product", v.product);
  Read(j, "version", v.version);
  Read(j, "type", v.type);
  Read(j, "id", v.id);
  Read(j, "begin_at", v.begin_at);
  Read(j, "end_at", v.end_at);
  Read(j, "stage", v.stage);
  Read(j, "name", v.name);
  Read(j, "instance_id", v.instance_id);
  Read(j, "generation_type", v.generation_type);
  Read(j, "sub_task", v.sub_task);
}

void to_json(Json& j, const BaseResult& v) {
  j = Json{{"requestId", v.requestId}, {"errorCode", v.errorCode}, {"errorMessage", v.errorMessage}};
  if (v.extraInfo.is_object() && !v.extraInfo.empty()) j["extraInfo"] = v.extraInfo;
  j["Result"] = v.Result;
}
void from_json(const Json& j, BaseResult& v) {
  Read(j, "requestId", v.requestId);
  Read(j, "errorCode", v.errorCode);
  Read(j, "errorMessage", v.errorMessage);
  ReadAny(j, "extraInfo", v.extraInfo);
  // "Result" and a record's own "result" are told apart by exact case.
  if (auto it = j.find("Result"); it != j.end()) v.Result = *it;
}

void to_json(Json& j, const Response& v) {
  j = Json{{"requestId", v.requestId}, {"success", v.success}, {"errorCode", v.errorCode},
           {"errorMessage", v.errorMessage}, {"data", v.data}};
}
void from_json(const Json& j, Response& v) {
  Read(j, "requestId", v.requestId);
  Read(j, "success", v.success);
  Read(j, "errorCode", v.errorCode);
  Read(j, "errorMessage", v.errorMessage);
  ReadAny(j, "data", v.data);
}

void to_json(Json& j, const NotificationError& v) {
  j = Json{{"code", v.code}, {"message", v.message}, {"requestId", v.requestId}, {"extra", v.extra}};
}
void from_json(const Json& j, NotificationError& v) {
  Read(j, "code", v.code);
  Read(j, "message", v.message);
  Read(j, "requestId", v.requestId);
  ReadAny(j, "extra", v.extra);
}

}  // namespace kemor::definition
