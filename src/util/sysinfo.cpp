#include "util/sysinfo.h"

#include "util/folders.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/device/device.h"
#include "common/logging/logging.h"
#include "base/process.h"
#include "base/task_pool.h"

namespace kemor::util {

namespace cmd {
namespace {

// Output of one probe run by argv (never a shell).
struct Output {
  std::string Stdout;
  int ExitCode = -1;
  base::Status Status = base::Ok();
};

[[maybe_unused]] Output Run(std::vector<std::string> argv) {
  base::ProcessOptions opts;
  opts.argv = std::move(argv);
  Output o;
  auto r = base::RunProcess(base::Background(), opts);
  if (!r) {
    o.Status = std::unexpected(r.error());
    return o;
  }
  o.Stdout = std::move(r->out);
  o.ExitCode = r->exit_code;
  o.Status = r->Check();
  return o;
}

[[maybe_unused]] base::Status AsStatus(const Output& o) { return o.Status; }

// Starts a program and reaps it on the task pool, without waiting for it here.
base::Status Start(std::vector<std::string> argv) {
  base::ProcessOptions opts;
  opts.argv = std::move(argv);
  auto p = base::Process::Start(base::Background(), std::move(opts));
  if (!p) return std::unexpected(p.error());
  base::Go([proc = std::shared_ptr<base::Process>(std::move(*p))] {
    proc->CloseStdin();
    while (proc->Read(base::Background())) {
    }
    (void)proc->Wait(base::Background());
  });
  return base::Ok();
}

}  // namespace
}  // namespace cmd
namespace fs = std::filesystem;
namespace log = common::logging;

namespace {
std::string TrimWs(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}
std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
bool ReadFileOk(const std::string& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return true;
}
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  size_t i = 0;
  while ((i = s.find(from, i)) != std::string::npos) {
    s.replace(i, from.size(), to);
    i += to.size();
  }
}

std::mutex gLock;
std::mutex gIdValueLock;  // guards gMachineId
std::string gMachineId;
std::atomic<uint64_t> gIdVersion{0};  // changes with gMachineId, so readers keep a copy of their own

std::once_flag gBuildOnce;
std::string gSerial, gMac, gDisk, gHardware;


// Read on every telemetry event: each thread copies the value once per change instead of locking.
std::string CachedId() {
  thread_local uint64_t seen = UINT64_MAX;
  thread_local std::string copy;
  if (gIdVersion.load(std::memory_order_acquire) == seen) return copy;
  std::lock_guard<std::mutex> g(gIdValueLock);
  copy = gMachineId;
  seen = gIdVersion.load(std::memory_order_relaxed);
  return copy;
}
void SetCachedId(const std::string& id) {
  std::lock_guard<std::mutex> g(gIdValueLock);
  gMachineId = id;
  gIdVersion.fetch_add(1, std::memory_order_release);
}
}  // namespace

