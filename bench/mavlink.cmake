# MAVLink benchmarks: parser throughput over a recorded frame mix, packing
# rate of each message, and the time from a frame's arrival on the phone
# socket to its dispatch. Run: build/mavlink_bench
if(TARGET camlink_core AND TARGET sim_peers AND TARGET test_support)
  add_executable(mavlink_bench ${CMAKE_CURRENT_LIST_DIR}/mavlink_bench.cpp)
  target_link_libraries(mavlink_bench PRIVATE camlink_core sim_peers test_support Threads::Threads)
  set_target_properties(mavlink_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
