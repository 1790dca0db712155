# Accounts: the cached signed-in user, request signing and token refresh, the login services and their events.
kemor_area(auth DIRS auth EXCLUDE auth/device_token DEPS kemor_components kemor_remoting kemor_config kemor_util kemor_definition kemor_common kemor_base dep::openssl)
