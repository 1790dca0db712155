// Logging, time zones, SSH, and the outside programs the engine runs.
#include <date/tz.h>
#include <gtest/gtest.h>
#include <libssh2.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <string>

#include "smoke/smoke_support.h"

namespace kemor::smoke {
namespace {

TEST(Spdlog, FileSinkWritesAtLevel) {
  TempDir dir;
  const auto path = dir.Path() / "app.log";
  {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), true);
    spdlog::logger log("smoke", sink);
    log.set_pattern("%l %n: %v");
    log.set_level(spdlog::level::info);
    log.info("indexed {} files in {}", 42, "src");
    log.debug("hidden {}", 1);
    log.warn("slow");
    log.flush();
  }
  EXPECT_EQ(ReadFile(path), "info smoke: indexed 42 files in src\nwarning smoke: slow\n");
}

TEST(DateTz, SystemZoneDatabase) {
  using namespace std::chrono;
  struct Case {
    const char* zone;
    sys_days day;
    const char* want;  // local time at 12:00 UTC that day
  };
  const Case cases[] = {
      {"Asia/Shanghai", date::sys_days(date::year{2024} / 1 / 15), "2024-01-15 20:00:00 CST +0800"},
      {"America/New_York", date::sys_days(date::year{2024} / 1 / 15), "2024-01-15 07:00:00 EST -0500"},
      {"America/New_York", date::sys_days(date::year{2024} / 7 / 15), "2024-07-15 08:00:00 EDT -0400"},
      {"UTC", date::sys_days(date::year{2024} / 7 / 15), "2024-07-15 12:00:00 UTC +0000"},
  };
  for (const Case& c : cases) {
    const date::time_zone* tz = nullptr;
    ASSERT_NO_THROW(tz = date::locate_zone(c.zone)) << c.zone;
    date::zoned_time<seconds> local(tz, c.day + hours(12));
    EXPECT_EQ(date::format("%F %T %Z %z", local), c.want) << c.zone;
  }
  EXPECT_THROW(date::locate_zone("Nowhere/Atlantis"), std::runtime_error);
}

TEST(Libssh2, InitSessionExit) {
  ASSERT_EQ(libssh2_init(0), 0);
  EXPECT_NE(libssh2_version(LIBSSH2_VERSION_NUM), nullptr);
  LIBSSH2_SESSION* session = libssh2_session_init();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(libssh2_session_free(session), 0);
  libssh2_exit();
}

TEST(Programs, FoundOnPathAndRunnable) {
  struct Case {
    const char* name;
    const char* prefix;  // start of the --version output
  };
  const Case cases[] = {{"rg", "ripgrep "}, {"git", "git version "}};
  for (const Case& c : cases) {
    CommandResult r = RunCommand(std::string(c.name) + " --version");
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.output;
    EXPECT_EQ(r.output.rfind(c.prefix, 0), 0u) << c.name << ": " << r.output;
  }

  // ripgrep searches a folder and reports file and line.
  TempDir dir;
  WriteFile(dir.Path() / "a.txt", "alpha\nneedle here\n");
  WriteFile(dir.Path() / "b.txt", "nothing\n");
  CommandResult hit = RunCommand("rg --no-heading --line-number needle " + ShellQuote(dir.Path().string()));
  EXPECT_EQ(hit.exit_code, 0) << hit.output;
  EXPECT_EQ(hit.output, (dir.Path() / "a.txt").string() + ":2:needle here\n");
  CommandResult miss = RunCommand("rg absent-word " + ShellQuote(dir.Path().string()));
  EXPECT_EQ(miss.exit_code, 1) << miss.output;
}

}  // namespace
}  // namespace kemor::smoke
