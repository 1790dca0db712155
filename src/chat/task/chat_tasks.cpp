#include "chat/task/chat_tasks.h"

namespace kemor::chat::task {

const definition::DisplayTask CONCISE_TASK{"更精简", "In High Level", REPLY_TASK, "请更简单地回答，只用几句话，不要太详细"};
const definition::DisplayTask DETAIL_TASK{"更详细", "In Detail", REPLY_TASK, "请详细和具体地再次回答"};
const definition::DisplayTask USE_CHINESE_TASK{"中文", "中文", REPLY_TASK, "请用中文解释以上答案"};
const definition::DisplayTask USE_ENGLISH_TASK{"English", "English", REPLY_TASK, "请用英文解释以上答案"};
const definition::DisplayTask REMOVE_EXPLANATION_TASK{"去除解释", "Remove explanation", REPLY_TASK, "去除以上回答的解释"};
const definition::DisplayTask EXPLAIN_CODE_TASK{"解释代码", "Explain code", REPLY_TASK, "解释以上代码"};
const definition::DisplayTask GENERATE_TESTCASE_TASK{"生成单元测试", "Generate Unit Test", REPLY_TASK, "生成单元测试"};
const definition::DisplayTask OPTIMIZE_CODE_TASK{"提供优化思路", "Provide optimization suggestions", REPLY_TASK, "请提供优化思路"};
const definition::DisplayTask SUMMARY_ANSWER_TASK{"总结答案", "Summary the answer", REPLY_TASK, "总结以上答案"};
const definition::DisplayTask REGENERATE_TASK{"重新生成", "Retry", RETRY_TASK, "生成其他最佳答案，如有解释请使用中文"};
const definition::DisplayTask EXPLAIN_COMMAND_TASK{"解释命令", "Explain", REPLY_TASK, "使用描述性语言解释以上命令"};
const definition::DisplayTask USE_MOCKITO_TASK{"使用 Mockito 库", "Use Mockito", REPLY_TASK, "使用Mockito生成单元测试"};
const definition::DisplayTask USE_SPRING_TEST_TASK{"使用 Spring Test 库", "Use Spring Test", REPLY_TASK,
                                                  "使用Spring Test库生成单元测试"};
const definition::DisplayTask USE_UNITTEST_TEST_TASK{"使用 unittest 库", "Use unittest", REPLY_TASK, "使用unittest库生成单元测试"};
const definition::DisplayTask USE_PYTEST_TEST_TASK{"使用 pytest 库", "Use pytest", REPLY_TASK, "使用pytest库生成单元测试"};

definition::DisplayTask ContinueTask() { return {"继续", "Continue", CONTINUE_TASK, "Continue"}; }
definition::DisplayTask RetryAfterTimeoutTask() {
  return {"重试", "Retry", CONTINUE_TASK, "Timeout Occurred. Please Retry"};
}

}  // namespace kemor::chat::task
