#include "chat/agents/support/confirm_rules.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/ranges.h>

#include "agent-graph/definition/message.h"
#include "chat/agents/tool/common/confirm.h"
#include "chat/chains/common/context_keys.h"
#include "chat/tools/commandparser/parser.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "util/flags.h"
#include "util/process_values.h"
#include "util/shell_split.h"

namespace kemor::chat::agents::support {

namespace {

namespace log = ::kemor::common::logging;
namespace kitdef = ::kemor::agent_graph::definition;
using Json = kitdef::Json;

const std::set<std::string>& DangerList() {
  static const std::set<std::string> list = {
      "rm", "rmdir", "del", "remove-item", "rd", "erase", "shred", "unlink", "deltree", "format", "dd", "mkfs",
      "fdisk", "parted", "diskpart", "shutdown", "reboot", "halt", "poweroff", "init", "systemctl", "chmod",
      "chown", "passwd", "userdel", "groupdel", "iptables", "ifconfig", "route", "kill", "killall", "pkill",
      "reg", "sc"};
  return list;
}

config::Config UserSettings() {
  auto store = config::UserConfig();
  return store ? store->GetConfig() : config::NewDefaultConfig();
}

std::string AskMode(const base::Context& ctx) {
  const auto* a = ctx.Value(chains::common::CtxKeyChatAskParams);
  return a ? a->mode : "";
}

const std::string& EvaluationYoloMode() {
  static const std::string v = [] {
    const char* e = std::getenv("EVALUATION_YOLO_MODE");
    return std::string(e ? e : "");
  }();
  return v;
}

std::string TrimSpace(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> SettingsList(const std::string& setting) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const auto pos = setting.find(',', start);
    out.push_back(TrimSpace(std::string_view(setting).substr(start, pos == std::string::npos ? std::string::npos : pos - start)));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

struct TerminalArgs {
  std::string command;
  std::vector<std::string> commandNames;
  bool hasRisk = false;
  std::string requiredPermissions;
};

base::Result<TerminalArgs> DecodeTerminalArgs(const std::string& arguments) {
  try {
    auto j = Json::parse(arguments);
    if (!j.is_object()) return base::Fail("arguments are not a JSON object");
    TerminalArgs a;
    if (j.contains("command")) a.command = j["command"].get<std::string>();
    if (j.contains("command_names") && !j["command_names"].is_null()) {
      a.commandNames = j["command_names"].get<std::vector<std::string>>();
    }
    if (j.contains("has_risk") && !j["has_risk"].is_null()) a.hasRisk = j["has_risk"].get<bool>();
    if (j.contains("required_permissions") && !j["required_permissions"].is_null()) {
      a.requiredPermissions = j["required_permissions"].get<std::string>();
    }
    return a;
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
}

enum class ListKind { Allow, Deny, Danger };

const char* ListName(ListKind k) {
  switch (k) {
    case ListKind::Allow:
      return "IsCommandInWhiteList";
    case ListKind::Deny:
      return "IsCommandInDenyList";
    case ListKind::Danger:
      return "IsCommandInDangerList";
  }
  return "";
}

bool OnList(ListKind kind, const kitdef::ToolCall& call, const CommandParser* parser) {
  auto logger = log::FromContext(base::Background());
  auto args = DecodeTerminalArgs(call.Function.Arguments);
  if (!args) {
    logger.Errorf("{} decode arguments error: {}", ListName(kind), args.error());
    return kind != ListKind::Allow;
  }
  std::set<std::string> listed;
  if (kind == ListKind::Danger) {
    listed = DangerList();
  } else {
    auto cfg = UserSettings();
    const auto& setting = kind == ListKind::Allow ? cfg.CommandAllowList : cfg.CommandDenyList;
    if (TrimSpace(setting).empty()) return false;
    for (auto& e : SettingsList(setting)) listed.insert(e);
  }
  // A line whose commands cannot all be listed is never allowed and always counts as listed.
  if (!::kemor::util::IsSafelySplittable(args->command)) {
    logger.Debugf("{} not safely splittable,command={}", ListName(kind), args->command);
    return kind != ListKind::Allow;
  }
  std::set<std::string> lowered;
  for (const auto& e : listed) lowered.insert(trimAndLower(e));

  auto merged = mergeCommandsFromParsedAndNames(parser, args->command, args->commandNames);
  if (!merged || merged->empty()) {
    logger.Debugf("{} origin Parser,command={}", ListName(kind), args->command);
    if (parser != nullptr && !merged) {
      // The parser could not take the line apart: never allowed, always listed.
      return kind != ListKind::Allow;
    }
    for (const auto& piece : ::kemor::util::SplitCommands(args->command)) {
      const auto trimmed = TrimSpace(piece);
      const auto word = trimmed.substr(0, trimmed.find_first_of(" \t\r\n"));
      if (kind == ListKind::Allow) {
        if (!listed.contains(word)) return false;
      } else if (lowered.contains(trimAndLower(word))) {
        return true;
      }
    }
    return kind == ListKind::Allow;
  }
  if (kind == ListKind::Allow) {
    logger.Debugf("IsCommandInWhiteList Parser,command={},mergedCommands={},allowedCommands={}", args->command,
                  fmt::join(*merged, ","), fmt::join(listed, ","));
    return std::all_of(merged->begin(), merged->end(), [&](const auto& n) { return lowered.contains(trimAndLower(n)); });
  }
  if (kind == ListKind::Deny) {
    logger.Debugf("IsCommandInDenyList Parser,command={},mergedCommands={},denyCommands={}", args->command,
                  fmt::join(*merged, ","), fmt::join(listed, ","));
  } else {
    logger.Debugf("IsCommandInDangerList Parser,command={},mergedCommands={}", args->command, fmt::join(*merged, ","));
  }
  return std::any_of(merged->begin(), merged->end(), [&](const auto& n) { return lowered.contains(trimAndLower(n)); });
}

void SetExtra(kitdef::ToolCall& call, const std::string& key, Json value) { call.Extra[key] = std::move(value); }

}  // namespace

std::string trimAndLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return TrimSpace(out);
}

base::Result<std::vector<std::string>> mergeCommandsFromParsedAndNames(const CommandParser* parser,
                                                                       const std::string& command,
                                                                       const std::vector<std::string>& names) {
  if (parser == nullptr) return std::vector<std::string>{};
  auto parsed = parser->Parse(command);
  if (!parsed) {
    log::FromContext(base::Background())
        .Errorf("mergeCommandsFromParsedAndNames parsed error,command={},error={}", command, parsed.error());
    return base::Fail(parsed.error());
  }
  std::vector<std::string> out;
  auto add = [&](const std::string& n) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  for (const auto& c : *parsed) add(c.Command);
  for (const auto& n : names) add(n);
  return out;
}

std::unique_ptr<CommandParser> getShellParser(const base::Context& ctx) {
  std::string shell;
  if (const auto* a = ctx.Value(chains::common::CtxKeyChatAskParams)) shell = a->shellType;
  if (shell.empty()) {
    const char* e = std::getenv("SHELL");
    shell = e ? e : "";
  }
  const auto slash = shell.find_last_of("/\\");
  std::string base = slash == std::string::npos ? shell : shell.substr(slash + 1);
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (base != "zsh" && base != "bash" && base != "pwsh" && base != "powershell") return nullptr;
  return ::kemor::chat::tools::commandparser::GetParser(base);
}

bool isAgentModeDangerCmdNeedConfirm(const base::Context& ctx) {
  return AskMode(ctx) == "agent" &&
         !::kemor::util::Flags().GetBoolConfigWithEnv("agent.terminal.danger.auto.sandbox.enable", "client", false);
}

bool IsCommandInWhiteList(const kitdef::ToolCall& call, const CommandParser* parser) {
  return OnList(ListKind::Allow, call, parser);
}
bool IsCommandInDenyList(const kitdef::ToolCall& call, const CommandParser* parser) {
  return OnList(ListKind::Deny, call, parser);
}
bool IsCommandInDangerList(const kitdef::ToolCall& call, const CommandParser* parser) {
  return OnList(ListKind::Danger, call, parser);
}

bool IsCommandNeedConfirm(const base::Context& ctx, kitdef::ToolCall& call) {
  auto logger = log::FromContext(ctx);
  const auto cfg = UserSettings();
  const auto parser = getShellParser(ctx);
  const bool experts = AskMode(ctx) == "experts";
  auto args = DecodeTerminalArgs(call.Function.Arguments);
  if (!args) {
    logger.Errorf("IsCommandNeedConfirm decode arguments error: {}", args.error());
    return true;
  }
  if (experts || cfg.TerminalRunMode == "autoRun") {
    const bool denied = experts ? false : IsCommandInDenyList(call, parser.get());
    const bool dangerous = IsCommandInDangerList(call, parser.get());
    SetExtra(call, "potential_risk", args->hasRisk || dangerous);
    if (denied) return true;
    if (!args->hasRisk && !dangerous) return false;
    if (args->requiredPermissions == "all") return true;
    if (isAgentModeDangerCmdNeedConfirm(ctx)) return true;
    auto& extra = call.Extra["extra_parameters"];
    if (!extra.is_object()) extra = Json::object();
    extra["exec_mode"] = "sandbox";
    return false;
  }
  const bool dangerous = IsCommandInDangerList(call, parser.get());
  SetExtra(call, "potential_risk", args->hasRisk || dangerous);
  return !IsCommandInWhiteList(call, parser.get());
}

bool IsTaskNeedConfirm(const kitdef::ToolCall& call) {
  std::string type;
  try {
    auto j = Json::parse(call.Function.Arguments);
    if (j.is_object() && j.contains("subagent_type")) type = j["subagent_type"].get<std::string>();
  } catch (const std::exception& e) {
    log::FromContext(base::Background()).Errorf("IsTaskNeedConfirm decode arguments error: {}", e.what());
    return false;
  }
  if (type == "Browser") return UserSettings().BrowserRunMode == "enabledAskEveryTime";
  return false;
}

bool NeedUserConfirm(const base::Context& ctx, kitdef::ToolCall& call) {
  const auto& name = call.Function.Name;
  if (::kemor::util::process::DebugMode && EvaluationYoloMode() == "true") return false;
  if (name != "run_in_terminal" && name != "ask_user_question" && name != "create_plan" && AskMode(ctx) == "experts") {
    return false;
  }
  if (name == "run_in_terminal") return IsCommandNeedConfirm(ctx, call);
  if (name == "switch_mode") {
    const auto v = UserSettings().PlanModeRunConfig;
    return v.empty() || v == "askEveryTime";
  }
  if (name == "create_plan" || name == "ask_user_question") return true;
  if (name.starts_with("mcp_") || name == "CallMcpTool") return UserSettings().McpAutoRun != "enable";
  if (name == "fetch_content" || name == "search_web") {
    return UserSettings().WebToolsExecutionMode == "enabledAskEveryTime";
  }
  if (name == "Agent" || name == "task") return IsTaskNeedConfirm(call);
  if (name.starts_with("browser-use_")) return UserSettings().BrowserToolsRunMode == "enabledAskEveryTime";
  return false;
}

void MarkNeedUserConfirm(const base::Context& ctx, kitdef::ToolCall& call) {
  call.Extra["need_user_confirm"] = true;
  if (call.Function.Name == "run_in_terminal") {
    kitdef::Json extra = kitdef::Json::object();
    extra["run_mode"] = UserSettings().TerminalRunMode;
    const bool* sandbox = ctx.Value(::kemor::chat::chains::common::CtxKeyTerminalSandboxSwitch);
    extra["sandbox_enable"] = sandbox != nullptr && *sandbox;
    if (auto risk = call.Extra.find("potential_risk"); risk != call.Extra.end() && !risk->second.is_null()) {
      extra["potential_risk"] = risk->second;
    }
    call.Extra["extra_parameters"] = std::move(extra);
  }
  namespace tc = ::kemor::chat::agents::tool::common;
  tc::SetToolConfirmChan(call.ID, tc::ToolConfirmChan(tc::kToolConfirmChanSize));
}

}  // namespace kemor::chat::agents::support
