#include "console/cmd/cmd.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <memory>

#include <fmt/format.h>

#include "base/signal_watcher.h"
#include "cmd/cmd.h"
#include "common/logging/batch_writer.h"
#include "console/cache/cache.h"
#include "console/indexing/indexing.h"
#include "console/output/output.h"
#include "console/tavish/tavish_tool.h"
#include "console/util/util.h"
#include "global/global.h"
#include "quorvelchecker/linkimp/linkimp.h"
#include "quorvelchecker/quorvel_chain.h"
#include "util/git/git.h"

namespace kemor::console::cmd {

namespace fs = std::filesystem;
using output::Data;
using output::Print;

namespace {

// Flag values of the command line.
struct Flags {
  std::string cfgFile;
  bool connectOnly = false;
  std::string outputFormat = "human";
  std::vector<std::string> chatRepos;
  int chatTimeout = 600;
  int chatConcurrency = 1;
  std::string wikiBranch;
  std::string wikiLanguage = "en";
  std::vector<std::string> wikiRepos;
  int wikiTimeout = 600;
  int wikiConcurrency = 1;
};

std::mutex g_hooksMu;
WikiRoadFunc g_wikiRoad;

base::Context g_rootCtx;
base::CancelFunc g_rootCancel;

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGQUIT:
      return "quit";
    default:
      return "signal";
  }
}

sigset_t ConsoleSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

