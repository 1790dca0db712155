#include "service/back_flow/dev_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_util.h"

namespace kemor::service::back_flow {
namespace {

const std::string kErr = "\xE3\x80\x90" "ERROR" "\xE3\x80\x91" ": ";

// A folder of fake tools that stands in for PATH during a test.
class DevEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin_.Path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }
  void Tool(const std::string& name, const std::string& body) {
    auto path = bin_.Write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string Runs() {
    std::ifstream in(bin_.File("runs.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  kemor::testing::TempDir bin_{"fakebin"};
  kemor::testing::TempDir ws_{"devws"};
  std::string oldPath_;
};

TEST_F(DevEnvTest, GathersEveryToolInTheWorkspace) {
  Tool("java", "echo 'openjdk version \"17.0.1\"' >&2; echo 'OpenJDK Runtime' >&2");
  Tool("mvn", "echo boom; exit 1");
  Tool("go",
       "if [ \"$1\" = env ]; then printf \"GOPROXY='https://u:p@proxy.example'\\nGOOS='linux'\\nGOARCH='amd64'\\n"
       "GOPRIVATE='git.corp'\\nGOVERSION='go1.22.1'\\nGOFLAGS='-token=x'\\n\"; else echo 'go version go1.22.1 linux/amd64'; fi");
  Tool("node", "pwd");
  Tool("npm", "echo 10.2.0");
  Tool("python", "echo 'Python 3.11.2'");
  ws_.Write("mvnw", "#!/bin/sh\n");

  auto info = getWorkspaceEnvInfo(ws_.Path().string());
  EXPECT_EQ(info.WorkspacePath, ws_.Path().string());
  EXPECT_EQ(info.JavaInfo.JDKVersion, "openjdk version \"17.0.1\"");
  EXPECT_EQ(info.JavaInfo.MavenVersion, kErr + "command execution failed: mvn [-version]. error: exit status 1. output: boom");
  EXPECT_EQ(info.JavaInfo.GradleVersion,
            kErr + "executable 'gradle' not found or not configured in PATH, cannot get information");
  EXPECT_TRUE(info.JavaInfo.MvnwExists);
  EXPECT_FALSE(info.JavaInfo.GradlewExists);
  EXPECT_EQ(info.GoInfo.GoVersion, "go version go1.22.1 linux/amd64");
  EXPECT_EQ(info.GoInfo.GoEnvAll, "GOOS='linux'\nGOARCH='amd64'\nGOVERSION='go1.22.1'");
  EXPECT_EQ(info.NodeInfo.NodeVersion, ws_.Path().string());  // ran in the workspace folder
  EXPECT_EQ(info.NodeInfo.NpmVersion, "10.2.0");
  EXPECT_EQ(info.NodeInfo.YarnVersion.rfind(kErr + "executable 'yarn' not found", 0), 0u);
  EXPECT_EQ(info.PythonInfo.PythonVersion, "Python 3.11.2");

  auto j = nlohmann::json::parse(ToJson(info));
  EXPECT_EQ(j["javaInfo"]["mvnwExists"], true);
  EXPECT_EQ(j["pythonInfo"]["pythonVersion"], "Python 3.11.2");
  std::vector<std::string> keys;
  auto ordered = nlohmann::ordered_json::parse(ToJson(info));
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"workspacePath", "javaInfo", "goInfo", "nodeInfo", "pythonInfo"}));
}

TEST_F(DevEnvTest, PythonFallbackAndErrors) {
  auto none = getWorkspaceEnvInfo(ws_.Path().string());
  EXPECT_EQ(none.PythonInfo.PythonVersion, kErr + "executable 'python' not found or not configured in PATH, cannot get information");
  Tool("python3", "echo 'Python 3.12.0'");
  Tool("python", "echo 'Python 2.7'");
  EXPECT_EQ(getWorkspaceEnvInfo(ws_.Path().string()).PythonInfo.PythonVersion, "Python 3.12.0");
}

TEST_F(DevEnvTest, HangingToolReachesItsLimit) {
  Tool("yarn", "exec /bin/sleep 100");
  auto r = runCommandWithCheck(ws_.Path().string(), "yarn", {"--version"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String().rfind("command execution failed: yarn [--version]. error: ", 0), 0u) << r.error().String();
  EXPECT_NE(r.error().String().find("timeout"), std::string::npos) << r.error().String();
}

TEST_F(DevEnvTest, CacheGathersOncePerFolder) {
  Tool("java", "echo run >> '" + bin_.File("runs.log") + "'; echo 'java 21'");
  envInfoCache cache;
  auto first = cache.getEnvInfo(ws_.Path().string());
  auto second = cache.getEnvInfo(ws_.Path().string());
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->JavaInfo.JDKVersion, "java 21");
  EXPECT_EQ(Runs(), "run\n");
  kemor::testing::TempDir other("devws2");
  EXPECT_EQ(cache.getEnvInfo(other.Path().string())->WorkspacePath, other.Path().string());
  EXPECT_EQ(Runs(), "run\nrun\n");
}

TEST(DevEnvFileTest, ExistenceCheck) {
  kemor::testing::TempDir dir("exists");
  dir.Write("f", "x");
  EXPECT_TRUE(checkFileExists(dir.File("f")));
  EXPECT_FALSE(checkFileExists(dir.File("missing")));
}

}  // namespace
}  // namespace kemor::service::back_flow
