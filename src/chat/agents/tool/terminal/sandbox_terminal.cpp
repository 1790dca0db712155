#include "chat/agents/tool/terminal/sandbox_terminal.h"

#include <fmt/format.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <shared_mutex>

#include "base/clock.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "ide/common/invoke_tool.h"
#include "util/utf8.h"

namespace kemor::chat::agents::tool::terminal {

namespace {

namespace kitdef = ::kemor::agent_graph::definition;
namespace log = ::kemor::common::logging;

inline constexpr std::string_view kSandboxOmission = "// This is the omitted part";
inline constexpr int64_t kForegroundWaitSeconds = 240;
inline constexpr int64_t kBackgroundWaitSeconds = 10;

std::shared_mutex g_frontTerminalIndexMu;
int64_t g_frontTerminalIndex = 0;
// Held by a foreground command for its whole run in the shared terminal; a waiter gives up when its
// context ends.
class FrontCommandSlot {
 public:
  bool Acquire(const base::Context& ctx) {
    std::unique_lock lk(mu_);
    while (busy_) {
      if (ctx.Done()) return false;
      cv_.wait_for(lk, std::chrono::milliseconds(20));
    }
    busy_ = true;
    return true;
  }
  void Release() {
    {
      std::lock_guard lk(mu_);
      busy_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
};
FrontCommandSlot g_frontCommandSlot;

struct FrontCommandHold {
  bool held = false;
  void Release() {
    if (held) g_frontCommandSlot.Release();
    held = false;
  }
  ~FrontCommandHold() { Release(); }
};

void increaseFrontTerminalIndex() {
  std::unique_lock lk(g_frontTerminalIndexMu);
  ++g_frontTerminalIndex;
}

int64_t RandomBackgroundNumber() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(100, std::numeric_limits<int64_t>::max())(gen);
}

// Plain JSON decoding into the editor-side request; the tool-call id of the input's extra values.
template <class R>
base::Result<std::shared_ptr<R>> ParseSandboxInput(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) {
  auto req = std::make_shared<R>();
  try {
    from_json(nlohmann::ordered_json::parse(input ? input->Arguments : ""), *req);
  } catch (const std::exception& e) {
    log::FromContext(ctx).Errorf("parse arguments error: {}", e.what());
    return base::Fail(base::Error(std::string("parse arguments error:") + e.what()));
  }
  if (input) {
    if (auto it = input->Extra.find("tool_call_id"); it != input->Extra.end()) {
      if (const auto* id = std::any_cast<std::string>(&it->second)) req->ToolCallId = *id;
    }
  }
  return req;
}

std::string Fence(const std::string& text) { return "```\n" + text + "\n```\n"; }

std::string RunInTerminalText(const ide::RunInTerminalResponse& r) {
  const std::string out = ShortenTerminalOutput(r.Content, kRunInTerminalLimits);
  if ((r.IsBackground && !r.TerminalId.empty()) || r.ExitCode < 0) {
    return fmt::format(
               "Command is running, terminal_id is {}, you can check status and output of this terminal by "
               "get_terminal_output if necessary. \n",
               r.TerminalId) +
           "Partial output:\n" + Fence(out);
  }
  std::string text = "Command completed. \n";
  if (r.ExitCode > 0) text += fmt::format("ExitCode: {} \n", r.ExitCode);
  return text + "Command output:\n" + Fence(out);
}

class SandboxRunInTerminalTool final : public kit::InvokableTool {
 public:
  SandboxRunInTerminalTool(RunInTerminalConfig config, std::shared_ptr<kit::ToolInfo> info,
                           std::shared_ptr<engine::TerminalEngine> e)
      : config_(std::move(config)), info_(std::move(info)), engine_(std::move(e)) {}

  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override { return info_; }

  kit::InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input,
                           const std::vector<kit::Option>&) const override {
    auto req = ParseSandboxInput<ide::RunInTerminalRequest>(ctx, input);
    if (!req) return {nullptr, req.error()};
    if ((*req)->Command.empty()) return {nullptr, kitdef::NewToolError(kitdef::kToolErrInvalidParameter, "command is required")};
    const bool background = (*req)->IsBackground;
    FrontCommandHold front;
    if (!background) {
      if (!g_frontCommandSlot.Acquire(ctx)) return {nullptr, file::ToolError(file::ToolCallCancel, "user cancelled")};
      front.held = true;
    }
    const std::string terminalId = background ? fmt::format("terminal-bg-{}", RandomBackgroundNumber())
                                              : fmt::format("terminal-{}", GetFrontTerminalIndex());
    const int64_t wait = background ? kBackgroundWaitSeconds : kForegroundWaitSeconds;
    auto out = engine_->RunCommandInSession(ctx, terminalId, config_.WorkspacePath, (*req)->Command, wait);
    if (!out) {
      log::FromContext(ctx).Errorf("run terminal command {} failed, err: {}", (*req)->Command, out.error());
      return {nullptr, kitdef::NewToolError(kitdef::kToolErrInternalError, "Terminal is unavailable now")};
    }
    auto resp = std::make_shared<ide::RunInTerminalResponse>();
    resp->Command = (*req)->Command;
    resp->IsBackground = background;
    resp->ExitCode = out->ExitCode;
    if (out->ExitCode < 0) {
      // Still running: later foreground commands open the next terminal.
      if (!background) increaseFrontTerminalIndex();
      resp->IsBackground = true;
      resp->ExitCode = 0;
    }
    front.Release();
    resp->TerminalId = out->SessionId;
    resp->Content = std::move(out->Content);
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = RunInTerminalText(*resp);
    o->RawData = resp;
    return {o, std::nullopt};
  }

