# Telemetry, guarded task launcher, call monitoring and the engine log set-up.
kemor_area(telemetry DIRS core/telemetry core/stable core/monitor core/log DEPS kemor_util kemor_errors kemor_definition kemor_common kemor_base)
