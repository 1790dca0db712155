# The unified error record and the error kinds it is mapped from.
kemor_area(errors DIRS core/errors acp-sdk DEPS kemor_base EXCLUDE acp-sdk/util acp-sdk/api acp-sdk/connection acp-sdk/server)
