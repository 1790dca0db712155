# Network and platform kit: logging, device identity, HTTP clients, crypto helpers.
kemor_area(common DIRS common encrypt DEPS kemor_base dep::spdlog dep::openssl dep::xxhash dep::curl)
