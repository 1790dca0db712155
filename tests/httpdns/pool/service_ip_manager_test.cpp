#include "httpdns/pool/service_ip_manager.h"

#include <gtest/gtest.h>

#include "httpdns/kit_test_util.h"

namespace kemor::httpdns::pool {
namespace {

TEST(ServiceIPPool, EmptyListHasNoAddress) {
  ServiceIPManager m;
  EXPECT_TRUE(m.IsEmpty());
  auto ip = m.GetAvailableIP();
  ASSERT_FALSE(ip);
  EXPECT_EQ(ip.error().String(), "no service IPs available");
}

TEST(ServiceIPPool, CurrentAddressSticksUntilMarked) {
  kit_test::ScopedFakeClock clock;
  ServiceIPManager m;
  m.UpdateServiceIPs({"a", "b", "c"});
  EXPECT_EQ(m.GetUpdatedAt(), clock->Now());
  EXPECT_EQ(*m.GetAvailableIP(), "a");
  EXPECT_EQ(*m.GetAvailableIP(), "a");
  m.MarkIPFailed("a");
  EXPECT_EQ(*m.GetAvailableIP(), "b");
  m.MarkIPFailed("c");  // not current: b stays
  EXPECT_EQ(*m.GetAvailableIP(), "b");
}

TEST(ServiceIPPool, MarksAgeOutJustAfterFiveMinutes) {
  kit_test::ScopedFakeClock clock;
  ServiceIPManager m;
  m.UpdateServiceIPs({"a", "b"});
  m.MarkIPFailed("a");
  m.MarkIPFailed("b");
  // Every address marked: the first one is used all the same.
  EXPECT_EQ(*m.GetAvailableIP(), "a");
  m.MarkIPFailed("a");
  clock->Advance(std::chrono::seconds(300));
  // b's mark is exactly 300 s old and still counts; so does a's.
  m.MarkIPFailed("a");  // clears current, mark a at t+300
  EXPECT_EQ(*m.GetAvailableIP(), "a");
  m.MarkIPFailed("a");
  clock->Advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(*m.GetAvailableIP(), "b");  // b's mark is now just over 300 s old
}

TEST(ServiceIPPool, ReplacedListWithoutCurrentStartsFromTop) {
  ServiceIPManager m;
  m.UpdateServiceIPs({"a", "b"});
  m.MarkIPFailed("a");
  EXPECT_EQ(*m.GetAvailableIP(), "b");
  m.UpdateServiceIPs({"b", "d"});
  EXPECT_EQ(*m.GetAvailableIP(), "b");  // still listed: kept
  m.UpdateServiceIPs({"x", "y"});
  EXPECT_EQ(*m.GetAvailableIP(), "x");
  EXPECT_EQ(m.GetServiceIPs(), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace kemor::httpdns::pool
