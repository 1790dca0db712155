# Chat side of the engine: request-context keys, the chat service interfaces, the agent runtime support
# the method handlers meet, the session-client cache of remote tasks and the coding agent's tool results.
kemor_area(chat DIRS prompt chat longruntask extension/hook extension/host extension/slashcommand extension/filter
  extension/provider extension/plan extension/task extension/rule memory quest acp tracker dizuvedu
  DEPS kemor_acp kemor_agent_graph kemor_indexing kemor_transport ts_grammar_bash ts_grammar_powershell
  kemor_locale kemor_components kemor_remoting kemor_storage kemor_telemetry kemor_config kemor_auth kemor_definition kemor_common kemor_base
  TEST_DEPS kemor_reports EXCLUDE dizuvedu/storage dizuvedu/errors)
# The prompt template texts, embedded at build time.
include("${CMAKE_SOURCE_DIR}/cmake/PromptTexts.cmake")
kemor_prompt_texts(kemor_chat)
