#pragma once
// Chat task names that the chat processor treats specially, and the follow-up actions (display tasks)
// offered under an answer. The display tasks are filled once at start-up and never change.
#include "definition/chat_ask_records.h"

namespace kemor::chat::task {

// ---- chat tasks ----
inline constexpr char FREE_INPUT[] = "FREE_INPUT";
inline constexpr char EXPLAIN_CODE[] = "EXPLAIN_CODE";
inline constexpr char GENERATE_TESTCASE[] = "GENERATE_TESTCASE";
inline constexpr char CODE_GENERATE_COMMENT[] = "CODE_GENERATE_COMMENT";
inline constexpr char OPTIMIZE_CODE[] = "OPTIMIZE_CODE";
inline constexpr char CODE_PROBLEM_SOLVE[] = "CODE_PROBLEM_SOLVE";
inline constexpr char TERMINAL_COMMAND_GENERATION[] = "TERMINAL_COMMAND_GENERATION";
inline constexpr char TERMINAL_EXPLAIN_FIX[] = "TERMINAL_EXPLAIN_FIX";
inline constexpr char DESCRIPTION_GENERATE_CODE[] = "DESCRIPTION_GENERATE_CODE";
inline constexpr char DOCUMENT_TRANSLATE[] = "DOCUMENT_TRANSLATE";
inline constexpr char SEARCH_TITLE_ASK[] = "SEARCH_TITLE_ASK";
inline constexpr char COMMON_AGENT_TASK[] = "COMMON_AGENT_TASK";
inline constexpr char REPLY_TASK[] = "REPLY_TASK";
inline constexpr char RETRY_TASK[] = "RETRY_TASK";
inline constexpr char CONTINUE_TASK[] = "CONTINUE_TASK";
inline constexpr char SESSION_HISTORY_CLEAR[] = "SESSION_HISTORY_CLEAR";

// ---- display tasks ----
extern const definition::DisplayTask CONCISE_TASK;
extern const definition::DisplayTask DETAIL_TASK;
extern const definition::DisplayTask USE_CHINESE_TASK;
extern const definition::DisplayTask USE_ENGLISH_TASK;
extern const definition::DisplayTask REMOVE_EXPLANATION_TASK;
extern const definition::DisplayTask EXPLAIN_CODE_TASK;
extern const definition::DisplayTask GENERATE_TESTCASE_TASK;
extern const definition::DisplayTask OPTIMIZE_CODE_TASK;
extern const definition::DisplayTask SUMMARY_ANSWER_TASK;
extern const definition::DisplayTask REGENERATE_TASK;
extern const definition::DisplayTask EXPLAIN_COMMAND_TASK;
extern const definition::DisplayTask USE_MOCKITO_TASK;
extern const definition::DisplayTask USE_SPRING_TEST_TASK;
extern const definition::DisplayTask USE_UNITTEST_TEST_TASK;
extern const definition::DisplayTask USE_PYTEST_TEST_TASK;

// The agent's follow-up actions, built on the spot.
definition::DisplayTask ContinueTask();
definition::DisplayTask RetryAfterTimeoutTask();

}  // namespace kemor::chat::task
