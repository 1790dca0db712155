#pragma once
// Least form of the session task tree store: no session has a task tree yet.
#include <optional>
#include <string>

namespace kemor::extension::plan {

struct DetailPlan {
  std::string TaskTreeJson;
  std::string MarkdownContent;
};

// True when every task of the session's tree is finished, or when the session has no tree.
bool HasAllTasksFinished(const std::string& sessionId);
// The session's plan as Markdown and JSON; none without a task tree.
std::optional<DetailPlan> GenerateDetailPlan(const std::string& sessionId);

}  // namespace kemor::extension::plan
