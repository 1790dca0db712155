#include "util/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_util.h"

namespace kemor::util {
namespace {
using kemor::testing::TempDir;

class EnvGuard {
 public:
  EnvGuard(const char* k, const char* v) : k_(k) {
    const char* o = std::getenv(k);
    had_ = o != nullptr;
    if (had_) old_ = o;
    if (v) ::setenv(k, v, 1);
    else ::unsetenv(k);
  }
  ~EnvGuard() {
    if (had_) ::setenv(k_.c_str(), old_.c_str(), 1);
    else ::unsetenv(k_.c_str());
  }

 private:
  std::string k_, old_;
  bool had_ = false;
};

TEST(MachineId, FileIsReadTrimmedOrRewritten) {
  TempDir t;
  EnvGuard home("KEMOR_HOME", t.Path().string().c_str());
  std::filesystem::create_directories(t.File("cache"));
  t.Write("cache/id", "11111111-2222-4333-8444-555555555555\n\n");
  sysinfo::ResetMachineIdCache();
  EXPECT_EQ(GetMachineId(true), "11111111-2222-4333-8444-555555555555");
  t.Write("cache/id", "");
  sysinfo::ResetMachineIdCache();
  std::string fresh = GetMachineId(true);
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(kemor::testing::ReadFile(t.File("cache/id")), fresh + "\n");
  EXPECT_EQ(GetMachineId(true), fresh);

  TempDir none;
  EnvGuard home2("KEMOR_HOME", none.File("missing").c_str());
  sysinfo::ResetMachineIdCache();
  std::string a = GetMachineId(true);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(GetMachineId(true), a);
  sysinfo::ResetMachineIdCache();
}

TEST(ProbeParsers, RecordedOutputs) {
  const std::string ioreg =
      "+-o J314sAP  <class IOPlatformExpertDevice, id 0x100000223>\n"
      "    {\n"
      "      \"IOPlatformUUID\" = \"6E3C0C1A-1B2C-4D5E-8F90-A1B2C3D4E5F6\"\n"
      "      \"IOPlatformSerialNumber\" = \"C02ZK1ABCDEF\"\n"
      "    }\n";
  EXPECT_EQ(sysinfo::ParseIoregSerial(ioreg), "C02ZK1ABCDEF");
  EXPECT_EQ(sysinfo::ParseIoregSerial("nothing here\n"), "");
  const std::string sp =
      "Hardware:\n\n    Hardware Overview:\n\n      Model Name: MacBook Pro\n"
      "      Hardware UUID: 6E3C0C1A-1B2C-4D5E-8F90-A1B2C3D4E5F6\n";
  EXPECT_EQ(sysinfo::ParseHardwareUUID(sp).value(), "6E3C0C1A-1B2C-4D5E-8F90-A1B2C3D4E5F6");
  EXPECT_EQ(sysinfo::ParseHardwareUUID("Model: x\n").error().String(), "Hardware UUID not found");
  const std::string du =
      "   Device Identifier:         disk3s1s1\n"
      "   Volume UUID:               2F1A3B4C-5D6E-7F80-91A2-B3C4D5E6F708\n"
      "   Disk / Partition UUID:     2F1A3B4C-5D6E-7F80-91A2-B3C4D5E6F709\n";
  EXPECT_EQ(sysinfo::ParseVolumeUUID(du).value(), "2F1A3B4C-5D6E-7F80-91A2-B3C4D5E6F708");
  EXPECT_EQ(sysinfo::ParseVolumeUUID("").error().String(), "Volume UUID not found");
  EXPECT_EQ(sysinfo::ParseAppleLanguages("(\n    \"zh-Hans-CN\",\n    \"en-US\"\n)\n"), "zh_CN");
  EXPECT_EQ(sysinfo::ParseAppleLanguages("(\n en\n)"), "");
  EXPECT_EQ(sysinfo::ParseOsReleaseVersion("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(sysinfo::ParseOsReleaseVersion("ID=arch\n"), "");
}

TEST(LinuxSources, DeviceFactsAndOsVersion) {
  auto info = BuildDeviceInformation();
  for (auto k : {"device_machine_serial_num", "device_mac_address", "device_disk_serial_num", "device_hardware_id"}) {
    EXPECT_TRUE(info.count(k)) << k;
  }
  const std::string& mac = info["device_mac_address"];
  if (!mac.empty()) {
    EXPECT_EQ(mac.size(), 12u);
    EXPECT_EQ(mac.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  std::string v = GetOsVersion();
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(GetOsVersion(), v);
}

TEST(Language, EnvironmentAndMapping) {
  {
    EnvGuard a("LANGUAGE", nullptr), b("LC_ALL", nullptr), c("LC_MESSAGES", nullptr), d("LANG", "de_DE.UTF-8");
    EXPECT_EQ(GetSystemLanguage(), "de-de");
  }
  {
    EnvGuard a("LANGUAGE", "en_US:en"), d("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(GetSystemLanguage(), "en-us");
  }
  EXPECT_EQ(sysinfo::NormalizeLanguageTag("zh_CN.UTF-8"), "zh-cn");
  EXPECT_EQ(sysinfo::NormalizeLanguageTag("sr_RS@latin"), "sr-rs");
  struct C {
    std::string in, want;
  };
  for (const auto& c : std::vector<C>{{"", ""}, {"EN-US", "en"}, {"zh-hans-cn", "zh-cn"}, {"zh-hant-hk", "en"},
                                      {"zh-tw", "en"}, {"fr-be", "fr"}, {"it-it", "en"}, {"c", "en"}, {"ko", "ko"}}) {
    EXPECT_EQ(MapSystemLanguageToSupported(c.in), c.want) << c.in;
  }
}

TEST(Region, Endpoints) {
  struct C {
    std::string in, want;
  };
  for (const auto& c : std::vector<C>{{"https://test-ap-southeast.example.com/api", "ap-southeast"},
                                      {"http://daily-cn-east.example.com", "cn-east"},
                                      {"cn-east.example.com", "cn-east"},
                                      {"localhost:8080/x", "localhost:8080"},
                                      {"", ""}}) {
    EXPECT_EQ(ParseRegionFromEndpoint(c.in), c.want) << c.in;
  }
}

TEST(WindowsShell, Tests) {
  EXPECT_TRUE(IsWindowsPowerShellV1("Windows 10", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
  EXPECT_FALSE(IsWindowsPowerShellV1("macOS", "C:\\WindowsPowerShell\\v1.0\\powershell.exe"));
  EXPECT_FALSE(IsWindowsPowerShellV1("Windows 10", ""));
  EXPECT_TRUE(IsWindowsPowerShell("windows", "pwsh PowerShell 7"));
  EXPECT_FALSE(CheckOsIsWindows7());
}

TEST(OpenUrl, OnlyValidHttpUrls) {
  struct C {
    std::string url;
    bool ok;
  };
  const std::vector<C> cases = {
      {"https://example.com/login?x=1", true}, {"http://127.0.0.1:8080/cb", true}, {"HTTPS://Example.com", true},
      {"file:///etc/passwd", false},           {"javascript:alert(1)", false},    {"-https://x", false},
      {"https://", false},                     {"https:///path", false},           {"https://a b.com", false},
      {"https://x.com/\n--flag", false},       {"ftp://x.com", false},            {"https://x.com:99999999", false},
      {"https://x.com:80a", false},            {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sysinfo::IsOpenableUrl(c.url), c.ok) << c.url;
  EXPECT_FALSE(OpenUrl("file:///etc/passwd").has_value());
}

}  // namespace
}  // namespace kemor::util
