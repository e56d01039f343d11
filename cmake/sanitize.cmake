# Sanitizer builds (scripts/sanitize): the same sources, compiled and linked
# with -fsanitize=<SANITIZE>, in build folders of their own.
#   address,undefined  the native suite (build/san-asan)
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