namespace sysinfo {

std::string ParseIoregSerial(const std::string& out) {
  for (const auto& line : Lines(out)) {
    if (line.find("IOPlatformSerialNumber") == std::string::npos) continue;
    const std::string sep = "\" = \"";
    size_t k = line.find(sep);
    if (k == std::string::npos || line.find(sep, k + 1) != std::string::npos) continue;
    std::string v = line.substr(k + sep.size());
    while (!v.empty() && v.back() == '"') v.pop_back();
    return v;
  }
  return "";
}

base::Result<std::string> ParseHardwareUUID(const std::string& out) {
  for (const auto& line : Lines(out)) {
    if (line.find("Hardware UUID:") == std::string::npos) continue;
    if (std::count(line.begin(), line.end(), ':') != 1) continue;
    return TrimWs(line.substr(line.find(':') + 1));
  }
  return base::Fail(std::string("Hardware UUID not found"));
}

base::Result<std::string> ParseVolumeUUID(const std::string& out) {
  for (const auto& line : Lines(out)) {
    if (line.find("Volume UUID:") == std::string::npos) continue;
    size_t a = line.find(':');
    size_t b = line.find(':', a + 1);
    return TrimWs(line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
  }
  return base::Fail(std::string("Volume UUID not found"));
}

std::string ParseAppleLanguages(const std::string& out) {
  size_t a = out.find('"');
  if (a == std::string::npos) return "";
  size_t b = out.find('"', a + 1);
  if (b == std::string::npos) return "";
  std::string v = out.substr(a + 1, b - a - 1);
  ReplaceAll(v, "-Hans", "");
  ReplaceAll(v, "-Hant", "");
  std::replace(v.begin(), v.end(), '-', '_');
  return v;
}

std::string ParseOsReleaseVersion(const std::string& osRelease) {
  for (const auto& line : Lines(osRelease)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = TrimWs(line.substr(11));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

std::string NormalizeLanguageTag(std::string s) {
  if (s.empty()) return "";
  s = Lower(s);
  for (char c : {'.', '@', ':'}) {
    size_t k = s.find(c);
    if (k != std::string::npos) s.resize(k);
  }
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

bool IsOpenableUrl(const std::string& uri) {
  std::string l = Lower(uri);
  size_t hostStart;
  if (l.rfind("http://", 0) == 0) {
    hostStart = 7;
  } else if (l.rfind("https://", 0) == 0) {
    hostStart = 8;
  } else {
    return false;
  }
  for (unsigned char c : uri) {
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '`') return false;
  }
  size_t end = uri.find_first_of("/?#", hostStart);
  std::string authority = uri.substr(hostStart, end == std::string::npos ? std::string::npos : end - hostStart);
  size_t at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host[0] == ':') return false;
  if (host[0] == '[') return host.find(']') != std::string::npos;
  std::string name = host.substr(0, host.find(':'));
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c >= 0x80)) return false;
  }
  if (size_t colon = host.find(':'); colon != std::string::npos) {
    std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  }
  return true;
}

void ResetMachineIdCache() { SetCachedId(""); }

}  // namespace sysinfo

std::string GetMachineId(bool useCache) {
  if (useCache) {
    std::string id = CachedId();
    if (!id.empty()) return id;
  }
  std::lock_guard<std::mutex> g(gLock);
  std::string path = GetZarnCachePath() + "/id";
  std::string content;
  std::string id;
  if (ReadFileOk(path, content)) {
    size_t b = content.find_first_not_of('\n');
    size_t e = content.find_last_not_of('\n');
    if (b != std::string::npos) id = content.substr(b, e - b + 1);
  }
  if (!id.empty()) {
    SetCachedId(id);
    log::Infof("using machine id from file: {}", id);
    return id;
  }
  id = common::device::GetMachineId().first;
  SetCachedId(id);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      out << id << "\n";
      out.close();
      ::chmod(path.c_str(), 0644);
    }
  }
  log::Infof("machine id generated: {}", id);
  return id;
}

std::string GetMachineSerialNumberV2() {
#if defined(__APPLE__)
  auto o = cmd::Run({"/usr/sbin/ioreg", "-rd1", "-c", "IOPlatformExpertDevice"});
  if (auto s = cmd::AsStatus(o); !s) {
    log::Debugf("Failed to execute ioreg: {}", s.error().String());
    return "";
  }
  std::string v = sysinfo::ParseIoregSerial(o.Stdout);
#else
  std::string v = TrimWs(ReadFile("/sys/class/dmi/id/product_serial"));
  if (v.empty()) v = TrimWs(ReadFile("/sys/class/dmi/id/board_serial"));
#endif
  if (v.empty()) log::Debug("Failed to find serial number in ioreg output");
  return v;
}

