#include "acp-sdk/connection/jsonl_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "acp-sdk/acp_fixture.h"
#include "support/test_util.h"

namespace kemor::acp_sdk::connection {
namespace {

using acp_sdk::testing::LogCapture;

std::vector<Json> Lines(const std::string& path) {
  std::vector<Json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

std::string Raw(const std::string& path) { return kemor::testing::ReadFile(path); }

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

using ::kemor::testing::ScopedEnv;

TEST(AcpJsonlLogger, EntriesCarryTheirKeysAndOnlyNotificationsAreMarked) {
  kemor::testing::TempDir tmp("acplog");
  auto rec = AcpJsonlLogger::New(tmp.File("acp.log"));
  ASSERT_TRUE(rec) << rec.error().String();
  (*rec)->LogRequest("session/prompt", "s1", Json({{"q", "a<b>&c"}}));
  (*rec)->LogResponse("session/prompt", "s1", std::nullopt, base::Error("agent went away"));
  (*rec)->LogNotification("session/update", "", Json({{"n", 1}}));
  (*rec)->LogResponse("_x", "", Json("e30="), std::nullopt);
  (*rec)->LogRequest("initialize", "", std::nullopt);
  auto lines = Lines(tmp.File("acp.log"));
  ASSERT_EQ(lines.size(), 5u);

  struct Want {
    const char* direction;
    const char* method;
    std::vector<std::string> keys;
  };
  const Want want[] = {
      {"request", "session/prompt", {"timestamp", "direction", "method", "sessionId", "request"}},
      {"response", "session/prompt", {"timestamp", "direction", "method", "sessionId", "error"}},
      {"notification", "session/update", {"timestamp", "direction", "method", "request", "isNotify"}},
      {"response", "_x", {"timestamp", "direction", "method", "response"}},
      {"request", "initialize", {"timestamp", "direction", "method"}},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> keys;
    for (auto it = lines[i].begin(); it != lines[i].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, want[i].keys);
    EXPECT_EQ(lines[i]["direction"], want[i].direction);
    EXPECT_EQ(lines[i]["method"], want[i].method);
    // RFC 3339 in local time with its offset (or Z).
    std::string ts = lines[i]["timestamp"];
    EXPECT_EQ(ts[10], 'T');
    EXPECT_TRUE(ts.back() == 'Z' || ts[ts.size() - 6] == '+' || ts[ts.size() - 6] == '-') << ts;
  }
  EXPECT_EQ(lines[1]["error"], "agent went away");
  EXPECT_EQ(lines[2]["isNotify"], true);
  EXPECT_EQ(lines[0]["request"]["q"], "a<b>&c");
  EXPECT_NE(Raw(tmp.File("acp.log")).find(R"("a\u003cb\u003e\u0026c")"), std::string::npos);
}

TEST(AcpJsonlLogger, ValuesThatCannotBeWrittenAreReported) {
  kemor::testing::TempDir tmp("acplog");
  LogCapture log;
  auto rec = AcpJsonlLogger::New(tmp.File("acp.log"));
  ASSERT_TRUE(rec);
  (*rec)->SetLogger(log.Logger());
  Json bad = std::string("\xff\xfe");
  (*rec)->LogRequest("m", "", bad);
  (*rec)->LogNotification("m", "", bad);
  (*rec)->LogResponse("m", "", bad, base::Error("e"));
  EXPECT_EQ(log.With("failed to marshal request").size(), 1u);
  EXPECT_EQ(log.With("failed to marshal notification params").size(), 1u);
  EXPECT_EQ(log.With("failed to marshal response").size(), 1u);
  auto lines = Lines(tmp.File("acp.log"));
  ASSERT_EQ(lines.size(), 1u);  // the response, without its value
  EXPECT_FALSE(lines[0].contains("response"));
  EXPECT_EQ(lines[0]["error"], "e");

  ASSERT_TRUE((*rec)->Close());
  (*rec)->LogRequest("m", "", Json(1));
  EXPECT_EQ(log.With("failed to encode log entry").size(), 1u);
  EXPECT_TRUE((*rec)->Close());
}

TEST(AcpJsonlLogger, TheEntryAfterTheLimitEmptiesTheFile) {
  kemor::testing::TempDir tmp("acplog");
  auto rec = AcpJsonlLogger::New(tmp.File("acp.log"));
  ASSERT_TRUE(rec);
  for (int i = 0; i < AcpJsonlLogger::kMaxCount; ++i) (*rec)->LogNotification("n", "", Json(i));
  EXPECT_EQ(Lines(tmp.File("acp.log")).size(), 5000u);
  (*rec)->LogNotification("n", "", Json("last"));
  auto lines = Lines(tmp.File("acp.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["request"], "last");

  // A new recorder on the same file starts from an empty one.
  auto again = AcpJsonlLogger::New(tmp.File("acp.log"));
  ASSERT_TRUE(again);
  EXPECT_EQ(Raw(tmp.File("acp.log")), "");
}

TEST(AcpJsonlLogger, FileIsPrivateAndNeverASymbolicLink) {
  kemor::testing::TempDir tmp("acplog");
  LogCapture log;
  std::string dir = tmp.File("a/b/logs");
  auto rec = OpenJsonlLogger(dir, log.Logger());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(Mode(dir + "/acp.log"), 0600u);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(tmp.File("a")), 0700u);

  // An existing file made wider is narrowed.
  std::string loose = tmp.Write("loose/acp.log", "old");
  ::chmod(loose.c_str(), 0644);
  ASSERT_NE(OpenJsonlLogger(tmp.File("loose"), log.Logger()), nullptr);
  EXPECT_EQ(Mode(loose), 0600u);
  EXPECT_EQ(Raw(loose), "");

  std::string target = tmp.Write("target.txt", "keep me");
  ::mkdir(tmp.File("trap").c_str(), 0700);
  ASSERT_EQ(::symlink(target.c_str(), tmp.File("trap/acp.log").c_str()), 0);
  EXPECT_EQ(OpenJsonlLogger(tmp.File("trap"), log.Logger()), nullptr);
  EXPECT_EQ(log.With("failed to create jsonl logger").size(), 1u);
  EXPECT_EQ(Raw(target), "keep me");

  tmp.Write("file", "x");
  EXPECT_EQ(OpenJsonlLogger(tmp.File("file/logs"), log.Logger()), nullptr);
  EXPECT_EQ(log.With("failed to create log directory").size(), 1u);
}

TEST(AcpJsonlLogger, SecretsOfMcpServersAreMaskedInTheLogOnly) {
  kemor::testing::TempDir tmp("acplog");
  auto rec = AcpJsonlLogger::New(tmp.File("acp.log"));
  ASSERT_TRUE(rec);
  Json params = Json::parse(R"({"cwd":"/w","mcpServers":[
      {"args":[],"command":"srv","env":[{"name":"TOKEN","value":"s3cret"}],"name":"local"},
      {"headers":[{"name":"Authorization","value":"Bearer abc"}],"name":"r","type":"http","url":"https://x"}]})");
  Json original = params;
  (*rec)->LogRequest("session/new", "", params);
  EXPECT_EQ(params, original);
  std::string raw = Raw(tmp.File("acp.log"));
  EXPECT_EQ(raw.find("s3cret"), std::string::npos);
  EXPECT_EQ(raw.find("Bearer abc"), std::string::npos);
  auto lines = Lines(tmp.File("acp.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["request"]["mcpServers"][0]["env"][0], Json({{"name", "TOKEN"}, {"value", "***"}}));
  EXPECT_EQ(lines[0]["request"]["mcpServers"][1]["headers"][0], Json({{"name", "Authorization"}, {"value", "***"}}));
  EXPECT_EQ(lines[0]["request"]["cwd"], "/w");
}

TEST(AcpJsonlLogger, DefaultFolder) {
  kemor::testing::TempDir tmp("acplog");
  std::string config = tmp.File("cfg");
  std::string runtime = tmp.File("run");
  struct Case {
    const char* name;
    const char* xdgConfig;
    const char* home;
    const char* xdgRuntime;
    std::string want;  // empty: a private folder under TMPDIR
  };
  const Case cases[] = {
      {"configuration folder", config.c_str(), "/home/nobody", nullptr, config + "/Kemor/SharedClientCache/cli/logs"},
      {"home", nullptr, "/home/nobody", nullptr, "/home/nobody/.config/Kemor/SharedClientCache/cli/logs"},
      {"relative configuration folder is ignored", "rel", "/home/nobody", nullptr,
       "/home/nobody/.config/Kemor/SharedClientCache/cli/logs"},
      {"runtime folder", nullptr, nullptr, runtime.c_str(), runtime + "/Kemor/SharedClientCache/cli/logs"},
      {"private folder", nullptr, nullptr, nullptr, ""},
  };
  ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScopedEnv a("XDG_CONFIG_HOME", tc.xdgConfig);
    ScopedEnv b("HOME", tc.home);
    ScopedEnv c("XDG_RUNTIME_DIR", tc.xdgRuntime);
    std::string got = DefaultLogDir();
    if (!tc.want.empty()) {
      EXPECT_EQ(got, tc.want);
      continue;
    }
    std::string prefix = tmp.Path().string() + "/kemor-acp-";
    ASSERT_EQ(got.rfind(prefix, 0), 0u) << got;
    std::string made = got.substr(0, got.find('/', prefix.size()));
    EXPECT_EQ(Mode(made), 0700u);
    EXPECT_EQ(got.substr(made.size()), "/Kemor/SharedClientCache/cli/logs");
  }
}

}  // namespace
}  // namespace kemor::acp_sdk::connection
