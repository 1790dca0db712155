# Network and platform kit: logging, trace ids, device identity, HTTP clients, HTTP DNS, crypto helpers.
kemor_area(common DIRS common encrypt core/trace httpdns EXCLUDE common/profiling DEPS kemor_base dep::spdlog dep::openssl dep::xxhash dep::curl dep::json)
