#include "extension/plan/task_tree.h"

namespace kemor::extension::plan {

bool HasAllTasksFinished(const std::string&) { return true; }

std::optional<DetailPlan> GenerateDetailPlan(const std::string&) { return std::nullopt; }

}  // namespace kemor::extension::plan
