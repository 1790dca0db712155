# Workspace indexing pipeline: the tree manager registry and the file indexer registry, as their users
# reach them so far.
kemor_area(indexing DIRS tree indexing context-search-engine codebase lang/indexer/rag DEPS kemor_chunking kemor_telemetry kemor_config kemor_util kemor_definition kemor_common kemor_base dep::zstd dep::openssl dep::json)
