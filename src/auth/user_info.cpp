#include "auth/user_info.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "auth/settings.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "config/env_config.h"
#include "config/user_config.h"
#include "encrypt/encrypt.h"
#include "global/global.h"
#include "util/atomic_file.h"
#include "util/folders.h"
#include "util/record_io.h"
#include "util/sysinfo.h"
#include "util/uuid.h"

namespace kemor::auth {
namespace lg = common::logging;
namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

const base::Error ErrUserNotLogin = base::Error::Sentinel("user not login");

namespace {

std::shared_mutex g_mu;  // cacheMutex
std::optional<ZarnUserInfo> g_user;
std::optional<definition::AuthStatusResult> g_auth_status;

std::mutex g_status_path_mu;
std::function<std::string()> g_status_path;

bool IdeForm() { return global::BuildFormType == "ide"; }

std::string MachineKey() {
  std::string id = util::GetMachineId(true);
  if (id.size() < 16) return "";
  return id.substr(0, 16);
}

std::string TempKey() {
  std::string u = util::NewUUID();
  std::string hex;
  for (char c : u) {
    if (c != '-') hex.push_back(c);
  }
  return hex.substr(0, 16);
}

ZarnUserInfo InnerRecord(const ZarnUserInfo& u) {
  ZarnUserInfo in;
  in.Name = u.Name;
  in.Aid = u.Aid;
  in.Uid = u.Uid;
  in.YxUid = u.YxUid;
  in.OrgId = u.OrgId;
  in.OrgName = u.OrgName;
  in.UserType = u.UserType;
  in.SecurityOauthToken = u.SecurityOauthToken;
  in.RefreshToken = u.RefreshToken;
  return in;
}

// Owner-only folder and file, replaced in one step.
base::Status WriteOwnerOnly(const std::string& path, const std::string& text) {
  fs::path p(path);
  std::error_code ec;
  fs::path dir = p.parent_path();
  if (!dir.empty()) {
    if (!fs::exists(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return base::Failf("create {}: {}", dir.string(), ec.message());
    }
    if (::chmod(dir.c_str(), 0700) != 0) return base::Failf("chmod {}: {}", dir.string(), std::strerror(errno));
  }
  return util::WriteFileAtomic(path, text, 0600);
}

enum class Decrypted { kOk, kBadInput, kBlockFailure };

// Outer layer: Base64 failures (and a missing machine key) are bad input; a failure inside the
// block decryption is reported apart, as the file may still be good on a later try.
Decrypted DecryptOuter(const std::string& text, std::string* plain, std::string* why) {
  std::string key = MachineKey();
  if (key.empty()) {
    *why = "machine id too short";
    return Decrypted::kBadInput;
  }
  auto decoded = encrypt::Base64Decode(text);
  if (!decoded) {
    *why = decoded.error().String();
    return Decrypted::kBadInput;
  }
  // The padding length is taken from the last byte as it stands, as every reader of this format
  // does: a wrong key gives garbage that fails to parse, not a decryption error.
  const std::string& raw = *decoded;
  if (raw.empty() || raw.size() % 16 != 0) {
    *why = "input not full blocks";
    return Decrypted::kBlockFailure;
  }
  std::string out(raw.size(), '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  int n1 = 0, n2 = 0;
  bool ok = c != nullptr && EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, k, k) == 1 &&
            EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n1,
                              reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size())) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) {
    *why = "cipher set-up failed";
    return Decrypted::kBadInput;
  }
  size_t pad = static_cast<unsigned char>(out.back());
  if (pad > out.size()) {
    *why = "padding larger than the text";
    return Decrypted::kBlockFailure;
  }
  out.resize(out.size() - pad);
  *plain = std::move(out);
  return Decrypted::kOk;
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find('\n', start);
    if (p == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

enum class Parsed { kOk, kInvalid };

// parseCachedUserContent: JSON, else the legacy six lines.
Parsed ParseUserContent(const std::string& text, ZarnUserInfo* out) {
  auto j = OJson::parse(text, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    try {
      *out = j.get<ZarnUserInfo>();
      return Parsed::kOk;
    } catch (const std::exception&) {
    }
  }
  auto lines = SplitLines(text);
  if (lines.size() == 6) {
    if (lines[1].empty()) {
      lg::Warn("Invalid user info file: empty user id");
      return Parsed::kInvalid;
    }
    ZarnUserInfo u;
    u.Aid = lines[0];
    u.Uid = lines[1];
    u.Name = lines[2];
    u.Key = lines[4];
    u.EncryptUserInfo = lines[5];
    *out = std::move(u);
    return Parsed::kOk;
  }
  lg::Warnf("Incorrect user info file with {} lines", lines.size());
  return Parsed::kInvalid;
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Reads, decrypts and parses the file; deletes it when it can never be read.
std::optional<ZarnUserInfo> LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (fs::exists(path, ec)) lg::Warnf("Failed to read user info: {}", path);
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.empty()) return std::nullopt;
  std::string plain, why;
  switch (DecryptOuter(text, &plain, &why)) {
    case Decrypted::kBadInput:
      lg::Warnf("Failed to decrypt user info: {}", why);
      RemoveFile(path);
      return std::nullopt;
    case Decrypted::kBlockFailure:
      lg::Warnf("Recovered from user info decrypt panic. err: {}", why);
      return std::nullopt;
    case Decrypted::kOk:
      break;
  }
  ZarnUserInfo u;
  if (ParseUserContent(plain, &u) != Parsed::kOk) {
    RemoveFile(path);
    return std::nullopt;
  }
  return u;
}

std::string StatusFilePath() {
  std::lock_guard lock(g_status_path_mu);
  if (g_status_path) return g_status_path();
  return (fs::path(util::GetZarnHomePath()) / "cache" / "status.json").string();
}

bool OwnEndpointConfigured() {
  auto store = config::UserConfig();
  return store && !store->GetConfig().Endpoint.empty();
}

void CleanUserInfoCacheLocked() {
  g_user.reset();
  std::string path = UserInfoFilePath();
  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (!fs::remove(path, ec) || ec) {
      lg::Warnf("Unable to delete user file: {}", path);
    } else {
      lg::Info("Deleted user info file.");
    }
  }
}

}  // namespace

