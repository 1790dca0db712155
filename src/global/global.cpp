#include "global/global.h"

#include <re2/re2.h>

#include <cstdlib>
#include <shared_mutex>

#include "base/context.h"
#include "kemor_version.h"

namespace kemor::global {

std::string ZarnVersion = KEMOR_VERSION;
std::string BuildCommitId;
BuildOptionRecord BuildOption;
DevOptionRecord DevOption;

std::string TransportType;
std::string HttpsProxy;
int64_t SocketPort = 0;
int64_t HttpPort = 0;
int64_t ProfileWebsocketPort = 0;
std::string CustomizedEndpoint;
std::string CopyDataDir;
std::string EnvConfigFilePath;
std::string QuestProjectPath;
std::string QuestInstallationAccessToken;
std::string InspectAddr;
bool MoreInfo = false;
ZarnConfigRecord ZarnConfig;

namespace {

std::shared_mutex g_ide_mu;
std::map<std::string, definition::IdeConfig>& IdeInfoMap() {
  static std::map<std::string, definition::IdeConfig> m;
  return m;
}

struct EnvSwitches {
  std::string chatCodeUpdateWiki;
  std::string evaluationMode;
  std::string yoloMode;
  std::string subAgentMode;
  std::string evaluationModel;
  std::string enableExperts;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::mutex g_env_mu;
EnvSwitches ReadEnv() {
  return EnvSwitches{Env("TAVISH_CHAT_CODE_UPDATE_WIKI"), Env("TAVISH_CLIENT_EVALUATION_MODE"),
                     Env("EVALUATION_YOLO_MODE"),         Env("EVALUATION_SUB_AGENT_MODE"),
                     Env("EVALUATION_MODEL"),             Env("ENABLE_EXPERTS")};
}
EnvSwitches& Switches() {
  static EnvSwitches s = ReadEnv();
  return s;
}
EnvSwitches CopySwitches() {
  std::lock_guard lock(g_env_mu);
  return Switches();
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct InitializeRecord {
  std::mutex Mutex;
  std::map<std::string, bool> IndexerFlags;
};
InitializeRecord& initializeRecord() {
  static InitializeRecord r;
  return r;
}

}  // namespace

void SetIdeInfo(const std::string& platform, definition::IdeConfig config) {
  std::unique_lock lock(g_ide_mu);
  IdeInfoMap()[platform] = std::move(config);
}

bool GetIdeInfo(const std::string& platform, definition::IdeConfig* out) {
  std::shared_lock lock(g_ide_mu);
  auto it = IdeInfoMap().find(platform);
  if (it == IdeInfoMap().end()) return false;
  if (out) *out = it->second;
  return true;
}

std::map<std::string, definition::IdeConfig> IdeInfoSnapshot() {
  std::shared_lock lock(g_ide_mu);
  return IdeInfoMap();
}

void ResetIdeInfoForTest() {
  std::unique_lock lock(g_ide_mu);
  IdeInfoMap().clear();
}

bool IsReleaseVersion(std::string_view version) {
  if (version == "dev") return false;
  size_t parts = 1;
  for (char c : version) parts += c == '.';
  return parts == 3;
}
bool IsReleaseVersion() { return IsReleaseVersion(ZarnVersion); }
bool IsBuildForIde() { return BuildFormType == "ide"; }
bool IsIDEFinishLogin() { return IsBuildForIde(); }
bool IsBuildForPlugin() { return BuildFormType == "plugin"; }

bool IsChatCodeUpdateWiki() { return DebugMode && CopySwitches().chatCodeUpdateWiki == "true"; }
bool IsEvaluationMode() { return DebugMode && CopySwitches().evaluationMode == "true"; }
bool IsYOLOMode() { return DebugMode && CopySwitches().yoloMode == "true"; }
bool IsSubAgentMode() { return DebugMode && CopySwitches().subAgentMode == "true"; }
bool IsEnableExperts() { return Lower(CopySwitches().enableExperts) == "true"; }
std::pair<std::string, bool> GetEvaluationModel() {
  auto m = CopySwitches().evaluationModel;
  bool set = !m.empty();
  return {std::move(m), set};
}
void ReloadEnvSwitches() {
  std::lock_guard lock(g_env_mu);
  Switches() = ReadEnv();
}

const re2::RE2& IdentifierRegex() {
  static const re2::RE2 re(R"(\b[a-zA-Z$_][\w$]*\b)");
  return re;
}
const re2::RE2& MultilineCommentRegex() {
  static const re2::RE2 re(R"(/\*([\S\s]+?)\*/)");
  return re;
}
const re2::RE2& SingleLineCommentRegex() {
  static const re2::RE2 re(R"(//[^\n]*)");
  return re;
}
const re2::RE2& StringLiteralRegex() {
  static const re2::RE2 re(R"("(?:\\"|[^"])*?")");
  return re;
}
const re2::RE2& SplitRegex() {
  static const re2::RE2 re(R"(\s+|[a-zA-Z0-9_@/$]+|[^\s\w@_/$]+)");
  return re;
}

void SetIndexerFlag(const std::string& workspacePath, bool value) {
  auto& r = initializeRecord();
  std::lock_guard lock(r.Mutex);
  r.IndexerFlags[workspacePath] = value;
}

bool GetIndexerFlag(const std::string& workspacePath) {
  auto& r = initializeRecord();
  std::lock_guard lock(r.Mutex);
  auto it = r.IndexerFlags.find(workspacePath);
  return it != r.IndexerFlags.end() && it->second;
}

bool WaitForIndexerInit(const std::string& workspacePath) {
  for (int i = 0; i < 61; ++i) {
    if (GetIndexerFlag(workspacePath)) return true;
    base::SleepFor(base::Background(), std::chrono::seconds(1));
  }
  return GetIndexerFlag(workspacePath);
}

}  // namespace kemor::global