 private:
  RunInTerminalConfig config_;
  std::shared_ptr<kit::ToolInfo> info_;
  std::shared_ptr<engine::TerminalEngine> engine_;
};

}  // namespace

int64_t GetFrontTerminalIndex() {
  std::shared_lock lk(g_frontTerminalIndexMu);
  return g_frontTerminalIndex;
}

std::string ShortenTerminalOutput(std::string_view content, const ShorteningLimits& l) {
  auto lines = ::kemor::ide::common::TruncateTerminalLines(content, l.MaxLine, l.HeadLines, l.TailLines, kSandboxOmission);
  std::string text = lines ? std::move(*lines) : std::string(content);
  if (l.MaxContentLength == 0 || l.HeadContentLength == 0 || l.TailContentLength == 0 ||
      l.HeadContentLength + l.TailContentLength > l.MaxContentLength || text.size() <= l.MaxContentLength) {
    return text;
  }
  const std::string_view s = text;
  const std::string_view head = ::kemor::util::TruncateUtf8(s, l.HeadContentLength);
  size_t tailAt = s.size() - l.TailContentLength;
  while (tailAt < s.size() && (static_cast<unsigned char>(s[tailAt]) & 0xC0) == 0x80) ++tailAt;
  std::string cut;
  cut.reserve(head.size() + (s.size() - tailAt) + kSandboxOmission.size() + 2);
  cut.append(head).append("\n").append(kSandboxOmission).append("\n").append(s.substr(tailAt));
  return cut;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalToolWithEngine(const RunInTerminalConfig& config,
                                                                                 std::shared_ptr<engine::TerminalEngine> e) {
  auto editorTool = ide::NewRunInTerminalTool(config);
  if (!editorTool) return base::Fail(editorTool.error());
  auto info = (*editorTool)->Info(base::Background());
  if (!info) return base::Fail(info.error());
  return std::shared_ptr<kit::InvokableTool>(std::make_shared<SandboxRunInTerminalTool>(config, *info, std::move(e)));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputToolWithEngine(const GetTerminalOutputConfig& config,
                                                                                     std::shared_ptr<engine::TerminalEngine> e) {
  auto editorTool = ide::NewGetTerminalOutputTool(config);
  if (!editorTool) return base::Fail(editorTool.error());
  auto info = (*editorTool)->Info(base::Background());
  if (!info) return base::Fail(info.error());
  kit::InvokeFunc<ide::GetTerminalOutputRequest, ide::GetTerminalOutputResponse> get =
      [e](const base::Context& ctx,
          std::shared_ptr<ide::GetTerminalOutputRequest> req) -> kit::Reply<ide::GetTerminalOutputResponse> {
    const int64_t wait = req->WaitSeconds >= 1 && req->WaitSeconds <= 30 ? req->WaitSeconds : 2;
    if (!base::SleepFor(ctx, std::chrono::seconds(wait))) return file::ToolError(file::ToolCallCancel, "user cancelled");
    auto out = e->GetLastCommandOutput(ctx, req->TerminalId);
    if (!out) return out.error();
    auto resp = std::make_shared<ide::GetTerminalOutputResponse>();
    resp->TerminalId = out->SessionId;
    resp->Content = std::move(out->Content);
    return resp;
  };
  kit::InputParser parse = [](const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = ParseSandboxInput<ide::GetTerminalOutputRequest>(ctx, input);
    if (!req) return base::Fail(req.error());
    return std::any(*req);
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<ide::GetTerminalOutputResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) return base::Fail("unexpected output type");
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = "Terminal output:\n" + Fence(ShortenTerminalOutput((*resp)->Content, kGetTerminalOutputLimits));
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<ide::GetTerminalOutputRequest, ide::GetTerminalOutputResponse>(
      *info, std::move(get), kit::WithInputParser(std::move(parse)), kit::WithOutputConverter(std::move(convert)));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalTool(const RunInTerminalConfig& config) {
  return NewRunInTerminalToolWithEngine(config, engine::NewSandboxTerminalEngine(::kemor::config::GetSandboxToolAddr()));
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputTool(const GetTerminalOutputConfig& config) {
  return NewGetTerminalOutputToolWithEngine(config, engine::NewSandboxTerminalEngine(::kemor::config::GetSandboxToolAddr()));
}

}  // namespace kemor::chat::agents::tool::terminal