KEMOR_RECORD_JSON_EXACT(ZarnUserInfo)
KEMOR_RECORD_JSON_EXACT(StatusOutput)
KEMOR_RECORD_JSON_EXACT(RemoteAgentUserInfo)

std::string GetDataPolicyStatus(const ZarnUserInfo* u) {
  return u != nullptr && u->DataPolicyAgreed ? "AGREE" : "DISAGREE";
}

ZarnUserInfo ToZarnUser(const RemoteAgentUserInfo& r) {
  ZarnUserInfo u;
  u.Uid = r.id;
  u.Name = r.name;
  u.SecurityOauthToken = r.securityOauthToken;
  u.RefreshToken = r.refreshToken;
  u.TokenExpireTime = r.expireTime;
  u.UserType = r.userType;
  u.Email = r.email;
  u.OrgId = r.orgId;
  return u;
}

std::string UserInfoFilePath() { return (fs::path(util::GetZarnHomePath()) / "cache" / "user").string(); }

base::Result<SealedUser> SealUserInfo(const ZarnUserInfo& user) {
  std::string inner;
  try {
    inner = OJson(InnerRecord(user)).dump();
  } catch (const std::exception& e) {
    lg::Warnf("Failed to marshal user info: {}", e.what());
    return base::Failf("failed to marshal user info");
  }
  std::string machine_key = MachineKey();
  if (machine_key.empty()) {
    lg::Warn("Failed to encrypt user content: machine id too short");
    return base::Failf("failed to encrypt user content");
  }
  std::string temp_key = TempKey();
  auto wrapped = encrypt::RsaEncrypt(temp_key, Settings().UserKeyPublicPem);
  if (!wrapped) {
    lg::Warnf("Failed to encrypt temporary key: {}", wrapped.error().String());
    return base::Failf("failed to encrypt temporary key");
  }
  auto eui = encrypt::AesEncryptWithBase64(inner, temp_key);
  if (!eui) {
    lg::Warnf("Failed to encrypt user info. err: {}", eui.error().String());
    return base::Failf("failed to encrypt user info");
  }
  ZarnUserInfo outer = user;
  outer.Key = encrypt::Base64Encode(*wrapped);
  outer.EncryptUserInfo = *eui;
  std::string outer_json;
  try {
    outer_json = OJson(outer).dump();
  } catch (const std::exception& e) {
    lg::Warnf("Failed to marshal user info: {}", e.what());
    return base::Failf("failed to marshal user info");
  }
  lg::Debugf("Saving user info of {} ({})", user.Name, user.Uid);
  auto text = encrypt::AesEncryptWithBase64(outer_json, machine_key);
  if (!text) {
    lg::Warnf("Failed to encrypt user content: {}", text.error().String());
    return base::Failf("failed to encrypt user content");
  }
  return SealedUser{*text, outer.Key, outer.EncryptUserInfo};
}