// First signal: notice and cancel the root context; second: exit 130.
std::unique_ptr<base::SignalWatcher> StartSignalTask(base::CancelFunc cancel) {
  return std::make_unique<base::SignalWatcher>(ConsoleSignals(), [cancel, count = 0](int sig) mutable {
    if (++count == 1) {
      Print(output::LevelWarning, "signal", fmt::format("Received signal: {}, shutting down gracefully...", SignalName(sig)));
      cancel();
    } else {
      Print(output::LevelError, "signal", fmt::format("Received signal {} again, forcing exit", SignalName(sig)));
      ::kemor::common::logging::FlushLogFiles();
      std::fflush(nullptr);
      std::_Exit(130);
    }
    return true;
  });
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto pos = p.find_last_of('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

void runChat(const Flags& f) {
  if (auto st = output::SetOutputFormat(f.outputFormat); !st) {
    output::WriteStderr(fmt::format("Error: {}\n", st.error().String()));
    return;
  }
  config::Config cfg;
  if (!f.chatRepos.empty()) {
    Print(output::LevelInfo, "config", "Using command-line parameters (no config file needed)", Data{{"repos", f.chatRepos}});
    cfg.QuorvelTool.GlobalConcurrency = f.chatConcurrency;
    for (const auto& r : f.chatRepos) cfg.Repositories.push_back({r, {}});
    cfg.ChatTimeout = std::chrono::seconds(f.chatTimeout);
  } else {
    auto loaded = config::LoadConfig(f.cfgFile);
    if (!loaded) {
      Print(output::LevelError, "config", fmt::format("Failed to load config: {}", loaded.error().String()));
      Print(output::LevelInfo, "hint", "Tip: Use --repo to specify repository without config file",
            Data{{"example", "ConsoleTavish chat --repo /path/to/repo"}});
      return;
    }
    Print(output::LevelInfo, "config", fmt::format("Loaded config from: {}", f.cfgFile));
    cfg = *loaded;
  }
  startTavishWithUnixSocketEx(g_rootCtx, &cfg, f.connectOnly);
}

config::Config buildWikiConfigFromFlags(const Flags& f) {
  config::Config cfg;
  cfg.QuorvelTool.GlobalConcurrency = f.wikiConcurrency;
  cfg.ChatTimeout = std::chrono::seconds(f.wikiTimeout);
  auto langs = ParseLanguages(f.wikiLanguage);
  if (langs.empty()) langs = {"en"};
  for (const auto& r : f.wikiRepos) cfg.Repositories.push_back({r, langs});
  return cfg;
}

std::string ProjectPath(const std::string& repo) {
  if (repo.size() > 7 && repo.rfind("file://", 0) == 0) return repo.substr(7);
  return repo;
}

std::string detectGitBranch(const config::Config& cfg) {
  if (cfg.Repositories.empty()) return "main";
  std::string path = ProjectPath(cfg.Repositories.front().RepositoryPath);
  auto branch = kemor::util::git::GetWorkspaceBranch(path);
  if (branch && !branch->empty()) {
    Print(output::LevelInfo, "wiki", fmt::format("Auto-detected git branch: {}", *branch), Data{{"source", "git HEAD"}, {"repo", path}});
    return *branch;
  }
  std::string err = branch ? "empty branch" : branch.error().String();
  Print(output::LevelWarning, "wiki", fmt::format("Failed to detect git branch from {}: {}, defaulting to 'main'", path, err));
  return "main";
}

void runWiki(Flags f) {
  if (auto st = output::SetOutputFormat(f.outputFormat); !st) {
    output::WriteStderr(fmt::format("Error: {}\n", st.error().String()));
    return;
  }
  config::Config cfg;
  if (!f.wikiRepos.empty()) {
    Print(output::LevelInfo, "config", "Using command-line parameters (no config file needed)", Data{{"repos", f.wikiRepos}});
    cfg = buildWikiConfigFromFlags(f);
  } else {
    auto loaded = config::LoadConfig(f.cfgFile);
    if (!loaded) {
      Print(output::LevelError, "config", fmt::format("Failed to load config: {}", loaded.error().String()));
      Print(output::LevelInfo, "hint", "Tip: Use --repo to specify repository without config file",
            Data{{"example", "ConsoleTavish wiki --repo /path/to/repo --language en,zh --branch main"}});
      return;
    }
    Print(output::LevelInfo, "config", fmt::format("Loaded config from: {}", f.cfgFile));
    cfg = *loaded;
  }
  auto languages = ParseLanguages(f.wikiLanguage);
  if (languages.empty()) {
    languages = {"en"};
    Print(output::LevelWarning, "wiki", "No valid languages specified, defaulting to 'en'");
  }
  if (f.wikiBranch.empty()) f.wikiBranch = detectGitBranch(cfg);
  Print(output::LevelInfo, "wiki", "Wiki Generation Mode", Data{{"branch", f.wikiBranch}, {"languages", languages}});
  WikiRoadFunc road;
  {
    std::lock_guard lock(g_hooksMu);
    road = g_wikiRoad;
  }
  if (road) {
    road(g_rootCtx, cfg, f.wikiBranch, languages);
    return;
  }
  Print(output::LevelInfo, "wiki", "Generating wiki for projects", Data{{"branch", f.wikiBranch}, {"defaultLanguages", languages}});
  if (cfg.Repositories.empty()) {
    Print(output::LevelWarning, "wiki", "No repositories configured");
    return;
  }
  Print(output::LevelError, "wiki", "Failed to start wiki service: the wiki service is not part of this build");
}

}  // namespace

std::string ResolveKemorHome() {
  if (const char* w = std::getenv("KEMOR_WORK_DIR"); w && *w) return w;
  if (const char* h = std::getenv("KEMOR_HOME"); h && *h) return h;
  auto cfg = util::UserConfigDir();
  if (!cfg) return "";
  return (fs::path(*cfg) / "Kemor").string();
}

std::vector<std::string> ParseLanguages(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string part;
  while (std::getline(ss, part, ',')) {
    auto b = part.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) continue;
    auto e = part.find_last_not_of(" \t\r\n\v\f");
    out.push_back(part.substr(b, e - b + 1));
  }
  return out;
}

void SetWikiRoadFunc(WikiRoadFunc fn) {
  std::lock_guard lock(g_hooksMu);
  g_wikiRoad = std::move(fn);
}

