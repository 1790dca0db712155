#include "cmd/cmd.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstring>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <iostream>

#include "auth/device_token/pavok_kit.h"
#include "base/chan.h"
#include "base/signal_watcher.h"
#include "base/task_pool.h"
#include "bootstrap/bootstrap.h"
#include "bootstrap/modules/communication_servers.h"
#include "bootstrap/modules/heartbeat_module.h"
#include "bootstrap/modules/modules.h"
#include "config/local_config.h"
#include "cmd/process_lock.h"
#include "cmd/utility.h"
#include "core/errors/errors.h"
#include "core/log/log.h"
#include "global/global.h"
#include "global/platform.h"
#include "global/product/branding.h"
#include "remoting/settings.h"
#include "util/folders.h"
#include "util/sysinfo.h"

namespace kemor::cmd {

namespace logging = common::logging;
namespace fs = std::filesystem;
using bootstrap::BootstrapManager;
using bootstrap::modules::CommunicationServersModule;

namespace {

// Set when the engine runs inside a program that handles the signals itself.
std::atomic<bool> hostOwnsSignals{false};

// The start routine running in this process, for a host program that stops it on its way out.
struct RunningServer {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool stopRequested = false;
  std::optional<base::Chan<std::string>> quit;
};
RunningServer& RunningServerState() {
  static auto* r = new RunningServer();  // never destroyed: the routine may end while the process exits
  return *r;
}

// Marks the routine running while it lives, and publishes its quit channel once there is one.
class RunningMark {
 public:
  RunningMark() {
    std::lock_guard lock(RunningServerState().mu);
    ++RunningServerState().running;
  }
  ~RunningMark() {
    auto& r = RunningServerState();
    std::lock_guard lock(r.mu);
    --r.running;
    r.quit.reset();
    r.stopRequested = false;
    r.cv.notify_all();
  }
  static void Publish(base::Chan<std::string> quit) {
    auto& r = RunningServerState();
    std::lock_guard lock(r.mu);
    r.quit = quit;
    if (r.stopRequested) quit.TrySend("the host program exits");
  }
};

sigset_t RoutedSignals() {
  sigset_t set;
  sigemptyset(&set);
  if (hostOwnsSignals.load()) return set;  // only the quit reason ends the wait
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGPIPE);
  return set;
}

// Creates the work folder layout; a failure is logged and the next folder is tried.
void initTavishFolder(const std::string& home, const std::string& cache) {
  for (const std::string& dir : {home + "/bin", home + "/cache", home + "/logs", home + "/model", home + "/tmp", cache + "/env"}) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) fs::create_directories(dir, ec);
    if (ec) {
      logging::Errorf("Failed to create path: {}, error: {}", dir, ec.message());
      continue;
    }
    // the engine's own folders are private, those an older build left open included
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  std::error_code ec;
  fs::permissions(home, fs::perms::owner_all, ec);
}

// Blocks until the engine must close: a quit reason from the communication servers or an exit signal.
// SIGPIPE and SIGINT are logged and ignored.
void WaitForQuit(base::Chan<std::string> quit, const logging::Logger& bootLogger) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  uint64_t sigpipeCount = 0;
  base::SignalWatcher signals(RoutedSignals(), [&, cancel = cancel](int sig) {
    if (sig == SIGPIPE) {
      ++sigpipeCount;
      if (sigpipeCount <= 10 || sigpipeCount == 100 || sigpipeCount == 1000) {
        bootLogger.Infof("Received SIGPIPE signal (count: {}), ignoring and continuing", sigpipeCount);
      }
      return true;
    }
    if (sig == SIGINT) {
      bootLogger.Info("Received SIGINT signal, ignoring to avoid unexpected exit from IDE shutdown");
      return true;
    }
    bootLogger.Infof("Received exit signal: {}", ::strsignal(sig));
    cancel();
    return false;
  });
  if (auto reason = quit.Recv(ctx)) bootLogger.Infof("Server quit: {}", *reason);
}

