# Storage layer: the SQLite wrapper, the chat database and its access objects, store codec and pools,
# vector stores, the share-chunk database, the full-text index client and the key-value store.
kemor_area(storage DIRS storage codebase-graph codebase-git DEPS kemor_chunking kemor_auth kemor_telemetry kemor_config kemor_components kemor_util kemor_definition kemor_base kemor_common kemor_errors dep::sqlite3 dep::xapian dep::icu dep::openssl dep::snappy ${CMAKE_DL_LIBS})