void BlockConsoleSignals() {
  sigset_t set = ConsoleSignals();
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startTavishWithUnixSocketEx(const base::Context& /*rootCtx*/, const config::Config* cfg, bool connectOnly) {
  if (!cfg || cfg->Repositories.empty()) return;
  quorvelchecker::linkimp::LinkerRegistry().Register(std::make_shared<quorvelchecker::QuorvelChain>(
      std::make_shared<quorvelchecker::ChanCost>(), std::make_shared<quorvelchecker::Analysis>()));
  tavish::TavishOptions opts;
  opts.AuthTimeout = 60;
  opts.ProjectLoadTimeout = 10;
  opts.ChatTimeout = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(cfg->ChatTimeout).count());
  opts.MaxConcurrentChats = cfg->QuorvelTool.GlobalConcurrency;
  auto tool = tavish::TavishTool::NewTavishToolWithOptions(opts);
  if (auto st = tool->startTavishExInternal(connectOnly); !st) {
    Print(output::LevelError, "connection", fmt::format("Failed to connect to tavish: {}", st.error().String()),
          Data{{"connectOnly", connectOnly}});
    if (output::GetOutputFormat() == "human") {
      std::string tips = "\nTroubleshooting tips:\n";
      if (connectOnly) {
        tips += "1. Ensure Kemor.app is running and you're logged in\n2. Try running without --connect-only to start a new server\n";
      } else {
        tips +=
            "1. Ensure Zarn/Kemor server is running\n2. Check if socket file exists: $KEMOR_HOME/kemorcli/kemor.sock\n"
            "3. Verify $KEMOR_HOME/kemorcli/.info.json contains 'ipcServerPath' field\n";
      }
      output::WriteStdout(tips);
    }
    tool->Shutdown();
    return;
  }
  auto indexingHandler = indexing::NewIndexingHandler(3, std::chrono::seconds(2), nullptr);
  for (const auto& repo : cfg->Repositories) {
    std::string path = repo.RepositoryPath;
    std::string name = BaseName(path);
    output::PrintProjectStatus({path, name, "loading", "", fmt::format("Loading project: {}", name)});
    if (auto st = tool->LoadProject(path, name); !st) {
      output::PrintProjectStatus({path, name, "failed", st.error().String(), fmt::format("Failed to load project: {}", st.error().String())});
      continue;
    }
    output::PrintProjectStatus({path, name, "loaded", "", "Project loaded successfully"});
    if (auto checked = indexingHandler->CheckAndTriggerIndexingIfNeeded(path); !checked) {
      Print(output::LevelWarning, "indexing", fmt::format("Failed to check/trigger indexing: {}", checked.error().String()));
    }
    if (auto st = tool->WaitForAllRequestsWithTimeout(cfg->ChatTimeout); !st) {
      Print(output::LevelError, "chat", fmt::format("Error waiting for requests: {}", st.error().String()));
    }
  }
  Print(output::LevelSuccess, "completion", "All tasks completed");
  tool->Shutdown();
}

