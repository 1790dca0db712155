# Telemetry, guarded task launcher and call monitoring.
kemor_area(telemetry DIRS core/telemetry core/stable core/monitor DEPS kemor_util kemor_errors kemor_definition kemor_common kemor_auth kemor_base)
