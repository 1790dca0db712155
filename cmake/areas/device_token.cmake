# The device token: the machine-info child runner with its cache, and the device-identity kit.
kemor_area(device_token DIRS auth/device_token DEPS kemor_config kemor_util kemor_common kemor_base dep::openssl dep::re2)
