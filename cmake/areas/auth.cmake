# Accounts: the cached signed-in user.
kemor_area(auth DIRS auth DEPS kemor_base kemor_common)
