# MAVLink benchmarks: parser throughput over a recorded frame mix, packing
# rate of each message, and the time from a frame's arrival on the phone
# socket to its dispatch. Run: build/mavlink_bench
if(TARGET camlink_core AND TARGET sim_peers AND TARGET test_support)
  add_executable(mavlink_bench ${CMAKE_CURRENT_LIST_DIR}/mavlink_bench.cpp)
  target_compile_definitions(mavlink_bench PRIVATE BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(mavlink_bench PRIVATE camlink_core sim_peers test_support Threads::Threads cli_args)
  # The dispatch latency is taken in place of the TIMESYNC handler.
  target_link_options(mavlink_bench PRIVATE -Wl,--wrap=_Z22MavlinkTimeSyncHandler14MavlinkMessage)
  set_target_properties(mavlink_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
