# Video path throughput (net-fifo library -> frame loop -> frame ring -> UDP)
# and the real daemon's idle cost with one phone. Run: build/clbase_bench
if(TARGET camlink_core AND TARGET zelknetfifo AND TARGET test_support AND TARGET sim_peers)
  add_executable(clbase_bench ${CMAKE_CURRENT_LIST_DIR}/clbase_bench.cpp)
  target_compile_definitions(clbase_bench PRIVATE BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(clbase_bench PRIVATE camlink_core zelknetfifo test_support sim_peers Threads::Threads cli_args)
  set_target_properties(clbase_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
