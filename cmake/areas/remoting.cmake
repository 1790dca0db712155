# Remote service access: API paths, request building and signing, routing and failover, named clients, SSE.
kemor_area(remoting DIRS remoting DEPS kemor_device_token kemor_agent_graph kemor_telemetry kemor_config kemor_definition kemor_util kemor_common kemor_base dep::curl dep::zlib)
