# Heartbeat, tracing exporter set-up, evaluation logs and the back-flow reports of agent runs,
# completions, edits and workspace trees.
kemor_area(reports DIRS core/heartbeat core/otl service/back_flow service/eval DEPS kemor_profiling kemor_agent_graph kemor_remoting kemor_indexing kemor_auth kemor_config kemor_telemetry kemor_definition kemor_util kemor_errors kemor_common kemor_base dep::re2 dep::zlib)
