# Storage layer: the SQLite wrapper, the chat database and its access objects, store codec and pools.
kemor_area(storage DIRS storage codebase-graph codebase-git DEPS kemor_base kemor_common kemor_errors kemor_util dep::sqlite3 dep::openssl dep::snappy ${CMAKE_DL_LIBS})
