#pragma once
// Process-wide values of the engine: build values, what the command line wrote, debug mode,
// evaluation switches read from the environment, shared regular expressions and the per-workspace
// indexer flags. Values are written at start-up (or by their single owner) and read anywhere.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "definition/records.h"
#include "util/process_values.h"

namespace re2 {
class RE2;
}

namespace kemor::global {

// Build values.
extern std::string ZarnVersion;    // "1.0.0.dev" unless the build says otherwise
inline std::string& BuildFormType = util::process::BuildFormType;  // "ide", "plugin" or empty
extern std::string BuildCommitId;

struct BuildOptionRecord {
  std::string AssertVersion;
  std::string BuildFormType;
  std::string BuildCommitId;
};
extern BuildOptionRecord BuildOption;

struct DevOptionRecord {
  bool LocalDev = false;
  std::string ZarnVersion;
};
extern DevOptionRecord DevOption;

// Written by the command line.
inline std::string& WorkDir = util::process::WorkDir;
extern std::string TransportType;
extern std::string HttpsProxy;
extern int64_t SocketPort;
extern int64_t HttpPort;
extern int64_t ProfileWebsocketPort;
extern std::string CustomizedEndpoint;
extern std::string CopyDataDir;
extern std::string EnvConfigFilePath;
extern std::string QuestProjectPath;
extern std::string QuestInstallationAccessToken;
extern std::string InspectAddr;
extern bool MoreInfo;

inline bool& DebugMode = util::process::DebugMode;

struct ZarnConfigRecord {
  bool AllowReportUsage = true;
};
extern ZarnConfigRecord ZarnConfig;

// The editor identity per editor platform, written on every initialize.
void SetIdeInfo(const std::string& platform, definition::IdeConfig config);
bool GetIdeInfo(const std::string& platform, definition::IdeConfig* out);
std::map<std::string, definition::IdeConfig> IdeInfoSnapshot();
void ResetIdeInfoForTest();

// Build flavour.
bool IsReleaseVersion();
bool IsReleaseVersion(std::string_view version);  // the rule itself, for a given version
bool IsBuildForIde();
bool IsIDEFinishLogin();
bool IsBuildForPlugin();

// Environment switches (read once, on first use).
bool IsChatCodeUpdateWiki();
bool IsEvaluationMode();
bool IsYOLOMode();
bool IsSubAgentMode();
bool IsEnableExperts();
std::pair<std::string, bool> GetEvaluationModel();
// Reads the switches again from the environment (for tests).
void ReloadEnvSwitches();

// Shared regular expressions.
const re2::RE2& IdentifierRegex();
const re2::RE2& MultilineCommentRegex();
const re2::RE2& SingleLineCommentRegex();
const re2::RE2& StringLiteralRegex();
const re2::RE2& SplitRegex();

// Per-workspace indexer flags.
void SetIndexerFlag(const std::string& workspacePath, bool value);
bool GetIndexerFlag(const std::string& workspacePath);
// Waits up to about 61 checks, one second apart on the process clock, for the flag to be set.
bool WaitForIndexerInit(const std::string& workspacePath);

}  // namespace kemor::global
