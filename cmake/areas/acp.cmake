# The client side of the agent protocol: its records and `_meta` look-ups (over util), the link to an outside
# agent with its traffic log (on the transport's JSON-RPC codec) and the agent's child process.
kemor_area(acp DIRS acp-sdk/util acp-sdk/api acp-sdk/connection acp-sdk/server
  DEPS kemor_transport kemor_util kemor_common kemor_errors kemor_base)