void closeGracefully(const std::shared_ptr<CommunicationServersModule>& comm, const std::shared_ptr<BootstrapManager>& manager,
                     const logging::Logger& bootLogger, bool remoteAgentMode) {
  (void)remoteAgentMode;  // the remote task event streams stop here once remote tasks are built
  base::Context ctx = logging::WithLogger(base::Background(), bootLogger);
  if (comm) {
    if (auto st = comm->Stop(ctx); !st) bootLogger.Warnf("Failed to stop communication servers: {}", st.error().String());
  }
  if (manager) {
    if (auto st = manager->Stop(ctx); !st) bootLogger.Warnf("Failed to stop bootstrap manager: {}", st.error().String());
  }
}

void RunStartRoutine() {
  RunningMark mark;  // declared first: marked ended after the lock below is released
  std::unique_ptr<ProcessLock> lock;  // released on every way out, a crash included
  try {
    std::string home = util::GetZarnHomePath();
    std::string cache = util::GetZarnCachePath();
    initTavishFolder(home, cache);
    core::log::InitLogger(home);

    auto preLog = logging::Named("|PRE-Start|").With({{"pid", std::to_string(::getpid())}, {"ppid", std::to_string(::getppid())}});
    auto acquired = ProcessLock::Acquire(home + "/.lock", preLog);
    if (!acquired) {
      logging::Warnf("Failed to obtain info lock: {}, exit", acquired.error().String());
      return;
    }
    lock = std::move(*acquired);

    bool remoteAgentMode = config::IsRemoteAgentMode();
    auto bootLogger = logging::Named("|boot|");
    const auto& branding = global::product::GetBranding();
    const auto& platform = global::CurrentPlatform();
    bootLogger.Info(branding.GetMessage("start.service.log"));
    bootLogger.Debugf("build options: product type: {}, build form type: {}, version: {}, commitId: {}", "kemor",
                      global::BuildFormType, global::ZarnVersion, global::BuildCommitId);
    bootLogger.Info(branding.GetMessage("server.running", platform.OS, platform.Arch, util::GetOsVersion(),
                                        static_cast<int>(::getpid())));
    bootLogger.Debug(branding.GetMessage("home.path", home));
    bootLogger.Debug(branding.GetMessage("cache.path", cache));

    config::InitLocalConfig();
    if (auto st = remoting::LoadSettings(); !st) bootLogger.Warnf("Failed to load remoting settings: {}", st.error().String());
    auto manager = BootstrapManager::NewBootstrapManager(bootLogger, "kemor", global::ZarnVersion);
    bootstrap::modules::RegisterModules(manager, remoteAgentMode);

    if (global::IsBuildForIde() && !global::CopyDataDir.empty() && !global::WorkDir.empty()) {
      checkCopyData(global::CopyDataDir, global::WorkDir);
    }

    base::Context startCtx = logging::WithLogger(base::Background(), bootLogger);
    manager->RegisterDoneReport(startCtx, std::chrono::seconds(60));
    // The modules the link needs start first, the others once the link is open (or will not open). The link
    // answers at-once requests (ping) at once and holds the rest until every module has started.
    base::Chan<bool> linkSettled;
    struct CloseOnExit {
      base::Chan<bool> c;
      ~CloseOnExit() { c.Close(); }
    } settleOnExit{linkSettled};
    {
      const auto& needed = bootstrap::modules::LinkWaitsFor();
      manager->StartFirst(std::vector<std::string>(needed.begin(), needed.end()), linkSettled);
    }
    const base::Duration kBootLimit = std::chrono::seconds(300);
    base::Chan<base::Status> booted(1);
    base::Go([manager, startCtx, booted, kBootLimit]() mutable { booted.TrySend(manager->Start(startCtx, kBootLimit)); });
    bool linkReady = true;
    {
      auto [waitCtx, cancelWait] = base::WithTimeout(startCtx, kBootLimit);
      for (const char* name : bootstrap::modules::LinkWaitsFor()) {
        if (!manager->WaitForModule(waitCtx, name)) {
          linkReady = false;  // the start fails: the link stays closed
          break;
        }
      }
      cancelWait();
    }
    base::Chan<std::string> quit(1);
    base::Chan<bool> started;
    std::shared_ptr<CommunicationServersModule> comm;
    if (linkReady) {
      RunningMark::Publish(quit);
      comm = std::make_shared<CommunicationServersModule>(home, remoteAgentMode, global::TransportType, quit);
      comm->HoldRequestsUntil(started);
      if (auto st = manager->StartExternalModule(startCtx, comm, std::chrono::seconds(15)); !st) {
        bootLogger.Errorf("Failed to start communication servers: {}", st.error().String());
      }
    }
    linkSettled.Close();
    base::Status st = base::Fail("bootstrap did not finish");
    if (auto r = booted.Recv(base::Background())) st = std::move(*r);
    if (!st) {
      bootLogger.Errorf("Bootstrap failed: {}", st.error().String());
      // stop what did start before letting go of the lock
      closeGracefully(comm, manager, bootLogger, remoteAgentMode);
      return;
    }
    started.Close();
    bootstrap::modules::RunPostStartHooks();

    WaitForQuit(quit, bootLogger);
    closeGracefully(comm, manager, bootLogger, remoteAgentMode);
  } catch (...) {
    logging::Warnf("recover from crash. err: {}, stack: {}", core::errors::GetRecoverMessage(std::current_exception()), "");
  }
}

}  // namespace

