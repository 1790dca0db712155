#include "chat/agents/subagent/task/output_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/logging/logging.h"
#include "util/utf8.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace lg = ::kemor::common::logging;
namespace ex = ::kemor::chat::experts;

constexpr size_t kShownCommandMaxBytes = 120;

// The file's text; nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadOutputFile(const std::string& agentId, const std::string& path) {
  if (!ex::IsPlainTeamSessionId(agentId)) return base::Failf("invalid agent id: {}", agentId);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Failf("open {}: {}", path, std::strerror(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return base::Failf("read {}: {}", path, std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

std::string ActionLine(const std::string& toolName, const std::string& arguments) {
  return fmt::format("[Tool: {}] {}\n", toPascalCase(toolName), filterToolArgs(toolName, arguments));
}

const nlohmann::json* StringField(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::string toPascalCase(std::string_view toolName) {
  std::string out;
  out.reserve(toolName.size());
  size_t start = 0;
  while (start <= toolName.size()) {
    size_t end = toolName.find('_', start);
    if (end == std::string_view::npos) end = toolName.size();
    std::string_view piece = toolName.substr(start, end - start);
    if (!piece.empty()) {
      char first = piece.front();
      if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
      out += first;
      out.append(piece.substr(1));
    }
    start = end + 1;
  }
  return out;
}

std::string filterToolArgs(const std::string& toolName, const std::string& arguments) {
  if (toolName == "todo_write") return arguments;
  auto args = nlohmann::json::parse(arguments, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return "";
  auto text = [&](const char* key) -> std::string {
    const auto* v = StringField(args, key);
    return v ? v->get<std::string>() : std::string();
  };
  static const char* const kFileTools[] = {"read_file",      "edit_file", "create_file", "delete_file",
                                           "search_replace", "list_dir",  "get_problems"};
  static const char* const kQueryTools[] = {"search_codebase", "search_symbol", "search_file", "search_memory",
                                            "search_web"};
  for (const char* n : kFileTools) {
    if (toolName != n) continue;
    for (const char* key : {"file_path", "path"}) {
      if (auto v = text(key); !v.empty()) return v;
    }
    auto it = args.find("file_paths");
    if (it == args.end() || !it->is_array()) return "";
    std::string joined;
    for (const auto& e : *it) {
      if (!e.is_string()) continue;
      if (!joined.empty()) joined += ", ";
      joined += e.get<std::string>();
    }
    return joined;
  }
  for (const char* n : kQueryTools) {
    if (toolName == n) return text("query");
  }
  if (toolName == "grep_code") return text("regex");
  if (toolName == "fetch_content") return text("url");
  if (toolName == "run_in_terminal" || toolName == "get_terminal_output") {
    std::string command = text("command");
    if (command.size() <= kShownCommandMaxBytes) return command;
    // The cut ends on a character, so the line stays valid UTF-8.
    return std::string(::kemor::util::TruncateUtf8(command, kShownCommandMaxBytes)) + "...";
  }
  return "";
}

std::string RunningOutputText(int64_t count) {
  return fmt::format("{}\n{}{}\n\n{}\n", kOutputStatusMarker, kOutputToolsUsedPrefix, count, kOutputActionsMarker);
}

AgentOutputWriter::AgentOutputWriter(ex::TeamStorage storage, std::string agentId)
    : storage_(std::move(storage)), agentId_(std::move(agentId)) {}

void AgentOutputWriter::ClearOutput() {
  std::lock_guard l(mu_);
  toolCallCount_ = 0;
  if (auto st = storage_.WriteAgentOutput(agentId_, ""); !st) {
    lg::Default().Warnf("[AgentOutputWriter] failed to clear output, agentId={}, err={}", agentId_, st.error());
  }
}

void AgentOutputWriter::InitRunningOutput() {
  std::lock_guard l(mu_);
  toolCallCount_ = 0;
  if (auto st = storage_.WriteAgentOutput(agentId_, RunningOutputText(0)); !st) {
    lg::Default().Warnf("[AgentOutputWriter] failed to init running output, agentId={}, err={}", agentId_,
                        st.error());
  }
}

void AgentOutputWriter::WriteToolCall(const std::string& toolName, const std::string& arguments) {
  std::lock_guard l(mu_);
  ++toolCallCount_;
  const std::string line = ActionLine(toolName, arguments);
  auto read = ReadOutputFile(agentId_, storage_.AgentOutputPath(agentId_));
  if (!read) {
    lg::Default().Warnf("[AgentOutputWriter] failed to read output before writing tool call, agentId={}, err={}",
                        agentId_, read.error());
    if (auto st = storage_.AppendAgentOutput(agentId_, line); !st) {
      lg::Default().Warnf("[AgentOutputWriter] failed to write tool call (fallback), agentId={}, err={}", agentId_,
                          st.error());
    }
    return;
  }
  std::string text = read->value_or("");
  const std::string actionsMarker = std::string(kOutputActionsMarker) + "\n";
  size_t split = std::string::npos;
  if (text.find(kOutputStatusMarker) != std::string::npos) split = text.find(actionsMarker);
  if (split == std::string::npos) {
    text = RunningOutputText(toolCallCount_);
    split = text.find(actionsMarker);
  }
  std::string status = text.substr(0, split);
  std::string actions = text.substr(split + actionsMarker.size());

  // Every status line gets the current count, whatever number the file held.
  std::string newStatus;
  size_t pos = 0;
  while (pos < status.size()) {
    size_t end = status.find('\n', pos);
    const bool lastLine = end == std::string::npos;
    std::string_view lineView(status.data() + pos, (lastLine ? status.size() : end) - pos);
    if (lineView.starts_with(kOutputToolsUsedPrefix)) {
      newStatus += fmt::format("{}{}", kOutputToolsUsedPrefix, toolCallCount_);
    } else {
      newStatus.append(lineView);
    }
    if (!lastLine) newStatus += '\n';
    pos = lastLine ? status.size() : end + 1;
  }
  if (newStatus.empty() || newStatus.back() != '\n') newStatus += '\n';
  if (!actions.empty() && actions.back() != '\n') actions += '\n';

  if (auto st = storage_.WriteAgentOutput(agentId_, newStatus + actionsMarker + actions + line); !st) {
    lg::Default().Warnf("[AgentOutputWriter] failed to write tool call, agentId={}, err={}", agentId_, st.error());
  }
}

void AgentOutputWriter::WriteResult(const std::string& text) {
  std::lock_guard l(mu_);
  toolCallCount_ = 0;
  if (auto st = storage_.WriteAgentOutput(agentId_, fmt::format("{}\n{}\n", kOutputResultMarker, text)); !st) {
    lg::Default().Warnf("[AgentOutputWriter] failed to write result, agentId={}, err={}", agentId_, st.error());
  }
}

void AgentOutputWriter::WriteError(const std::string& text) { WriteResult(text); }

}  // namespace kemor::chat::agents::subagent::task
