#include "definition/records.h"

#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "util/record_io.h"
#include "util/texttemplate/reflect.h"
#include "util/uri/uri.h"

namespace kemor::definition {

const base::ContextKey<WorkspaceInfo> kContextKeyWorkspace{"context_key_workspace"};
const base::ContextKey<IdeConfig> kContextKeyIdeConfig{"context_key_ideConfig"};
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

KEMOR_RECORD_JSON_TOLERANT(WorkspaceFolder)
KEMOR_RECORD_JSON_TOLERANT(WorkspaceInfo)
KEMOR_RECORD_JSON_TOLERANT(WorkspaceFoldersInitializeParams)
KEMOR_RECORD_JSON_TOLERANT(IdeConfig)
KEMOR_RECORD_JSON_TOLERANT(CodeReference)
KEMOR_TEMPLATE_RECORD_DEFINE(CodeReference, "definition.CodeReference")
KEMOR_RECORD_JSON_TOLERANT(ContextItem)
KEMOR_RECORD_JSON_TOLERANT(BusinessInfo)
KEMOR_RECORD_JSON_TOLERANT(BaseResult)
KEMOR_RECORD_JSON_TOLERANT(Response)
KEMOR_RECORD_JSON_TOLERANT(NotificationError)

}  // namespace kemor::definition
