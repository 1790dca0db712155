#include "service/back_flow/dev_env.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/process.h"

namespace kemor::service::back_flow {
namespace {

std::string TrimToolOutput(std::string_view s) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kWhite) - b + 1));
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string ToolErrorText(const base::Error& e) { return "\xE3\x80\x90" "ERROR" "\xE3\x80\x91" ": " + e.String(); }

std::string Answer(const base::Result<std::string>& r, bool firstLine) {
  if (!r) return ToolErrorText(r.error());
  return firstLine ? FirstLine(*r) : *r;
}

}  // namespace

std::string ToJson(const WorkspaceEnvInfo& i) {
  nlohmann::ordered_json j;
  j["workspacePath"] = i.WorkspacePath;
  j["javaInfo"] = {{"jdkVersion", i.JavaInfo.JDKVersion},
                   {"mavenVersion", i.JavaInfo.MavenVersion},
                   {"gradleVersion", i.JavaInfo.GradleVersion},
                   {"mvnwExists", i.JavaInfo.MvnwExists},
                   {"gradlewExists", i.JavaInfo.GradlewExists}};
  j["goInfo"] = {{"goVersion", i.GoInfo.GoVersion}, {"goEnvAll", i.GoInfo.GoEnvAll}};
  j["nodeInfo"] = {{"nodeVersion", i.NodeInfo.NodeVersion},
                   {"npmVersion", i.NodeInfo.NpmVersion},
                   {"yarnVersion", i.NodeInfo.YarnVersion},
                   {"pnpmVersion", i.NodeInfo.PnpmVersion}};
  j["pythonInfo"] = {{"pythonVersion", i.PythonInfo.PythonVersion}};
  return j.dump();
}

base::Result<std::string> runCommandWithCheck(const std::string& dir, const std::string& name,
                                              const std::vector<std::string>& args, base::Duration limit) {
  if (!base::LookPath(name)) return base::Failf("executable '{}' not found or not configured in PATH, cannot get information", name);
  base::ProcessOptions o;
  o.argv.push_back(name);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  o.timeout = limit;
  o.merge_stderr = true;
  o.max_output = 64 * 1024;
  auto r = base::RunProcess(base::Background(), o);
  std::string out;
  std::optional<base::Error> err;
  if (!r) {
    err = r.error();
    if (auto partial = r.error().As<base::ProcessResult>()) out = TrimToolOutput(partial->out);
  } else {
    out = TrimToolOutput(r->out);
    if (auto st = r->Check(); !st) err = st.error();
  }
  if (err) return base::Failf("command execution failed: {} [{}]. error: {}. output: {}", name, fmt::join(args, " "), err->String(), out);
  return out;
}

bool checkFileExists(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !(st.type() == std::filesystem::file_type::not_found);
}

std::string FilterGoEnv(const std::string& goEnv) {
  std::string out;
  size_t start = 0;
  while (start < goEnv.size()) {
    size_t end = goEnv.find('\n', start);
    if (end == std::string::npos) end = goEnv.size();
    auto line = TrimToolOutput(std::string_view(goEnv).substr(start, end - start));
    // "GOOS='linux'" on Unix, "set GOOS=linux" on Windows
    std::string_view key = line;
    if (key.rfind("set ", 0) == 0) key.remove_prefix(4);
    key = key.substr(0, key.find('='));
    if (key == "GOVERSION" || key == "GOOS" || key == "GOARCH") out += (out.empty() ? "" : "\n") + line;
    start = end + 1;
  }
  return out;
}

WorkspaceEnvInfo getWorkspaceEnvInfo(const std::string& workspacePath, base::Duration limit) {
  WorkspaceEnvInfo i;
  i.WorkspacePath = workspacePath;
  auto run = [&](const std::string& name, std::vector<std::string> args) { return runCommandWithCheck(workspacePath, name, args, limit); };
  i.JavaInfo.JDKVersion = Answer(run("java", {"-version"}), true);
  i.JavaInfo.MavenVersion = Answer(run("mvn", {"-version"}), true);
  i.JavaInfo.GradleVersion = Answer(run("gradle", {"-version"}), true);
  i.JavaInfo.MvnwExists = checkFileExists((std::filesystem::path(workspacePath) / "mvnw").string());
  i.JavaInfo.GradlewExists = checkFileExists((std::filesystem::path(workspacePath) / "gradlew").string());
  i.GoInfo.GoVersion = Answer(run("go", {"version"}), false);
  auto goEnv = run("go", {"env"});
  i.GoInfo.GoEnvAll = goEnv ? FilterGoEnv(*goEnv) : ToolErrorText(goEnv.error());
  i.NodeInfo.NodeVersion = Answer(run("node", {"--version"}), false);
  i.NodeInfo.NpmVersion = Answer(run("npm", {"--version"}), false);
  i.NodeInfo.YarnVersion = Answer(run("yarn", {"--version"}), false);
  i.NodeInfo.PnpmVersion = Answer(run("pnpm", {"--version"}), false);
  auto py = run("python3", {"--version"});
  if (!py) py = run("python", {"--version"});
  i.PythonInfo.PythonVersion = Answer(py, false);
  return i;
}

std::shared_ptr<const WorkspaceEnvInfo> envInfoCache::getEnvInfo(const std::string& workspacePath) {
  std::shared_ptr<Entry> entry;
  {
    std::shared_lock lock(mu_);
    if (auto it = entries_.find(workspacePath); it != entries_.end()) entry = it->second;
  }
  if (!entry) {
    std::unique_lock lock(mu_);
    auto& slot = entries_[workspacePath];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  // the tools run under the folder's own lock only
  std::lock_guard lock(entry->mu);
  if (!entry->info) entry->info = std::make_shared<const WorkspaceEnvInfo>(getWorkspaceEnvInfo(workspacePath, limit_));
  return entry->info;
}

envInfoCache& DefaultEnvInfoCache() {
  static auto* cache = new envInfoCache();
  return *cache;
}

}  // namespace kemor::service::back_flow
