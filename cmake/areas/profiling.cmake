# The profiling kit (CPU, heap, thread-stack and trace recordings, encrypted profile files, their analysis)
# and the process statistics with the deep-profiling trigger.
kemor_area(profiling DIRS profiler-kit common/profiling DEPS kemor_util kemor_common kemor_base dep::zlib dep::openssl)
