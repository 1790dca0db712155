# Process-wide values, build flavour and the protocol records most of the engine exchanges.
kemor_area(definition DIRS global definition DEPS kemor_util kemor_errors kemor_base dep::openssl dep::re2)
