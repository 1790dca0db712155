# Engine log set-up, trace ids, the JSON-RPC wire and the local servers (unix socket, stdio) with their manager.
kemor_area(transport DIRS core/log core/trace core/transport core/api DEPS kemor_telemetry kemor_util kemor_definition kemor_config kemor_common kemor_base)
