#include "chat/agents/subagent/task/tool_texts.h"

namespace kemor::chat::agents::subagent::task {

namespace {

#define KEMOR_TASK_TOOL_OPENING                                                                                   \
  "Launch a new agent to handle complex, multi-step tasks autonomously.\n\n"                                     \
  "Each agent type has specific capabilities and tools available to it.\n\n"                                     \
  "Available agent types and the tools they have access to:\n"                                                   \
  "%s\n"                                                                                                          \
  "When using the Agent tool, you must specify a subagent_type parameter to select which agent type to use.\n\n" \
  "When NOT to use this tool:\n"                                                                                  \
  "- If you want to read a specific file path, use the Read or Grep tool instead of this tool, to find the "     \
  "match more quickly\n"                                                                                          \
  "- If you are searching for a specific class definition like \"class Foo\", use the Codebase tool instead, to " \
  "find the match more quickly\n"                                                                                 \
  "- If you are searching for code within a specific file or set of 2-3 files, use the Read tool instead of "    \
  "this tool, to find the match more quickly\n"                                                                   \
  "- Other tasks that are not related to the agent descriptions above\n\n"

#define KEMOR_TASK_TOOL_EXAMPLES                                                                                  \
  "Example usage:\n\n"                                                                                            \
  "<example_agent_descriptions>\n"                                                                                \
  "\"code-reviewer\": use this agent after you are done writing a significant piece of code\n"                   \
  "\"greeting-responder\": use this agent when to respond to user greetings with a friendly joke\n"              \
  "</example_agent_descriptions>\n\n"                                                                             \
  "<example>\n"                                                                                                   \
  "user: \"Please write a function that checks if a number is prime\"\n"                                         \
  "assistant: Sure let me write a function that checks if a number is prime\n"                                   \
  "assistant: First let me use the Write tool to write a function that checks if a number is prime\n"            \
  "assistant: I'm going to use the Write tool to write the following code:\n"                                     \
  "<code>\n"                                                                                                      \
  "function isPrime(n) {\n"                                                                                       \
  "  if (n <= 1) return false\n"                                                                                  \
  "  for (let i = 2; i * i <= n; i++) {\n"                                                                        \
  "    if (n %% i === 0) return false\n"                                                                          \
  "  }\n"                                                                                                         \
  "  return true\n"                                                                                               \
  "}\n"                                                                                                           \
  "</code>\n"                                                                                                     \
  "<commentary>\n"                                                                                                \
  "Since a significant piece of code was written and the task was completed, now use the code-reviewer agent "   \
  "to review the code\n"                                                                                          \
  "</commentary>\n"                                                                                               \
  "assistant: Now let me use the code-reviewer agent to review the code\n"                                        \
  "assistant: Uses the Agent tool to launch the code-reviewer agent\n"                                            \
  "</example>\n\n"                                                                                                \
  "<example>\n"                                                                                                   \
  "user: \"Hello\"\n"                                                                                             \
  "<commentary>\n"                                                                                                \
  "Since the user is greeting, use the greeting-responder agent to respond with a friendly joke\n"               \
  "</commentary>\n"                                                                                               \
  "assistant: \"I'm going to use the Agent tool to launch the greeting-responder agent\"\n"                       \
  "</example>\n\n"                                                                                                \
  "%s"

}  // namespace

const char* const kTaskToolDescriptionTemplate =
    KEMOR_TASK_TOOL_OPENING
    "Usage notes:\n"
    "1. Launch multiple agents concurrently whenever possible, to maximize performance; to do that, use a single "
    "message with multiple tool uses\n"
    "2. When the agent is done, it will return a single message back to you. The result returned by the agent is "
    "not visible to the user. To show the user the result, you should send a text message back to the user with a "
    "concise summary of the result.\n"
    "3. Each agent invocation is stateless. You will not be able to send additional messages to the agent, nor will "
    "the agent be able to communicate with you outside of its final report. Therefore, your prompt should contain a "
    "highly detailed task description for the agent to perform autonomously and you should specify exactly what "
    "information the agent should return back to you in its final and only message to you.\n"
    "4. Agents with \"access to current context\" can see the full conversation history before the tool call. When "
    "using these agents, you can write concise prompts that reference earlier context (e.g., \"investigate the "
    "error discussed above\") instead of repeating information. The agent will receive all prior messages and "
    "understand the context.\n"
    "5. The agent's outputs should generally be trusted\n"
    "6. Clearly tell the agent whether you expect it to write code or just to do research (search, file reads, web "
    "fetches, etc.), since it is not aware of the user's intent\n"
    "7. If the agent description mentions that it should be used proactively, then you should try your best to use "
    "it without the user having to ask for it first. Use your judgement.\n"
    "8. If the user specifies that they want you to run agents \"in parallel\", you MUST send a single message with "
    "multiple Agent tool use content blocks.\n\n"
    KEMOR_TASK_TOOL_EXAMPLES;

const char* const kExpertsTaskToolDescriptionTemplate =
    KEMOR_TASK_TOOL_OPENING
    "Usage notes:\n"
    "1. Launch multiple agents concurrently whenever possible, to maximize performance; to do that, use a single "
    "message with multiple tool uses\n"
    "2. Agents run asynchronously in the background. You will be notified via your inbox when an agent completes. "
    "While an agent is running you can send it a message by its name with send_message, and it can send messages "
    "back to you.\n"
    "3. The agent's outputs should generally be trusted\n"
    "4. Clearly tell the agent whether you expect it to write code or just to do research (search, file reads, web "
    "fetches, etc.), since it is not aware of the user's intent\n"
    "5. If the agent description mentions that it should be used proactively, then you should try your best to use "
    "it without the user having to ask for it first. Use your judgement.\n"
    "6. If the user specifies that they want you to run agents \"in parallel\", you MUST send a single message with "
    "multiple Task tool use content blocks.\n\n"
    "Task assignment rule:\n"
    "Before assigning task_ids to an agent, make sure each task is ready: its blockedBy list is empty or every task "
    "blocking it is completed. Never assign a blocked task.\n\n"
    "Naming guidelines for the name parameter:\n"
    "Give each agent a human-like first name that fits its role. Unless you are resuming an agent, choose a name "
    "that no agent launched in this session has used yet: reusing a name for a new agent causes conflicts.\n"
    "Recommended names by role:\n"
    "- researcher: Alex, Sam, Jack, Tina, Eric\n"
    "- frontend-dev: Lee, Taylor, Felix, Jay, Robin\n"
    "- backend-dev: Jimmy, Bill, Robin, James, Jason\n"
    "- qa: Chris, Terry, Leo, Ben, David\n"
    "- ux-designer: Kelly, Kerry, Emma, Alice\n"
    "- code-reviewer: Mark, Ryan, Daniel, Ray, Kim\n"
    "- operations: Emily, Ben, Olivia, Grace, Ivan\n"
    "- general-engineer: Nick, Cindy, Hunk, Sarah, Chloe\n\n"
    KEMOR_TASK_TOOL_EXAMPLES;

#undef KEMOR_TASK_TOOL_OPENING
#undef KEMOR_TASK_TOOL_EXAMPLES

}  // namespace kemor::chat::agents::subagent::task
