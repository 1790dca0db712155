#pragma once
// The machine id: a UUID text derived from the platform serial number, else from the executable's
// volume number and a network hardware address, else from a random text.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::common::device {

// (machine id, true when it came from the random source).
std::pair<std::string, bool> GetMachineId();

// The sources GetMachineId reads, replaceable for tests.
struct Sources {
  std::function<std::string()> serial;
  std::function<base::Result<std::string>()> disk;
  std::function<base::Result<std::string>()> mac;
  std::function<std::string(int)> random;
};
Sources SystemSources();
std::pair<std::string, bool> GetMachineIdFrom(const Sources& sources);

// Cut to `length` bytes, or repeated from the start until it is that long; empty stays empty.
std::string fitLength(std::string_view text, size_t length);
// `length` characters from 0-9, a-z, A-Z.
std::string randomString(int length);
// "%s-%sm%s-%s" over characters 1-7, 8-10, 11-13 and 14-20 of the raw id.
std::string addSystemMark(std::string_view raw);
// A version-4 UUID text derived from the whole marked raw id.
std::string encodeMachineId(std::string_view raw);

// Platform serial number: the system's machine id on Linux, the ioreg platform serial on macOS.
std::string getMachineSerialNumber();
// The device number of the file system holding the running executable, "%08x".
base::Result<std::string> getDiskSerialNumber();
// The hardware address of "en0", else of the first interface that is up, not loopback, not
// point-to-point; 12 lower-case hex digits.
base::Result<std::string> getMacAddress();

// Runs argv[0] with its arguments (standard input passed on, standard output collected) and kills
// it when `limit` passes. A failure status, a signal or the time limit is an error.
base::Result<std::string> RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The serial number in the output of `ioreg -rd1 -c IOPlatformExpertDevice`, or empty.
std::string ParseIoregSerial(std::string_view output);

struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool point_to_point = false;
  std::vector<uint8_t> hardware;
};
// The address getMacAddress picks from a list of interfaces (empty when none qualifies).
std::string PickMacAddress(const std::vector<Interface>& interfaces);

}  // namespace kemor::common::device
