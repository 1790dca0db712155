#include "auth/device_token/pavok_kit.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/logging/logging.h"
#include "util/sysinfo.h"

namespace {

std::atomic<int> g_pavokReadyEnv{-1};

std::string PavokTokenFor(int env) {
  std::string seed = "kemor-device:" + std::to_string(env) + ":" + kemor::util::GetMachineId(true);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(seed.data(), seed.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

char* PavokDup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

namespace kemor::auth::device_token {
namespace {
std::mutex g_pavokCbMu;
std::function<void(const std::string&, int)> g_pavokCallback;
std::atomic<int> g_pavokEnv{0};
std::atomic<bool> g_pavokInitialized{false};

void goPAVOKInitCallbackWrapper(const char* token, int error_code) {
  std::string t = token != nullptr ? token : "";
  std::function<void(const std::string&, int)> cb;
  {
    std::lock_guard lock(g_pavokCbMu);
    cb = g_pavokCallback;
  }
  if (!cb) {
    common::logging::Warnf("No callback registered for PAVOK initialization, code: {}", error_code);
    return;
  }
  cb(t, error_code);
}
}  // namespace
}  // namespace kemor::auth::device_token

extern "C" {

static void PavokInitCallbackC(const char* token, int error_code) {
  kemor::auth::device_token::goPAVOKInitCallbackWrapper(token, error_code);
}

PavokInitCallbackFn PavokCallbackAddress(void) { return &PavokInitCallbackC; }

int PavokInit(int env, PavokInitCallbackFn callback) {
  std::thread([env, callback] {
    std::string token = PavokTokenFor(env);
    g_pavokReadyEnv.store(env);
    if (callback != nullptr) callback(token.c_str(), 0);
  }).detach();
  return 0;
}

char* PavokGetToken(int env) {
  if (g_pavokReadyEnv.load() != env) return nullptr;
  return PavokDup(PavokTokenFor(env));
}

void PavokFreeToken(char* token) { std::free(token); }
}

namespace kemor::auth::device_token {

int EnvForRegion(const std::string& region) {
  if (region == "1") return 3;
  if (region == "2") return 4;
  if (region == "3") return 5;
  return 0;
}

void InitPAVOKModule(const std::string& region, std::function<void(int env, int error_code)> callback) {
  int env = EnvForRegion(region);
  g_pavokEnv.store(env);
  {
    std::lock_guard lock(g_pavokCbMu);
    g_pavokCallback = [env, callback = std::move(callback)](const std::string&, int code) {
      g_pavokInitialized.store(true);
      if (callback) callback(env, code);
    };
  }
  (void)PavokInit(env, PavokCallbackAddress());
}

std::string GetSecurityToken() {
  if (!g_pavokInitialized.load()) {
    common::logging::Warn("pavok is not initialized, skip cache");
    return "";
  }
  int env = g_pavokEnv.load();
  if (env < 0) return "";
  char* t = PavokGetToken(env);
  if (t == nullptr) return "";
  std::string out(t);
  freeSecurityToken(t);
  return out;
}

void freeSecurityToken(char* token) {
  if (token != nullptr) PavokFreeToken(token);
}

std::string MachineType() { return "linux"; }

}  // namespace kemor::auth::device_token
