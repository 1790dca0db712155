#include "chat/strategy/reply_strategy.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "chat/agents/coder/common/state.h"
#include "chat/task/chat_tasks.h"
#include "common/logging/logging.h"
#include "util/json_lenient.h"
#include "util/utf8.h"

namespace kemor::chat::strategy {

namespace reply {

bool HasCjkIdeograph(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t c = ::kemor::util::DecodeRune(text, i, len);
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
    i += std::max<size_t>(len, 1);
  }
  return false;
}

// Offers the answer in the other language: English after an answer in Chinese, Chinese otherwise.
void AddLanguageSwitch(DisplayTasks& tasks, const definition::ChatRecord& last) {
  if (last.answer.empty()) return;
  tasks.push_back(HasCjkIdeograph(last.answer) ? task::USE_ENGLISH_TASK : task::USE_CHINESE_TASK);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

const std::map<std::string, std::unique_ptr<TaskReplyStrategy>>& Registry() {
  static const auto* registry = [] {
    auto* m = new std::map<std::string, std::unique_ptr<TaskReplyStrategy>>();
    (*m)[task::GENERATE_TESTCASE] = std::make_unique<GenerateTestcaseTaskReplyStrategy>();
    (*m)[task::CODE_GENERATE_COMMENT] = std::make_unique<CodeGenerateCommentTaskReplyStrategy>();
    (*m)[task::EXPLAIN_CODE] = std::make_unique<ExplainCodeTaskReplyStrategy>();
    (*m)[task::DESCRIPTION_GENERATE_CODE] = std::make_unique<DescriptionGenerateCodeTaskReplyStrategy>();
    (*m)[task::DOCUMENT_TRANSLATE] = std::make_unique<DocumentTranslateTaskReplyStrategy>();
    (*m)[task::SEARCH_TITLE_ASK] = std::make_unique<SearchTitleAskTaskReplyStrategy>();
    (*m)[task::OPTIMIZE_CODE] = std::make_unique<OptimizeCodeTaskReplyStrategy>();
    (*m)[task::CODE_PROBLEM_SOLVE] = std::make_unique<CodeProblemTaskReplyStrategy>();
    (*m)[task::COMMON_AGENT_TASK] = std::make_unique<CommonAgentTaskReplyStrategy>();
    return m;
  }();
  return *registry;
}

}  // namespace reply

DisplayTasks CheckLastRecordTask(DisplayTasks tasks, const std::string& lastQuestion,
                                 const definition::DisplayTask& candidate) {
  if (!lastQuestion.empty() && lastQuestion.find(candidate.prompt) == std::string::npos) tasks.push_back(candidate);
  return tasks;
}

DisplayTasks ExplainCodeTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord&,
                                                         const definition::ChatRecord& last) const {
  DisplayTasks tasks;
  reply::AddLanguageSwitch(tasks, last);
  tasks = CheckLastRecordTask(std::move(tasks), last.question, task::CONCISE_TASK);
  return CheckLastRecordTask(std::move(tasks), last.question, task::DETAIL_TASK);
}

DisplayTasks SearchTitleAskTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord& first,
                                                            const definition::ChatRecord& last) const {
  return ExplainCodeTaskReplyStrategy().GetReplyTasks(first, last);
}

DisplayTasks DocumentTranslateTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord&,
                                                               const definition::ChatRecord& last) const {
  DisplayTasks tasks;
  reply::AddLanguageSwitch(tasks, last);
  return CheckLastRecordTask(std::move(tasks), last.question, task::SUMMARY_ANSWER_TASK);
}

DisplayTasks OptimizeCodeTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord&,
                                                          const definition::ChatRecord& last) const {
  DisplayTasks tasks;
  reply::AddLanguageSwitch(tasks, last);
  return tasks;
}

DisplayTasks CodeProblemTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord& first,
                                                         const definition::ChatRecord& last) const {
  return OptimizeCodeTaskReplyStrategy().GetReplyTasks(first, last);
}

DisplayTasks DescriptionGenerateCodeTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord&,
                                                                     const definition::ChatRecord& last) const {
  DisplayTasks tasks = CheckLastRecordTask({}, last.question, task::EXPLAIN_CODE_TASK);
  return CheckLastRecordTask(std::move(tasks), last.question, task::GENERATE_TESTCASE_TASK);
}

DisplayTasks GenerateTestcaseTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord& first,
                                                              const definition::ChatRecord& last) const {
  DisplayTasks tasks;
  const std::string language = reply::Lower(first.codeLanguage);
  if (language == "java") {
    tasks = CheckLastRecordTask(std::move(tasks), last.question, task::USE_MOCKITO_TASK);
    tasks = CheckLastRecordTask(std::move(tasks), last.question, task::USE_SPRING_TEST_TASK);
  } else if (language == "python") {
    tasks = CheckLastRecordTask(std::move(tasks), last.question, task::USE_UNITTEST_TEST_TASK);
    tasks = CheckLastRecordTask(std::move(tasks), last.question, task::USE_PYTEST_TEST_TASK);
  }
  return CheckLastRecordTask(std::move(tasks), last.question, task::EXPLAIN_CODE_TASK);
}

DisplayTasks CodeGenerateCommentTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord&,
                                                                 const definition::ChatRecord&) const {
  return {};
}

DisplayTasks CommonAgentTaskReplyStrategy::GetReplyTasks(const definition::ChatRecord&,
                                                         const definition::ChatRecord& last) const {
  if (last.errorResult.empty()) return {};
  agents::coder::common::AgentFinishStatus status;
  try {
    status = nlohmann::ordered_json::parse(last.errorResult).get<agents::coder::common::AgentFinishStatus>();
  } catch (const std::exception&) {
    return {task::REGENERATE_TASK};
  }
  switch (status.FinishCode) {
    case 408:    // the turn timed out
    case 40429:  // the agent reached its tool-call limit
      return {task::ContinueTask()};
    case 80408:  // the model answered with a time-out
      return {task::ContinueTask(), task::RetryAfterTimeoutTask()};
    default:
      return {task::REGENERATE_TASK};
  }
}

const TaskReplyStrategy* StrategyFor(const std::string& chatTask) {
  const auto& registry = reply::Registry();
  auto it = registry.find(chatTask);
  return it == registry.end() ? nullptr : it->second.get();
}

DisplayTasks GetReplyTasks(const std::string& sessionId, const std::vector<definition::ChatRecord>& records) {
  if (records.empty()) {
    ::kemor::common::logging::Default().Infof("Session {} has no valid history after clear event.", sessionId);
    return {};
  }
  const auto& first = records.front();
  const auto& last = records.back();
  DisplayTasks tasks;
  if (last.chatTask == task::TERMINAL_COMMAND_GENERATION) {
    tasks.push_back(task::EXPLAIN_COMMAND_TASK);
  } else if (last.sessionType == "assistant" && last.intentionType == "common_agent") {
    return StrategyFor(task::COMMON_AGENT_TASK)->GetReplyTasks(first, last);
  }
  const TaskReplyStrategy* strategy = StrategyFor(first.chatTask);
  if (strategy == nullptr || records.size() > 1) return tasks;
  auto more = strategy->GetReplyTasks(first, last);
  tasks.insert(tasks.end(), more.begin(), more.end());
  return tasks;
}

}  // namespace kemor::chat::strategy
