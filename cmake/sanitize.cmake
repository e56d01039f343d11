# Sanitizer builds (scripts/sanitize): the same sources, compiled and linked
# with -fsanitize=<SANITIZE>, in build folders of their own.
#   address,undefined  the native suite (build/san-asan, built with clang)
#   thread             camlink and its tests (build/san-tsan)
#   undefined          the host32 suite (build/san-ubsan32)
# Empty (the default): no sanitizer.
set(SANITIZE "" CACHE STRING "sanitizers to build with: empty, address,undefined, thread or undefined")
if(SANITIZE STREQUAL "")
  return()
endif()
if(NOT SANITIZE MATCHES "^(address|thread|undefined)(,(address|thread|undefined))*$")
  message(FATAL_ERROR "SANITIZE: '${SANITIZE}' is not a list of address, thread, undefined")
endif()
message(STATUS "sanitizers: ${SANITIZE}")
# Frame pointers and debug lines for the reports' stacks.
add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${SANITIZE})

# The canary: a planted fault of each sanitizer in the build must be reported
# into the log folder (tests/sanitize/canary.sh), or the suite fails.
add_executable(sanitizer_canary ${CMAKE_SOURCE_DIR}/tests/sanitize/canary.cpp)
target_compile_options(sanitizer_canary PRIVATE -O0 -pthread)
target_link_options(sanitizer_canary PRIVATE -pthread)
set(_canaries)
if(SANITIZE MATCHES "address")
  list(APPEND _canaries "heap|heap-buffer-overflow")
endif()
if(SANITIZE MATCHES "undefined")
  list(APPEND _canaries "overflow|signed integer overflow")
endif()
if(SANITIZE MATCHES "thread")
  list(APPEND _canaries "race|data race")
endif()
foreach(c ${_canaries})
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 _fault)
  list(GET c 1 _want)
  add_test(NAME SanitizerCanary.${_fault}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/sanitize/canary.sh ${_fault} "${_want}"
            ${HOST32_LAUNCHER} $<TARGET_FILE:sanitizer_canary>)
  set_tests_properties(SanitizerCanary.${_fault} PROPERTIES TIMEOUT 60)
endforeach()
