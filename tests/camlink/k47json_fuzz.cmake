# Fuzz target of the camera JSON client's receiving side (handle_camera_message
# and the splitting of the camera's byte stream), built with clang's libFuzzer,
# AddressSanitizer and UBSan in a sub-build of its own (build/k47json-fuzz) and
# copied to build/k47json_fuzz. It runs as a ctest test for a bounded time from
# the seed texts in tests/camlink/k47json_corpus (new inputs go to
# build/k47json_fuzz_corpus); `build/k47json_fuzz -max_total_time=N DIR...`
# runs it longer, `build/k47json_fuzz FILE...` replays inputs.
set(K47JSON_FUZZ_SECONDS 20 CACHE STRING "seconds the k47json_fuzz test runs")
if(NOT SANITIZE STREQUAL "")
  return()
endif()
find_program(K47JSON_FUZZ_CLANGXX NAMES clang++ clang++-14)
if(NOT K47JSON_FUZZ_CLANGXX)
  message(WARNING "clang++ not found (scripts/setup installs it): no k47json_fuzz")
  return()
endif()
ExternalProject_Add(k47json_fuzz_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/camlink/k47json_fuzz
  BINARY_DIR ${CMAKE_BINARY_DIR}/k47json-fuzz
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${K47JSON_FUZZ_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/k47json-fuzz/k47json_fuzz
                  ${CMAKE_BINARY_DIR}/k47json_fuzz
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/k47json_fuzz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/k47json_fuzz_corpus)
add_test(NAME k47json_fuzz
  COMMAND ${CMAKE_BINARY_DIR}/k47json_fuzz -max_total_time=${K47JSON_FUZZ_SECONDS} -seed=1 -timeout=20
          -rss_limit_mb=4096 -max_len=12000 -close_fd_mask=3 -print_final_stats=1
          -dict=${CMAKE_SOURCE_DIR}/tests/camlink/k47json_fuzz.dict
          ${CMAKE_BINARY_DIR}/k47json_fuzz_corpus ${CMAKE_SOURCE_DIR}/tests/camlink/k47json_corpus)
set_tests_properties(k47json_fuzz PROPERTIES
  TIMEOUT 180
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
