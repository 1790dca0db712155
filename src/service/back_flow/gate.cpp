#include "service/back_flow/gate.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <strings.h>

#include <atomic>
#include <memory>

#include "auth/user_info.h"
#include "base/hook.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter.h"
#include "encrypt/encrypt.h"
#include "util/file_io.h"
#include "util/git/git.h"

namespace kemor::service::back_flow {
namespace {

namespace log = common::logging;

base::Hook<CodebaseStatusSource>& StatusHook() {
  static base::Hook<CodebaseStatusSource> hook;
  return hook;
}

using CompiledPatterns = std::vector<std::unique_ptr<const re2::RE2>>;
std::atomic<std::shared_ptr<const std::string>> g_scanFileRegexListHash{std::make_shared<const std::string>()};
std::atomic<std::shared_ptr<const CompiledPatterns>> g_scanFileRegexExprs{std::make_shared<const CompiledPatterns>()};

std::string Trim(std::string_view s) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kWhite) - b + 1));
}

}  // namespace

bool FlagBool(std::string_view key, bool def) {
  return core::experiment::ConfigService().GetBoolConfigWithEnv(key, core::experiment::ScopeClient, def);
}
int64_t FlagInt(std::string_view key, int64_t def) {
  return core::experiment::ConfigService().GetIntConfigWithEnv(key, core::experiment::ScopeClient, def);
}
std::string FlagString(std::string_view key, std::string_view def) {
  return core::experiment::ConfigService().GetStringConfigWithEnv(key, core::experiment::ScopeClient, def);
}

CodebaseStatusSource SetCodebaseStatusSource(CodebaseStatusSource source) { return StatusHook().Set(std::move(source)); }

tarvel::CodebaseStatus GetCodebaseStatus(const std::string& workspace) {
  if (auto source = StatusHook().Get()) return (*source)(workspace);
  auto svc = tarvel::Instance();
  return svc ? svc->GetCodebaseStatus(workspace) : tarvel::CodebaseStatus{};
}

std::pair<bool, std::string> BackFlowEnabled(const std::string& workspacePath) {
  if (GetCodebaseStatus(workspacePath).Status == kCodebaseStatusEnabled) return {true, ""};
  auto sign = config::LocalDataPolicy().GetSignStatus();
  if (sign.size() != 5 || ::strncasecmp(sign.c_str(), "AGREE", 5) != 0) return {false, kSkipDataPolicyNotAgree};
  if (!FlagBool("backflow.enabled", true)) return {false, kSkipNotEnabled};
  return {true, ""};
}

bool BackFlowAgentMemoryAndRulesEnabled(const std::string& workspacePath) {
  return BackFlowEnabled(workspacePath).first && FlagBool("backflow.agent.memory.and.rules.enabled", true);
}

std::string GzipThenBase64(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto gz = util::CompressGzip(bytes);
  if (!gz) return {};
  return encrypt::Base64Encode(*gz);
}

int64_t PayloadSize(const Payload& p) {
  int64_t n = 0;
  for (const auto& [k, v] : p) n += static_cast<int64_t>(k.size() + v.size());
  return n;
}

std::map<std::string, int64_t> PayloadSizeMap(const Payload& p) {
  std::map<std::string, int64_t> m;
  for (const auto& [k, v] : p) m[k] = static_cast<int64_t>(k.size() + v.size());
  return m;
}

std::string SizeMapJson(const std::map<std::string, int64_t>& m) { return nlohmann::json(m).dump(); }

std::string SanitizeRemoteUrl(const std::string& url) {
  std::string out = util::git::StripURLUserInfo(url);
  if (out.find("://") == std::string::npos) return out;
  auto cut = out.find_first_of("?#");
  if (cut != std::string::npos) out.resize(cut);
  return out;
}