base::Result<std::optional<ZarnUserInfo>> ReadUserInfoFile(const std::string& path) {
  return LoadFromFile(path);
}

base::Status WriteUserInfoFile(const std::string& path, const ZarnUserInfo& user) {
  auto sealed = SealUserInfo(user);
  if (!sealed) return base::Fail(sealed.error());
  if (auto st = WriteOwnerOnly(path, sealed->file_text); !st) {
    lg::Warnf("Failed to write user info file: {}", st.error().String());
    return base::Failf("failed to write user info file");
  }
  return base::Ok();
}

base::Status SaveUserInfo(const ZarnUserInfo& user) {
  std::unique_lock lock(g_mu);
  auto sealed = SealUserInfo(user);
  if (!sealed) return base::Fail(sealed.error());
  if (!IdeForm()) {
    std::string path = UserInfoFilePath();
    if (auto st = WriteOwnerOnly(path, sealed->file_text); !st) {
      lg::Warnf("Failed to write user info file: {}", st.error().String());
      return base::Failf("failed to write user info file");
    }
    lg::Debugf("User info saved to file: {}", path);
  }
  ZarnUserInfo copy = user;
  copy.Key = sealed->key;
  copy.EncryptUserInfo = sealed->encrypt_user_info;
  g_user = std::move(copy);
  return base::Ok();
}

std::optional<ZarnUserInfo> GetCachedUserInfo() {
  std::unique_lock lock(g_mu);
  if (g_user) return g_user;
  if (IdeForm()) return std::nullopt;
  auto u = LoadFromFile(UserInfoFilePath());
  if (!u) return std::nullopt;
  g_user = std::move(u);
  return g_user;
}

void SetCachedUserInfo(std::shared_ptr<const ZarnUserInfo> user) {
  std::unique_lock lock(g_mu);
  if (user) {
    g_user = *user;
  } else {
    g_user.reset();
  }
}

base::Status UpdateLocalDataPolicySignStatus(const std::string& status) {
  if (config::OnPremiseMode() || OwnEndpointConfigured()) return base::Ok();
  config::LocalDataPolicy().SetSignStatus(status);
  auto u = GetCachedUserInfo();
  if (!u) return base::Fail(ErrUserNotLogin);
  u->DataPolicyAgreed = status == "AGREE";
  return refreshSavedUserInfo(*u);
}

base::Status UpdateUserTypeTagAndPrivacy(const std::string& user_type, bool is_data_policy_modifiable) {
  auto u = GetCachedUserInfo();
  if (!u) return base::Ok();
  u->UserType = user_type;
  u->IsDataPolicyModifiable = is_data_policy_modifiable;
  return refreshSavedUserInfo(*u);
}

base::Status UpdateOrganizationTags(std::vector<std::string> tags) {
  auto u = GetCachedUserInfo();
  if (!u) return base::Ok();
  u->UpdateOrganizationTags(std::move(tags));
  return refreshSavedUserInfo(*u);
}

void UpdateOrgInfo(const std::string& org_id, const std::string& org_name) {
  std::unique_lock lock(g_mu);
  if (!g_user) return;
  if (!org_id.empty()) g_user->OrgId = org_id;
  if (!org_name.empty()) g_user->OrgName = org_name;
}

base::Status refreshSavedUserInfo(const ZarnUserInfo& from) {
  try {
    auto u = GetCachedUserInfo();
    if (!u) return base::Ok();
    u->DataPolicyAgreed = from.DataPolicyAgreed;
    u->UserType = from.UserType;
    u->IsDataPolicyModifiable = from.IsDataPolicyModifiable;
    u->OrgId = from.OrgId;
    u->OrganizationTags = from.OrganizationTags;
    return SaveUserInfo(*u);
  } catch (const std::exception& e) {
    lg::Errorf("Recover from crash. err: {}, stack: {}", e.what(), "");
    return base::Ok();
  }
}

