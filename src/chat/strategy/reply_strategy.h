#pragma once
// Reply strategies: which follow-up actions a session's answer offers, by the chat task of its first
// record (or, for agent sessions, by how the agent's turn ended). The registry is filled once at start-up
// and read without locks.
#include <string>
#include <vector>

#include "definition/chat_ask_records.h"

namespace kemor::chat::strategy {

using DisplayTasks = std::vector<definition::DisplayTask>;

class TaskReplyStrategy {
 public:
  virtual ~TaskReplyStrategy() = default;
  virtual DisplayTasks GetReplyTasks(const definition::ChatRecord& first, const definition::ChatRecord& last) const = 0;
};

#define KEMOR_REPLY_STRATEGY(Name)                                                                              \
  class Name final : public TaskReplyStrategy {                                                                 \
   public:                                                                                                      \
    DisplayTasks GetReplyTasks(const definition::ChatRecord& first, const definition::ChatRecord& last) const override; \
  };
KEMOR_REPLY_STRATEGY(GenerateTestcaseTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(CodeGenerateCommentTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(ExplainCodeTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(DescriptionGenerateCodeTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(DocumentTranslateTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(SearchTitleAskTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(OptimizeCodeTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(CodeProblemTaskReplyStrategy)
KEMOR_REPLY_STRATEGY(CommonAgentTaskReplyStrategy)
#undef KEMOR_REPLY_STRATEGY

// The strategy of a chat task; null when it has none.
const TaskReplyStrategy* StrategyFor(const std::string& chatTask);

// The follow-up actions of a session, from its valid records (oldest first); empty without records.
DisplayTasks GetReplyTasks(const std::string& sessionId, const std::vector<definition::ChatRecord>& records);

// Appends candidate unless the last question is empty or already asked for it.
DisplayTasks CheckLastRecordTask(DisplayTasks tasks, const std::string& lastQuestion,
                                 const definition::DisplayTask& candidate);

}  // namespace kemor::chat::strategy