base::Result<std::map<std::string, std::vector<std::string>>> SanitizedRemoteUrls(const std::string& workspacePath) {
  auto remotes = util::git::GetRemoteURLs(workspacePath);
  if (!remotes) return remotes;
  for (auto& [name, urls] : *remotes) {
    for (auto& u : urls) u = SanitizeRemoteUrl(u);
  }
  return remotes;
}

void fillTarvelTags(Payload& payload, const std::string& workspacePath) {
  payload["data_policy_sign_status"] = config::LocalDataPolicy().GetSignStatus();
  std::string tags;
  if (auto user = auth::GetCachedUserInfo()) {
    for (const auto& t : user->OrganizationTags) tags += (tags.empty() ? "" : ",") + t;
  }
  payload["tarvel_organization_tags"] = tags;
  auto status = GetCodebaseStatus(workspacePath);
  if (status.Status.empty()) return;
  payload["tarvel_codebase_status"] = status.Status;
  payload["tarvel_external_id"] = status.ExternalId;
  payload["tarvel_soft_status"] = status.SoftStatus;
}

void ReportSkip(const base::Context&, const std::string& sessionId, const std::string& requestId,
                const std::string& workspacePath, const std::string& eventType, const std::string& reason, Payload* extra) {
  Payload own;
  Payload& data = extra ? *extra : own;
  if (eventType == kEventAgentFinish) {
    if (auto remotes = SanitizedRemoteUrls(workspacePath); !remotes) {
      data["git_remote_urls_err"] = remotes.error().String();
    } else {
      data["git_remote_urls_gzip_b64"] = GzipThenBase64(nlohmann::json(*remotes).dump());
    }
  }
  data["back_flow_event_type"] = eventType;
  data["skip_reason"] = reason;
  data["session_id"] = sessionId;
  data["workspace_path"] = workspacePath;
  data["user_type"] = auth::GetUserType();
  fillTarvelTags(data, workspacePath);
  core::telemetry::Report(kEventSkip, requestId, data);
}

bool IsSensitiveFileType(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') return false;
    if (path[i] != '.') continue;
    std::string ext(path.substr(i));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".csv" || ext == ".xls" || ext == ".xlsx" || ext == ".log";
  }
  return false;
}

std::vector<std::string> GetScanFileRegexList() {
  auto b64 = FlagString("backflow.scanfile.regexlist.b64", "");
  if (b64.empty()) return {};
  auto decoded = encrypt::Base64Decode(b64);
  if (!decoded) {
    log::Errorf("Base64Decode failed: {}", decoded.error().String());
    return {};
  }
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= decoded->size()) {
    size_t end = decoded->find('\n', start);
    if (end == std::string::npos) end = decoded->size();
    auto line = Trim(std::string_view(*decoded).substr(start, end - start));
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

base::Status tryUpdateScanFileRegexExprs() {
  auto list = GetScanFileRegexList();
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) joined += (i ? "\n" : "") + list[i];
  auto hash = encrypt::Md5EncodeBytes(joined);
  if (*g_scanFileRegexListHash.load() == hash) return base::Ok();
  auto compiled = std::make_shared<CompiledPatterns>();
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  for (const auto& p : list) {
    auto re = std::make_unique<const re2::RE2>(p, opts);
    if (!re->ok()) return base::Failf("regex compile failed: {}, err: {}", p, re->error());
    compiled->push_back(std::move(re));
  }
  g_scanFileRegexListHash.store(std::make_shared<const std::string>(hash));
  g_scanFileRegexExprs.store(std::move(compiled));
  return base::Ok();
}

bool ContainsSensitiveDataUs(std::string_view content) {
  if (!FlagBool("backflow.scanfile.enabled", false)) return false;
  if (auto st = tryUpdateScanFileRegexExprs(); !st) log::Errorf("tryUpdateScanFileRegexExprs failed: {}", st.error().String());
  auto patterns = g_scanFileRegexExprs.load();
  for (const auto& re : *patterns) {
    if (re2::RE2::PartialMatch(content, *re)) return true;
  }
  return false;
}

}  // namespace kemor::service::back_flow
