# The engine's command tree, start routine, module manager and modules.
kemor_area(engine DIRS bootstrap cmd DEPS kemor_wiki_store kemor_profiling kemor_device_token kemor_reports kemor_api kemor_chat kemor_locale kemor_storage kemor_remoting kemor_transport kemor_telemetry kemor_config kemor_util kemor_definition kemor_auth kemor_common dep::cli11)
