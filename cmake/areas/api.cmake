# The method handlers of the engine's JSON-RPC interface; they call the chat services and the agent
# runtime support, and reach the transport only through its dispatch interfaces.
kemor_area(api DIRS core/api core/profiler DEPS kemor_profiling kemor_reports kemor_indexing kemor_chat kemor_components kemor_transport kemor_storage kemor_auth kemor_config kemor_telemetry kemor_definition kemor_common kemor_base)