void BlockRoutedSignals() {
  sigset_t set = RoutedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SetHostOwnsSignals(bool owns) { hostOwnsSignals.store(owns); }

bool StopServer(std::chrono::milliseconds limit) {
  auto& r = RunningServerState();
  std::unique_lock lock(r.mu);
  if (r.running == 0) return true;
  r.stopRequested = true;
  if (r.quit) r.quit->TrySend("the host program exits");
  return r.cv.wait_for(lock, limit, [&] { return r.running == 0; });
}

void StartServer() {
  BlockRoutedSignals();
  RunStartRoutine();
}

void StartRemoteZarnServer() {
  if (auto st = config::InitRemoteZarnConfig(); !st) logging::Warnf("Failed to load remote task info: {}", st.error().String());
  StartServer();
}

void checkCopyData(const std::string& source, const std::string& target) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    core::log::Warnf("copy data source directory does not exist: {}", source);
    return;
  }
  if (!fs::exists(target, ec)) {
    fs::create_directories(target, ec);
    if (ec) {
      core::log::Errorf("Failed to create target directory: {}, error: {}", target, ec.message());
      return;
    }
  }
  core::log::Infof("Start copying data from {} to {}", source, target);
  auto srcDb = fs::path(source) / "cache" / "db", dstDb = fs::path(target) / "cache" / "db";
  if (fs::exists(srcDb, ec)) {
    if (fs::exists(dstDb, ec)) {
      core::log::Infof("copy data: target cache/db directory already exists, skip");
    } else {
      fs::create_directories(dstDb, ec);
      fs::copy(srcDb, dstDb, fs::copy_options::recursive, ec);
      if (ec) {
        core::log::Errorf("Failed to copy cache/db directory: {}", ec.message());
      } else {
        core::log::Infof("Successfully copied cache/db directory");
      }
    }
  } else {
    core::log::Debugf("copy data: source cache/db directory does not exist, skip");
  }
  auto srcMcp = fs::path(source) / "mcp.json", dstMcp = fs::path(target) / "mcp.json";
  if (fs::exists(srcMcp, ec)) {
    if (fs::exists(dstMcp, ec)) {
      core::log::Infof("copy data: target mcp.json already exists, skip");
    } else if (!fs::copy_file(srcMcp, dstMcp, ec)) {
      core::log::Errorf("Failed to copy mcp.json: {}", ec.message());
    } else {
      core::log::Infof("Successfully copied mcp.json");
    }
  } else {
    core::log::Debugf("copy data: source mcp.json does not exist, skip");
  }
  core::log::Infof("Data copy completed");
}

void runMachineInfo(const MachineInfoArgs& args, std::ostream& out) {
  namespace dt = ::kemor::auth::device_token;
  auto ready = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  dt::InitPAVOKModule(args.region, [ready, once](int, int) { std::call_once(*once, [&] { ready->set_value(); }); });
  std::string token;
  if (ready->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready) token = dt::GetSecurityToken();
  std::string type = dt::MachineType();
  if (type.empty()) type = args.type;
  nlohmann::json line = {{"machineToken", token}, {"machineType", type}};
  out << line.dump() << "\n";
}