base::Result<std::string> GetMacAddressV2() {
  struct ifaddrs* ifs = nullptr;
  if (::getifaddrs(&ifs) != 0) {
    std::string e = std::strerror(errno);
    log::Debugf("Failed to interfaces: {}", e);
    return base::Fail(e);
  }
  auto hex = [](const struct sockaddr_ll* ll) {
    std::string s;
    for (int i = 0; i < ll->sll_halen; ++i) s += fmt::format("{:02x}", ll->sll_addr[i]);
    return s;
  };
  std::string en0, first;
  bool sawEn0 = false;
  for (auto* i = ifs; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(i->ifa_addr);
    std::string mac = hex(ll);
    if (std::string(i->ifa_name) == "en0") {
      sawEn0 = true;
      en0 = mac;
      break;
    }
    bool up = (i->ifa_flags & IFF_UP) != 0;
    bool lo = (i->ifa_flags & IFF_LOOPBACK) != 0;
    bool p2p = (i->ifa_flags & IFF_POINTOPOINT) != 0;
    bool zero = mac.empty() || mac.find_first_not_of('0') == std::string::npos;
    if (first.empty() && up && !lo && !p2p && !zero) first = mac;
  }
  ::freeifaddrs(ifs);
  if (sawEn0) return en0;
  if (!first.empty()) return first;
  return base::Fail(std::string(""));
}

base::Result<std::string> GetHardwareIDV2() {
#if defined(__APPLE__)
  auto o = cmd::Run({"system_profiler", "SPHardwareDataType"});
  if (auto s = cmd::AsStatus(o); !s) {
    log::Errorf("Failed to get hardware id: , error: {}", s.error().String());
    return std::unexpected(s.error());
  }
  auto r = sysinfo::ParseHardwareUUID(o.Stdout);
#else
  std::string v = TrimWs(ReadFile("/sys/class/dmi/id/product_uuid"));
  if (v.empty()) v = TrimWs(ReadFile("/etc/machine-id"));
  base::Result<std::string> r = v.empty() ? base::Result<std::string>(base::Fail(std::string("Hardware UUID not found")))
                                          : base::Result<std::string>(v);
#endif
  if (!r) log::Debug("Failed to find hardware UUID in system_profiler output");
  return r;
}

base::Result<std::string> GetDiskSerialNumberV2() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log::Errorf("Error get executable file: {}\n", ec.message());
    return base::Fail(ec.message());
  }
#if defined(__APPLE__)
  auto o = cmd::Run({"diskutil", "info", "/"});
  if (auto s = cmd::AsStatus(o); !s) return std::unexpected(s.error());
  return sysinfo::ParseVolumeUUID(o.Stdout);
