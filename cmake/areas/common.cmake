# Network and platform kit: logging, trace ids, device identity, HTTP clients, crypto helpers.
kemor_area(common DIRS common encrypt core/trace DEPS kemor_base dep::spdlog dep::openssl dep::xxhash dep::curl)
