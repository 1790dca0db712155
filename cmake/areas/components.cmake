# Remote retrieval and service clients: the embedding client so far.
kemor_area(components DIRS components DEPS kemor_remoting kemor_config kemor_common kemor_base)
