#include "common/device/device.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kemor::common::device {
namespace {

TEST(Device, FitLength) {
  struct Case {
    std::string in;
    size_t len;
    std::string want;
  };
  const Case cases[] = {{"abc", 8, "abcabcab"}, {"", 8, ""}, {"0123456789abcdefghijKLM", 20, "0123456789abcdefghij"},
                        {"C02XK1ABCDEF", 20, "C02XK1ABCDEFC02XK1AB"}, {"12345678", 8, "12345678"}};
  for (const auto& c : cases) EXPECT_EQ(fitLength(c.in, c.len), c.want) << c.in;
}

TEST(Device, MarkAndUuidShape) {
  EXPECT_EQ(addSystemMark("ABCDEFGHIJKLMNOPQRST"), "ABCDEFG-HIJmKLM-NOPQRST");
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (const char* raw : {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRSU", "00000000000000000000", "zzzzzzzzzzzzzzzzzzzz"}) {
    std::string id = encodeMachineId(raw);
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_EQ(encodeMachineId(raw), id);  // stable
    seen.insert(id);
  }
  // Raw ids sharing their first 13 characters (same volume, same network vendor) still differ.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Device, SourcesInOrder) {
  int random_calls = 0;
  auto random = [&](int n) {
    ++random_calls;
    return std::string(static_cast<size_t>(n), 'r');
  };
  auto none = [] { return base::Result<std::string>(base::Fail(base::Error(""))); };
  struct Case {
    const char* what;
    Sources s;
    std::string raw;
    bool random;
  };
  const Case cases[] = {
      {"serial", {[] { return std::string("C02XK1ABCDEF"); }, none, none, random}, "C02XK1ABCDEFC02XK1AB", false},
      {"disk and mac",
       {[] { return std::string(); }, [] { return base::Result<std::string>("0000fd01"); },
        [] { return base::Result<std::string>("a1b2c3d4e5f6"); }, random},
       "0000fd01a1b2c3d4e5f6", false},
      {"disk without mac", {[] { return std::string(); }, [] { return base::Result<std::string>("0000fd01"); }, none, random},
       std::string(20, 'r'), true},
  };
  for (const auto& c : cases) {
    auto [id, rnd] = GetMachineIdFrom(c.s);
    EXPECT_EQ(id, encodeMachineId(c.raw)) << c.what;
    EXPECT_EQ(rnd, c.random) << c.what;
  }
  EXPECT_EQ(random_calls, 1);
}

TEST(Device, RandomString) {
  std::string a = randomString(20);
  EXPECT_EQ(a.size(), 20u);
  EXPECT_TRUE(std::regex_match(a, std::regex("^[0-9a-zA-Z]{20}$")));
}

TEST(Device, IoregParser) {
  const std::string recorded =
      "+-o J314sAP  <class IOPlatformExpertDevice, id 0x100000217, registered, matched, active, busy 0 (0 ms), retain 39>\n"
      "    {\n"
      "      \"IOPlatformUUID\" = \"0A1B2C3D-0000-1111-2222-333344445555\"\n"
      "      \"IOPlatformSerialNumber\" = \"C02XK1ABCDEF\"\n"
      "      \"manufacturer\" = <\"Apple Inc.\">\n"
      "    }\n";
  EXPECT_EQ(ParseIoregSerial(recorded), "C02XK1ABCDEF");
  EXPECT_EQ(ParseIoregSerial("\"IOPlatformUUID\" = \"x\"\n"), "");
  EXPECT_EQ(ParseIoregSerial("\"IOPlatformSerialNumber\" = \"A\" = \"B\"\n"), "");  // three parts: not taken
}

TEST(Device, MacAddressChoice) {
  auto iface = [](std::string name, bool up, bool lo, bool p2p, std::vector<uint8_t> hw) {
    return Interface{std::move(name), up, lo, p2p, std::move(hw)};
  };
  const std::vector<uint8_t> a = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}, b = {0, 1, 2, 3, 4, 5};
  struct Case {
    std::vector<Interface> ifs;
    std::string want;
  };
  const Case cases[] = {
      {{iface("lo", true, true, false, a), iface("eth0", true, false, false, b)}, "000102030405"},
      {{iface("eth0", true, false, false, b), iface("en0", false, false, false, a)}, "a1b2c3d4e5f6"},
      {{iface("tun0", true, false, true, a), iface("eth1", false, false, false, b)}, ""},
      {{iface("eth0", true, false, false, {})}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PickMacAddress(c.ifs), c.want);
}

TEST(Device, OutsideCommandsHaveATimeLimit) {
  auto ok = RunCommand({"/bin/sh", "-c", "printf 'IOPlatformSerialNumber\" = \"X1\"'"}, std::chrono::seconds(5));
  ASSERT_TRUE(ok) << ok.error().String();
  EXPECT_EQ(ParseIoregSerial(*ok), "X1");
  auto failed = RunCommand({"/bin/sh", "-c", "exit 3"}, std::chrono::seconds(5));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().String(), "/bin/sh: exit status 3");
  EXPECT_FALSE(RunCommand({"/no/such/tool"}, std::chrono::seconds(5)));
  auto start = std::chrono::steady_clock::now();
  auto slow = RunCommand({"/bin/sh", "-c", "exec sleep 30"}, std::chrono::milliseconds(100));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(base::ErrTimeout)) << slow.error().String();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Device, LinuxSourcesAnswer) {
  auto disk = getDiskSerialNumber();
  ASSERT_TRUE(disk) << disk.error().String();
  EXPECT_GE(disk->size(), 8u);
  auto [id, rnd] = GetMachineId();
  EXPECT_EQ(id.size(), 36u);
  if (!getMachineSerialNumber().empty()) {
    EXPECT_FALSE(rnd);
    EXPECT_EQ(GetMachineId().first, id);
  }
}

}  // namespace
}  // namespace kemor::common::device
