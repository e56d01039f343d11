# Fuzz target of the configuration loader: kv_store_load and the tree under it
# built into one program with AddressSanitizer and UBSan, driven by a seeded
# mutational loop with a reference model of the file syntax. It runs as a
# ctest test for a bounded time; `build/kvstore_fuzz --seconds N --seed S`
# runs it longer, `build/kvstore_fuzz FILE...` replays inputs.
set(KVSTORE_FUZZ_SECONDS 10 CACHE STRING "seconds the kvstore_fuzz test runs")
set(_kvfuzz_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(NOT SANITIZE STREQUAL "")
  # A sanitizer build's own sanitizers (ThreadSanitizer excludes the others).
  set(_kvfuzz_san)
endif()
add_executable(kvstore_fuzz
  ${CMAKE_SOURCE_DIR}/tests/camlink/kvstore_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/camlink/kvstore.cpp
  ${CMAKE_SOURCE_DIR}/camlink/bst.cpp)
target_include_directories(kvstore_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/camlink ${CMAKE_SOURCE_DIR}/tools/cli)
target_compile_options(kvstore_fuzz PRIVATE ${_kvfuzz_san} -g)
target_link_options(kvstore_fuzz PRIVATE ${_kvfuzz_san})
add_test(NAME kvstore_fuzz COMMAND kvstore_fuzz --seconds ${KVSTORE_FUZZ_SECONDS} --seed 1)
set_tests_properties(kvstore_fuzz PROPERTIES
  TIMEOUT 120
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