int Execute(int argc, char** argv) {
  std::tie(g_rootCtx, g_rootCancel) = base::WithCancel(base::Background());
  auto signals = StartSignalTask(g_rootCancel);

  Flags f;
  CLI::App root{"A CLI tool for interacting with Tavish/Kemor via Unix Socket", "ConsoleTavish"};
  root.footer(
      "ConsoleTavish is a command-line interface for the Tavish/Kemor server over a Unix domain socket.\n"
      "It can:\n  - chat with the assistant with your codebase as context\n  - generate project wikis\n"
      "  - work on several repositories at once\n\nAll connections use Unix Socket.");
  root.set_version_flag("-v,--version", "ConsoleTavish version 1.0.0");
  root.fallthrough();
  root.add_option("-f,--file", f.cfgFile, "config file path (default: ./config.yaml)");
  root.add_flag("--connect-only", f.connectOnly, "only connect to existing server, don't start a new one");
  root.add_option("-o,--output", f.outputFormat, "output format: human (default), json, text");

  auto* chat = root.add_subcommand("chat", "Start chat session with codebase context");
  chat->footer(
      "Start an interactive chat with the assistant, which has your codebase as context.\n\nExamples:\n"
      "  ConsoleTavish chat --repo /path/to/repo1\n  ConsoleTavish chat --repo /path/to/repo1 --repo /path/to/repo2\n"
      "  ConsoleTavish chat -f config.yaml\n  ConsoleTavish chat --connect-only");
  chat->add_option("-r,--repo", f.chatRepos, "repository path(s) for chat context (can be specified multiple times)")->delimiter(',');
  chat->add_option("--timeout", f.chatTimeout, "chat timeout in seconds (default: 600)");
  chat->add_option("--concurrency", f.chatConcurrency, "global concurrency (default: 1)");
  chat->callback([&f] { runChat(f); });

  auto* wiki = root.add_subcommand("wiki", "Generate wiki documentation for projects");
  wiki->footer(
      "Generate wiki documentation in several languages and for git branches.\n\nExamples:\n"
      "  ConsoleTavish wiki --repo /path/to/repo1 --language en,zh --branch main\n"
      "  ConsoleTavish wiki --repo /path/to/repo1 --repo /path/to/repo2 --language en\n"
      "  ConsoleTavish wiki -f config_wiki.yaml\n  ConsoleTavish wiki -f config_wiki.yaml --branch develop --language zh,en");
  wiki->add_option("--branch", f.wikiBranch, "git branch for wiki generation (auto-detected from git HEAD if not specified)");
  wiki->add_option("--language", f.wikiLanguage, "language(s) for wiki generation (comma-separated)");
  wiki->add_option("-r,--repo", f.wikiRepos, "repository path(s) for wiki generation (can be specified multiple times)")->delimiter(',');
  wiki->add_option("--timeout", f.wikiTimeout, "chat timeout in seconds (default: 600)");
  wiki->add_option("--concurrency", f.wikiConcurrency, "global concurrency (default: 1)");
  wiki->callback([&f] { runWiki(f); });

  root.require_subcommand(0, 1);
  root.callback([&root] {
    if (root.get_subcommands().empty()) output::WriteStdout(root.help());
  });

  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    root.exit(e);
    g_rootCancel();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    root.exit(e);
    g_rootCancel();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    root.exit(e, out, err);
    output::WriteStderr(err.str());
    output::WriteStderr(fmt::format("{}\n", e.what()));
    return 1;
  }
  g_rootCancel();
  return 0;
}

std::string OutputFormatFromArgs(int argc, char** argv) {
  std::string format;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") break;
    if ((a == "-o" || a == "--output") && i + 1 < argc) {
      format = argv[++i];
    } else if (a.starts_with("--output=")) {
      format = a.substr(9);
    } else if (a.starts_with("-o") && a.size() > 2 && a[2] != '-') {
      format = a.substr(2);
    }
  }
  return format;
}

int Main(int argc, char** argv) {
  // The lines printed before the command runs take the chosen format too; a refused one is
  // reported by the command.
  if (std::string format = OutputFormatFromArgs(argc, argv); !format.empty()) (void)output::SetOutputFormat(format);
  std::string home = ResolveKemorHome();
  if (!home.empty()) {
    fs::path work = fs::path(home) / "kemorcli";
    global::WorkDir = work.string();
    std::error_code ec;
    fs::create_directories(work, ec);
    ::chmod(work.c_str(), 0700);
    ::setenv("KEMOR_HOME", global::WorkDir.c_str(), 1);
  }
  if (auto st = cache::InitCache(); !st) Print(output::LevelError, "cache", fmt::format("缓存初始化失败: {}", st.error().String()));
  if (auto st = cache::LoadPersistentCache(); !st) {
    Print(output::LevelError, "cache", fmt::format("加载持久化缓存失败: {}", st.error().String()));
  }
  if (argc > 1 && std::string(argv[1]) == "machine-info") return kemor::cmd::Execute(argc, argv);
  int status = Execute(argc, argv);
  // an engine started in this process closes like a standalone one: socket, info files and lock removed
  ::kemor::cmd::StopServer(std::chrono::seconds(15));
  return status;
}

}  // namespace kemor::console::cmd
