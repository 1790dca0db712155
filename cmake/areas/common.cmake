# Network and platform kit: logging, device identity, HTTP clients, crypto helpers.
kemor_area(common DIRS common DEPS kemor_base)