#else
  // The file-system UUID of the device that holds "/".
  struct stat root {};
  if (::stat("/", &root) != 0) return base::Fail(std::string("Volume UUID not found"));
  for (fs::directory_iterator it("/dev/disk/by-uuid", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat dev {};
    if (::stat(it->path().c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == root.st_dev) {
      return it->path().filename().string();
    }
  }
  return base::Fail(std::string("Volume UUID not found"));
#endif
}

std::map<std::string, std::string> BuildDeviceInformation() {
  std::call_once(gBuildOnce, [] {
    gSerial = GetMachineSerialNumberV2();
    log::Debugf("device info machineSerialNum is: {}", gSerial);
    gMac = GetMacAddressV2().value_or("");
    log::Debugf("device info macAddress is: {}", gMac);
    gDisk = GetDiskSerialNumberV2().value_or("");
    log::Debugf("device info diskSerialNumber is: {}", gDisk);
    gHardware = GetHardwareIDV2().value_or("");
    log::Debugf("device info hardwareId is: {}", gHardware);
  });
  return {{"device_machine_serial_num", gSerial},
          {"device_mac_address", gMac},
          {"device_disk_serial_num", gDisk},
          {"device_hardware_id", gHardware}};
}

std::string GetOsVersion() {
  // read once; after that a copy without a lock
  static const std::string version = [] {
#if defined(__APPLE__)
    auto o = cmd::Run({"sw_vers", "-productVersion"});
    return o.Stdout.empty() ? std::string("unknown") : TrimWs(o.Stdout);
#else
    std::string rel;
    if (!ReadFileOk("/etc/os-release", rel) && !ReadFileOk("/usr/lib/os-release", rel)) return std::string("unknown");
    std::string v = sysinfo::ParseOsReleaseVersion(rel);
    return v.empty() ? std::string("unknown") : v;
#endif
  }();
  return version;
}

std::string GetSystemLanguage() {
  try {
    std::string lang;
    for (const char* k : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(k);
      if (v != nullptr && *v != '\0') {
        lang = v;
        break;
      }
    }
#if defined(__APPLE__)
    if (lang.empty()) {
      auto o = cmd::Run({"defaults", "read", "-g", "AppleLocale"});
      if (cmd::AsStatus(o)) lang = TrimWs(o.Stdout);
    }
    if (lang.empty()) {
      auto o = cmd::Run({"defaults", "read", "-g", "AppleLanguages"});
      if (cmd::AsStatus(o)) lang = sysinfo::ParseAppleLanguages(o.Stdout);
    }
#endif
    return sysinfo::NormalizeLanguageTag(lang);
  } catch (...) {
    return "";
  }
}

std::string MapSystemLanguageToSupported(const std::string& systemLang) {
  static const std::map<std::string, std::string> kMap = {
      {"en-us", "en"}, {"zh-cn", "zh-cn"}, {"es", "es"},     {"fr", "fr"},       {"pt", "pt"},    {"ja", "ja"},
      {"de", "de"},    {"ko", "ko"},       {"zh", "zh-cn"},  {"zh-tw", "en"},    {"zh-hk", "en"}, {"zh-sg", "en"},
      {"zh-hant", "en"}, {"zh-hans", "zh-cn"}, {"es-es", "es"}, {"es-mx", "es"}, {"en", "en"},    {"en-au", "en"},
      {"fr-fr", "fr"}, {"fr-ca", "fr"},    {"pt-br", "pt"},  {"pt-pt", "pt"},    {"ja-jp", "ja"}, {"de-de", "de"},
      {"ko-kr", "ko"}, {"en-gb", "en"},    {"en-ca", "en"}};
  if (systemLang.empty()) return "";
  std::string l = Lower(systemLang);
  if (auto it = kMap.find(l); it != kMap.end()) return it->second;
  if (l.rfind("zh-hant", 0) != 0 && l.find('-') != std::string::npos) {
    if (auto it = kMap.find(l.substr(0, l.find('-'))); it != kMap.end()) return it->second;
  }
  return "en";
}

std::string ParseRegionFromEndpoint(const std::string& endpoint) {
  if (endpoint.empty()) return "";
  std::string s = endpoint;
  if (s.rfind("https://", 0) == 0) s = s.substr(8);
  if (s.rfind("http://", 0) == 0) s = s.substr(7);
  s = s.substr(0, s.find('/'));
  s = s.substr(0, s.find('.'));
  if (s.rfind("daily-", 0) == 0) return s.substr(6);
  if (s.rfind("test-", 0) == 0) return s.substr(5);
  return s;
}

bool CheckOsIsWindows7() {
#if defined(_WIN32)
  auto o = cmd::Run({"cmd", "/c", "ver"});
  if (auto s = cmd::AsStatus(o); !s) {
    log::Errorf("get Windows version failed:{}", s.error().String());
    return false;
  }
  return TrimWs(o.Stdout).find("6.1.") != std::string::npos;
#else
  return false;
#endif
}

bool IsWindowsPowerShell(const std::string& osInfo, const std::string& shellType) {
  if (osInfo.empty() || shellType.empty()) return false;
  log::Infof("run osInfo={},shellType={}", osInfo, shellType);
  return Lower(osInfo).find("windows") != std::string::npos && Lower(shellType).find("powershell") != std::string::npos;
}

bool IsWindowsPowerShellV1(const std::string& osInfo, const std::string& shellType) {
  return IsWindowsPowerShell(osInfo, shellType) && Lower(shellType).find("v1.0") != std::string::npos;
}

base::Status OpenUrl(const std::string& uri) {
  if (!sysinfo::IsOpenableUrl(uri)) return base::Failf("refusing to open {:?}: only http and https URLs are opened", uri);
#if defined(__APPLE__)
  return cmd::Start({"open", uri});
#else
  return cmd::Start({"xdg-open", uri});
#endif
}

}  // namespace kemor::util
