# Telemetry, guarded task launcher, call monitoring and the engine log set-up. The tests also fill the flag
# centre and the region cache of the configuration, which reach telemetry through its sources.
kemor_area(telemetry DIRS core/telemetry core/stable core/monitor core/log service DEPS kemor_profiling kemor_util kemor_errors kemor_definition kemor_common kemor_base
  TEST_DEPS kemor_config EXCLUDE service/back_flow service/eval)
