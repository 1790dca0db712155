# Configuration files, user settings and feature flags.
find_package(date CONFIG REQUIRED)
kemor_area(config DIRS config core/experiment DEPS kemor_telemetry kemor_util kemor_definition kemor_common kemor_base dep::openssl dep::re2 date::date-tz)
