#include "common/device/device.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "base/strings.h"
#include "base/process.h"
#include "common/logging/logging.h"

namespace kemor::common::device {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xf];
  }
  return out;
}

}  // namespace

std::string fitLength(std::string_view text, size_t length) {
  if (text.empty()) return "";
  if (text.size() >= length) return std::string(text.substr(0, length));
  std::string out;
  while (out.size() < length) out.append(text.substr(0, length - out.size()));
  return out;
}

std::string randomString(int length) {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^ std::random_device{}());
  std::string out;
  for (int i = 0; i < length; ++i) out += kChars[(rng() >> 1) % 62];
  return out;
}

std::string addSystemMark(std::string_view raw) {
  std::string r = fitLength(raw, 20);
  return fmt::format("{}-{}m{}-{}", r.substr(0, 7), r.substr(7, 3), r.substr(10, 3), r.substr(13, 7));
}

std::string encodeMachineId(std::string_view raw) {
  // Every character of the marked id counts, so ids that share a prefix still differ.
  std::string marked = addSystemMark(raw);
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(marked.data(), marked.size(), md, &n, EVP_sha256(), nullptr);
  md[6] = static_cast<uint8_t>((md[6] & 0x0f) | 0x40);
  md[8] = static_cast<uint8_t>((md[8] & 0x3f) | 0x80);
  std::string h = Hex(md, 16);
  std::string id = h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
  logging::Infof("Generated uuid: {}", id);
  return id;
}

std::string ParseIoregSerial(std::string_view output) {
  size_t pos = 0;
  while (pos <= output.size()) {
    size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.find("IOPlatformSerialNumber") != std::string_view::npos) {
      constexpr std::string_view kSep = "\" = \"";
      size_t at = line.find(kSep);
      if (at != std::string_view::npos && line.find(kSep, at + 1) == std::string_view::npos) {
        std::string_view v = line.substr(at + kSep.size());
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        return std::string(v);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return "";
}

base::Result<std::string> RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return base::Fail(base::Error("no command"));
  base::ProcessOptions o;
  o.argv = argv;
  o.timeout = limit;
  auto r = base::RunProcess(base::Background(), o);
  if (!r) return base::Fail(r.error().Wrap(argv[0]));
  if (auto st = r->Check(); !st) return base::Fail(st.error().Wrap(argv[0]));
  return std::move(r->out);
}

std::string getMachineSerialNumber() {
#ifdef __APPLE__
  auto out = RunCommand({"/usr/sbin/ioreg", "-rd1", "-c", "IOPlatformExpertDevice"}, std::chrono::seconds(10));
  if (!out) {
    logging::Debugf("Failed to execute ioreg: {}", out.error());
    return "";
  }
  std::string serial = ParseIoregSerial(*out);
  if (serial.empty()) logging::Debug("Failed to find serial number in ioreg output");
  return serial;
#else
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !base::TrimSpace(id).empty()) return std::string(base::TrimSpace(id));
  }
  logging::Debug("Failed to find the machine id of the system");
  return "";
#endif
}

base::Result<std::string> getDiskSerialNumber() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::Fail(base::Error("cannot find executable path"));
  buf[n] = 0;
  struct stat st {};
  if (::stat(buf, &st) != 0) return base::Fail(base::Error("failed to get device stat"));
  return fmt::format("{:08x}", static_cast<uint64_t>(st.st_dev));
}

std::string PickMacAddress(const std::vector<Interface>& interfaces) {
  for (const auto& i : interfaces) {
    if (i.name == "en0" && !i.hardware.empty()) return Hex(i.hardware.data(), i.hardware.size());
  }
  for (const auto& i : interfaces) {
    if (i.up && !i.loopback && !i.point_to_point && !i.hardware.empty()) return Hex(i.hardware.data(), i.hardware.size());
  }
  return "";
}

base::Result<std::string> getMacAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    logging::Debugf("Failed to interfaces: {}", std::strerror(errno));
    return base::Fail(base::Error(""));
  }
  std::vector<Interface> ifs;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
    Interface i;
    i.name = a->ifa_name;
    i.up = (a->ifa_flags & IFF_UP) != 0;
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    i.point_to_point = (a->ifa_flags & IFF_POINTOPOINT) != 0;
    bool all_zero = true;
    for (int k = 0; k < ll->sll_halen; ++k) all_zero &= ll->sll_addr[k] == 0;
    if (!all_zero) i.hardware.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
    ifs.push_back(std::move(i));
  }
  ::freeifaddrs(list);
  std::string mac = PickMacAddress(ifs);
  if (mac.empty()) return base::Fail(base::Error(""));
  return mac;
}

Sources SystemSources() { return Sources{getMachineSerialNumber, getDiskSerialNumber, getMacAddress, randomString}; }

std::pair<std::string, bool> GetMachineIdFrom(const Sources& s) {
  std::string serial = s.serial ? s.serial() : "";
  if (!serial.empty()) {
    logging::Infof("Using serial number: {} as machineId", serial);
    return {encodeMachineId(fitLength(serial, 20)), false};
  }
  auto disk = s.disk ? s.disk() : base::Result<std::string>(std::string());
  auto mac = s.mac ? s.mac() : base::Result<std::string>(std::string());
  std::string d = disk ? *disk : "", m = mac ? *mac : "";
  if (!d.empty() && !m.empty()) {
    logging::Infof("Using disk serial number: {} & mac:{} as machineId", d, m);
    return {encodeMachineId(fitLength(d, 8) + fitLength(m, 12)), false};
  }
  std::string r = s.random ? s.random(20) : randomString(20);
  logging::Infof("Using random string: {} as machineId", r);
  return {encodeMachineId(r), true};
}

std::pair<std::string, bool> GetMachineId() { return GetMachineIdFrom(SystemSources()); }

}  // namespace kemor::common::device