int Execute(int argc, char** argv) {
  const auto& branding = global::product::GetBranding();
  CLI::App root{branding.GetMessage("cmd.short"), branding.GetMessage("cmd.name")};
  root.footer(branding.GetMessage("cmd.long"));
  root.add_option("--inspect", global::InspectAddr, "Security team inspection endpoint (host:port), currently reserved for future use");
  root.require_subcommand(0, 1);

  auto [wsFirst, wsLast] = util::GetWebsocketPortRange();
  auto [httpFirst, httpLast] = util::GetHttpPortRange();
  (void)wsLast;
  (void)httpLast;
  global::SocketPort = wsFirst;
  global::HttpPort = httpFirst;

  auto* remote = root.add_subcommand("start-remote-agent", "Start remote agent ");
  remote->allow_extras();
  remote->add_option("-p,--socketPort", global::SocketPort, "Socket API port");
  remote->add_option("--httpPort", global::HttpPort, "HTTP API port");
  remote->add_option("--workDir", global::WorkDir, "Specific work dir");
  remote->add_option("--envConfig", global::EnvConfigFilePath, "Environment configuration file path");
  remote->add_option("--questProjectPath", global::QuestProjectPath, "Quest project path");
  remote->add_option("--questInstallationAccessToken", global::QuestInstallationAccessToken, "Quest installation access token");
  remote->callback([] { StartRemoteZarnServer(); });

  auto* start = root.add_subcommand("start", branding.GetMessage("start.short"));
  start->allow_extras();
  start->add_option("--httpProxy", global::HttpsProxy, "Use HTTP proxy");
  start->add_option("-p,--socketPort", global::SocketPort, "Socket API port");
  start->add_option("--httpPort", global::HttpPort, "HTTP API port");
  start->add_option("--endpoint", global::CustomizedEndpoint, "Use Custom Endpoint");
  start->add_option("--transportType", global::TransportType, "Use Websocket or Stdio channel");
  start->add_option("--workDir", global::WorkDir, "Specific work dir");
  start->add_option("--copyDataDir", global::CopyDataDir, "Copy data from specified directory to workDir");
  start->callback([] { StartServer(); });

  auto* uninstall = root.add_subcommand("uninstall", "Uninstall");
  uninstall->allow_extras();
  uninstall->callback([] { runUninstall(); });

  auto* machine = root.add_subcommand("machine-info", "Print the device token and machine type");
  machine->allow_extras();
  auto machineArgs = std::make_shared<MachineInfoArgs>();
  machine->add_option("-r", machineArgs->region, "Region number of the device kit");
  machine->add_option("-t", machineArgs->type, "Last known machine type");
  machine->add_option("-w", machineArgs->workDir, "Work folder of the engine");
  machine->callback([machineArgs] { runMachineInfo(*machineArgs, std::cout); });

  auto* profiler = root.add_subcommand("profiler", "启动性能分析工具");
  profiler->footer("连接到正在运行的 Zarn 进程并启动性能分析");
  auto profilerDuration = std::make_shared<int>(30);
  auto profilerWorkDir = std::make_shared<std::string>();
  profiler->add_option("-d,--duration", *profilerDuration, "Profiling duration in seconds");
  profiler->add_option("-w,--workDir", *profilerWorkDir, "Zarn data directory path (if not specified, auto-detect)");
  profiler->callback([profilerDuration, profilerWorkDir] {
    if (auto st = runProfiler(*profilerDuration, *profilerWorkDir, std::cout); !st) throw CLI::RuntimeError(st.error().String(), 1);
  });

  auto* version = root.add_subcommand("version", "show version");
  version->allow_extras();
  version->add_flag("--more", global::MoreInfo, "Mode information");
  version->callback([] { runVersion(std::cout); });

  root.callback([&] {
    if (root.get_subcommands().empty()) {
      std::cout << branding.GetMessage("version.prefix") << " current version " << global::ZarnVersion << "\n"
                << branding.GetMessage("about.message") << "\n";
    }
  });

  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return root.exit(e);
  } catch (const CLI::ParseError& e) {
    core::log::Errorf("{}", e.what());
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kemor::cmd