std::string GetUserType() {
  auto u = GetCachedUserInfo();
  if (u && !u->UserType.empty()) return u->UserType;
  std::string t = u && !u->OrgId.empty() ? UserTypeEnterpriseStandard : UserTypePersonalStandard;
  if (OwnEndpointConfigured()) t = UserTypeEnterpriseProfessional;
  if (u) {
    std::unique_lock lock(g_mu);
    if (g_user && g_user->UserType.empty()) g_user->UserType = t;
  }
  return t;
}

void UpdateCachedAuthIfLoginSuccess(const definition::AuthStatusResult& status) {
  if (status.Status != 2) return;
  std::unique_lock lock(g_mu);
  g_auth_status = status;
}

std::optional<definition::AuthStatusResult> GetCachedAuthStatus() {
  std::shared_lock lock(g_mu);
  return g_auth_status;
}

bool Logout() {
  std::unique_lock lock(g_mu);
  g_auth_status.reset();
  CleanUserInfoCacheLocked();
  lg::Debug("logout clean UserInfoCache");
  if (auto st = RemoveStatusFile(); !st) lg::Warnf("logout failed to remove status file: {}", st.error().String());
  return true;
}

base::Status LoadAndSaveUserInfoForRemoteAgent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lg::Errorf("Failed to read user info from file: {}", path);
    return base::Failf("open {}: no such file or directory", path);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  RemoteAgentUserInfo r;
  try {
    r = OJson::parse(ss.str()).get<RemoteAgentUserInfo>();
  } catch (const std::exception& e) {
    lg::Warnf("Failed to decode remote agent user info: {}", e.what());
    return base::Failf("failed to decode remote agent user info: {}", e.what());
  }
  if (auto st = SaveUserInfo(ToZarnUser(r)); !st) {
    lg::Errorf("Failed to save user info: {}", st.error().String());
    return st;
  }
  lg::Info("LoadAndSaveUserInfoForRemoteAgent success");
  return base::Ok();
}

StatusOutput GetStatus() {
  StatusOutput out;
  if (auto u = GetCachedUserInfo()) {
    out.logged_in = true;
    out.username = u->Name;
    out.email = u->Email;
    out.avatar_url = u->AvatarUrl;
    out.user_type = u->UserType;
  } else if (auto f = loadStatusFromFile(); f && f->has_value()) {
    out = **f;
  }
  out.version = global::ZarnVersion;
  return out;
}

base::Status SaveStatusToFile(const ZarnUserInfo* user) {
  if (user == nullptr) return base::Ok();
  StatusOutput s;
  s.logged_in = true;
  s.username = user->Name;
  s.email = user->Email;
  s.avatar_url = user->AvatarUrl;
  s.user_type = user->UserType;
  s.version = global::ZarnVersion;
  std::string text;
  try {
    text = OJson(s).dump(2);
  } catch (const std::exception& e) {
    lg::Errorf("Failed to marshal status to JSON: {}", e.what());
    return base::Failf("{}", e.what());
  }
  std::string path = StatusFilePath();
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    lg::Errorf("Failed to create cache directory: {}", ec.message());
    return base::Failf("{}", ec.message());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!(out << text) || !out.flush()) {
    lg::Errorf("Failed to write status file: {}", path);
    return base::Failf("failed to write status file {}", path);
  }
  lg::Debugf("Status saved to file: {}", path);
  return base::Ok();
}

base::Status RemoveStatusFile() {
  std::string path = StatusFilePath();
  std::error_code ec;
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    lg::Errorf("Failed to remove status file: {}", ec.message());
    return base::Failf("remove {}: {}", path, ec.message());
  }
  if (!ec) lg::Debugf("Status file removed: {}", path);
  return base::Ok();
}

base::Result<std::optional<StatusOutput>> loadStatusFromFile() {
  std::string path = StatusFilePath();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::optional<StatusOutput>();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lg::Errorf("Failed to read status file: {}", path);
    return base::Failf("failed to read status file {}", path);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return std::optional<StatusOutput>(OJson::parse(ss.str()).get<StatusOutput>());
  } catch (const std::exception& e) {
    lg::Errorf("Failed to unmarshal status file: {}", e.what());
    return base::Failf("failed to unmarshal status file: {}", e.what());
  }
}

void SetStatusFilePathFunc(std::function<std::string()> f) {
  std::lock_guard lock(g_status_path_mu);
  g_status_path = std::move(f);
}

}  // namespace kemor::auth
