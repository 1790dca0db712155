# The JSON-RPC wire, the dispatch core, the local servers (unix socket, websocket, stdio) with their manager, the
# loopback HTTP listeners, and the
# broadcasts of account events to the connected clients.
kemor_area(transport DIRS core/transport ide DEPS kemor_wiki_store kemor_indexing kemor_auth kemor_storage kemor_telemetry kemor_util kemor_definition kemor_config kemor_common kemor_errors kemor_base dep::boost)
