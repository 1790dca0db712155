# The dispatch core (core/transport/handler/rpc) and the method handlers (core/api) are compiled by the
# transport area, whose folders hold them; the method handlers read the chat database.
cmake_language(DEFER CALL target_link_libraries kemor_transport PUBLIC kemor_storage)
# The chat methods call the chat service and the agent runtime support (static libraries may link in a cycle).
cmake_language(DEFER CALL target_link_libraries kemor_transport PUBLIC kemor_chat)
