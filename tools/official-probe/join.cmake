# official-probe join: the scripted official client (handshake, sealed
# session, the lines it prints) as a library the official-probe program links
# for its "join" command, and its unit test against the server's own guard,
# codecs and envelope. Included by this directory's CMakeLists.txt.
add_library(official_probe_join STATIC join.cpp join_client.cpp client_handshake.cpp probe_session.cpp)
target_include_directories(official_probe_join PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(official_probe_join PUBLIC qorv_flags qorv_protocol qorv_session qorv_host_api qorv_client_network
  PRIVATE qorv_arena_data qorv_native_network qorv_entry_abi qorv_tool_support qorv_core)

qorv_test(NAME official_probe_join_tests SOURCES tests/join_test.cpp
  DEPS official_probe_join qorv_server qorv_session_testing qorv_testing qorv_client_network)
target_compile_options(official_probe_join_tests PRIVATE -Wno-missing-field-initializers)
