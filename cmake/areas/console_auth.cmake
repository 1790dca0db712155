# Console login: access-token request, login roads through the engine's login services, token refresh.
kemor_area(console_auth DIRS console/auth DEPS kemor_auth kemor_remoting kemor_config kemor_util kemor_definition kemor_common kemor_base)
