# Relay latency between the phone and the flight controller through the real
# daemon: phone frame -> its bytes on the flight controller's pseudo-terminal,
# and back. Run: build/fcrelay_bench [samples]
if(TARGET camlink_core AND TARGET sim_peers AND TARGET test_support)
  add_executable(fcrelay_bench ${CMAKE_CURRENT_LIST_DIR}/fcrelay_bench.cpp)
  target_compile_definitions(fcrelay_bench PRIVATE BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(fcrelay_bench PRIVATE test_support sim_peers Threads::Threads cli_args)
  set_target_properties(fcrelay_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(TARGET camlink)
    add_dependencies(fcrelay_bench camlink)
  endif()
endif()
