# Process-wide values, build flavour and the protocol records most of the engine exchanges (RE2 link-only: its -pthread flag would disable the shared precompiled header downstream).
kemor_area(definition DIRS global definition DEPS kemor_errors kemor_base dep::openssl $<LINK_ONLY:dep::re2>)
