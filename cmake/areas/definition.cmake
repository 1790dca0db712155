# Process-wide values, build flavour, the protocol, settings and account records the engine exchanges and
# the model configuration of the agents.
kemor_area(definition DIRS global definition agent lang/definition DEPS kemor_util kemor_errors kemor_base dep::openssl dep::re2)
