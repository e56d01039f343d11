# The flashwriter sources built for the host with 32-bit pointers, so that every
# address word the code hands to the flash DMA is the real address of its buffer.
# Register accesses go to the SoC models through the bus (sim/hostfw).
enable_testing()
# SSE doubles, so that floating point rounds as the VFP of the module does (no x87 excess precision).
set(M32 -m32 -msse2 -mfpmath=sse)

# GoogleTest from its sources, built -m32 as well.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_compile_options(${M32})
add_link_options(${M32})
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(sim_soc32 STATIC ${SIM_SOC_SOURCES})
target_include_directories(sim_soc32 PUBLIC ${CMAKE_SOURCE_DIR}/sim/soc)

file(GLOB HOSTFW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/hostfw/*.cpp)
# An object library, so that every object (and every strong definition) is linked.
add_library(fw_host OBJECT ${FW_CXX_SOURCES} ${HOSTFW_SOURCES})
target_include_directories(fw_host PUBLIC ${FW_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/sim/hostfw)
target_compile_definitions(fw_host PUBLIC ZELK_HOST_BUILD=1)
target_compile_options(fw_host PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FW_COMMON_FLAGS}>)
target_link_libraries(fw_host PUBLIC sim_soc32)

include(GoogleTest)
# Every tests/flashwriter/*_test.cpp and tests/sim/*_test.cpp is one test program.
file(GLOB FW_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/flashwriter/*_test.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/sim/*_test.cpp)
foreach(t ${FW_TESTS})
  get_filename_component(n ${t} NAME_WE)
  add_executable(${n} ${t})
  target_include_directories(${n} PRIVATE ${CMAKE_SOURCE_DIR}/tests/flashwriter)
  target_link_libraries(${n} PRIVATE fw_host gtest gtest_main)
  # A *_fake_test.cpp defines fakes of product routines: its own object comes
  # first on the link line, and its definitions take the place of the real ones.
  if(n MATCHES "_fake_test$")
    target_link_options(${n} PRIVATE -Wl,--allow-multiple-definition)
  endif()
  gtest_discover_tests(${n} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endforeach()
