# Engine log set-up, trace ids, the JSON-RPC wire and the local servers (unix socket, stdio) with their manager.
kemor_area(transport DIRS core/log core/trace core/transport core/api DEPS kemor_definition kemor_common kemor_base)
