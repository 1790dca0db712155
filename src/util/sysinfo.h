#pragma once
// Machine id, device facts, OS version, interface language, endpoint regions, Windows shell tests and
// opening a URL in the browser.

#include <map>
#include <string>

#include "base/result.h"

namespace kemor::util {

std::string GetMachineId(bool useCache);
std::map<std::string, std::string> BuildDeviceInformation();
std::string GetMachineSerialNumberV2();
base::Result<std::string> GetMacAddressV2();
base::Result<std::string> GetHardwareIDV2();
base::Result<std::string> GetDiskSerialNumberV2();
std::string GetOsVersion();
std::string GetSystemLanguage();
std::string MapSystemLanguageToSupported(const std::string& systemLang);
std::string ParseRegionFromEndpoint(const std::string& endpoint);
bool CheckOsIsWindows7();
bool IsWindowsPowerShell(const std::string& osInfo, const std::string& shellType);
bool IsWindowsPowerShellV1(const std::string& osInfo, const std::string& shellType);
// Opens an http or https URL with the system opener; anything else is refused.
base::Status OpenUrl(const std::string& uri);

namespace sysinfo {
// Parsers of the probes' outputs (macOS tools and Linux files).
std::string ParseIoregSerial(const std::string& out);
base::Result<std::string> ParseHardwareUUID(const std::string& systemProfilerOut);
base::Result<std::string> ParseVolumeUUID(const std::string& diskutilOut);
std::string ParseAppleLanguages(const std::string& defaultsOut);
std::string ParseOsReleaseVersion(const std::string& osRelease);
std::string NormalizeLanguageTag(std::string tag);
bool IsOpenableUrl(const std::string& uri);
// Forgets the cached machine id (tests).
void ResetMachineIdCache();
}  // namespace sysinfo

}  // namespace kemor::util
