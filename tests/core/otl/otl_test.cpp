#include "core/otl/otl.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/test_wait.h"
#include "config/env_config.h"
#include "config/user_config.h"
#include "core/telemetry/log_capture.h"
#include "global/global.h"

namespace kemor::core::otl {
namespace {

using testlog::LogCapture;

class OtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get().Clear();
    savedRegion_ = config::BundledRegionConfig();
    SetExporter(nullptr);
  }
  void TearDown() override {
    ::unsetenv("ZARN_GRIX_DISABLE");
    config::SetBundledRegionConfig(savedRegion_);
    config::SetUserConfig(nullptr);
    global::HttpsProxy.clear();
    SetExporter(nullptr);
  }
  void CenterNode(const std::string& region, const std::string& endpoint) {
    auto rc = savedRegion_;
    rc.PreferredCenterNode = config::EndpointConfig{region, endpoint, 0};
    config::SetBundledRegionConfig(rc);
  }
  config::RegionConfig savedRegion_;
};

TEST_F(OtlTest, TrueTexts) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(IsTrueText(t)) << t;
  for (const char* f : {"", "0", "yes", "on", "tRUE", "2"}) EXPECT_FALSE(IsTrueText(f)) << f;
}

TEST_F(OtlTest, RegionSelection) {
  struct Case {
    std::string region, endpoint;
    std::string wantId;
    bool wantProd;
  };
  const std::vector<Case> cases = {
      {"api1", "https://api1.example.com", "us-east-1", true},
      {"api2", "https://daily-api2.example.com", "ap-southeast-1", false},
      {"api3", "https://test.api3.example.com", "ap-northeast-1", false},
      {"api4", "https://api4.example.com", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    CenterNode(c.region, c.endpoint);
    OnRegionSelected("ignored");
    auto s = Settings();
    EXPECT_EQ(s.RegionId, c.wantId);
    EXPECT_EQ(s.IsProd, c.wantProd);
    EXPECT_EQ(s.AppName, "kemor-zarn");
    EXPECT_EQ(s.AgentLogDir.empty(), global::IsReleaseVersion());
  }
  EXPECT_TRUE(LogCapture::Get().Has("INFO grix init. regionId: ap-southeast-1"));
}

TEST_F(OtlTest, DisableSwitch) {
  CenterNode("api1", "https://api1.example.com");
  ::setenv("ZARN_GRIX_DISABLE", "yes", 1);
  OnRegionSelected("");
  EXPECT_EQ(Settings().RegionId, "us-east-1");  // only true texts disable

  CenterNode("api2", "https://api2.example.com");
  ::setenv("ZARN_GRIX_DISABLE", "True", 1);
  OnRegionSelected("");
  EXPECT_EQ(Settings().RegionId, "us-east-1");
  EXPECT_TRUE(LogCapture::Get().Has("INFO zarn grix disabled."));
}

TEST_F(OtlTest, ProxyFollowsTheSettings) {
  auto store = config::NewMemoryUserConfigManager();
  config::SetUserConfig(store);
  CenterNode("api3", "https://api3.example.com");
  Initialize();
  EXPECT_EQ(Settings().RegionId, "ap-northeast-1");  // the selection made before the hook
  ASSERT_TRUE(store->Update("httpProxy", "http://proxy.local:8080"));
  ASSERT_TRUE(store->Update("proxyMode", "manual"));
  ASSERT_TRUE(base::testing::Eventually([] { return Settings().ProxyUri == "http://proxy.local:8080"; }));

  ASSERT_TRUE(store->Update("httpProxy", "ftp://files.local:21"));
  ASSERT_TRUE(LogCapture::Get().WaitFor("WARN grix proxy: ftp://files.local:21 is invalid, ignore it"));
  EXPECT_EQ(Settings().ProxyUri, "http://proxy.local:8080");

  global::HttpsProxy = "socks5://sys.local:1080";
  ASSERT_TRUE(store->Update("proxyMode", "system"));
  ASSERT_TRUE(base::testing::Eventually([] { return Settings().ProxyUri == "socks5://sys.local:1080"; }));

  ASSERT_TRUE(store->Update("proxyMode", "none"));
  ASSERT_TRUE(base::testing::Eventually([] { return Settings().ProxyUri.empty(); }));
  EXPECT_TRUE(LogCapture::Get().WaitFor("INFO grix proxy cleared"));
}

}  // namespace
}  // namespace kemor::core::otl
