#include "core/profiler/profile_key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "encrypt/encrypt.h"
#include "remoting/settings.h"
#include "util/atomic_file.h"
#include "util/folders.h"

namespace kemor::core::profiler {
namespace {

constexpr size_t kProfileKeySize = 32;

base::Result<std::string> ReadKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Failf("open {}: {}", path, std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string key = ss.str();
  if (key.size() != kProfileKeySize) return base::Failf("profile key file {} does not hold 32 bytes", path);
  return key;
}

}  // namespace

std::string ProfilerFolder() { return (std::filesystem::path(util::GetZarnCachePath()) / "profiler").string(); }

base::Result<std::string> LoadOrCreateKeyFile(const std::string& path) {
  static std::mutex keyFileMu;
  std::lock_guard lock(keyFileMu);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return ReadKeyFile(path);
  KEMOR_TRY(util::MakePrivateDirs(std::filesystem::path(path).parent_path().string()));
  std::string key(kProfileKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return base::Fail("random source failed");
  }
  // written beside, then linked in place: another process making the key at once keeps its own or ours whole
  const std::string tmp = fmt::format("{}.{}.tmp", path, ::getpid());
  KEMOR_TRY(util::WritePrivateFile(tmp, key, O_TRUNC));
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return base::Failf("link {}: {}", path, std::strerror(err));
  return ReadKeyFile(path);
}

base::Result<std::string> ProfileKey() {
  const std::string setting = remoting::Settings().ProfileKey;
  if (!setting.empty()) {
    auto key = encrypt::Base64Decode(setting);
    if (!key || key->size() != kProfileKeySize) return base::Fail("the profile_key setting is not 32 bytes in base64");
    return *key;
  }
  return LoadOrCreateKeyFile((std::filesystem::path(ProfilerFolder()) / "profile.key").string());
}

}  // namespace kemor::core::profiler
