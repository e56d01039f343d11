# The flashwriter sources built for the host with 32-bit pointers, so that every
# address word the code hands to the flash DMA is the real address of its buffer.
# Register accesses go to the SoC models through the bus (sim/hostfw).
enable_testing()

# Where this machine refuses 32-bit programs, every test program is started
# through qemu-i386 (cmake/host32_emulator.cmake; HOST32_EMULATOR=auto|on|off).
include(${CMAKE_SOURCE_DIR}/cmake/host32_emulator.cmake)
set(HOST32_EMULATOR "auto" CACHE STRING "host32 test programs under qemu-i386: auto, on or off")
find_program(HOST32_QEMU qemu-i386)
host32_launcher(HOST32_LAUNCHER "${HOST32_EMULATOR}" "${CMAKE_C_COMPILER}" ${CMAKE_BINARY_DIR}/probe32)
# Rewritten only when the choice changes; every test program is linked again
# then, and so listed again under the new launcher.
set(HOST32_LAUNCHER_FILE ${CMAKE_BINARY_DIR}/host32_launcher.txt)
file(CONFIGURE OUTPUT ${HOST32_LAUNCHER_FILE} CONTENT "${HOST32_LAUNCHER}\n")
# The launcher is a test program's own property: honour it on a native build too.
if(POLICY CMP0158)
  cmake_policy(SET CMP0158 OLD)
endif()

# A native helper for the tests below, built before the -m32 flags are set.
add_executable(refuse32 ${CMAKE_SOURCE_DIR}/tests/flashwriter/refuse32.c)

# SSE doubles, so that floating point rounds as the VFP of the module does (no x87 excess precision).
set(M32 -m32 -msse2 -mfpmath=sse)

# GoogleTest from its sources, built -m32 as well.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_compile_options(${M32})
add_link_options(${M32})
include(${CMAKE_SOURCE_DIR}/cmake/sanitize.cmake)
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
  set_target_properties(${n} PROPERTIES CROSSCOMPILING_EMULATOR "${HOST32_LAUNCHER}"
                                        LINK_DEPENDS ${HOST32_LAUNCHER_FILE})
  gtest_discover_tests(${n} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  # The list of an earlier build goes before the link: a program that cannot be
  # listed then shows in ctest as <program>_NOT_BUILT, not as the old tests.
  add_custom_command(TARGET ${n} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -E rm -f "${CMAKE_CURRENT_BINARY_DIR}/${n}[1]_tests.cmake")
endforeach()

# The choice of launcher, with this machine's probe and under refuse32 (no
# 32-bit program runs there, as on a kernel without 32-bit emulation); and the
# death tests there, whose children must be started through the emulator too.
if(HOST32_QEMU)
  add_test(NAME Host32Launcher.Choice
    COMMAND ${CMAKE_COMMAND} -DREFUSE32=$<TARGET_FILE:refuse32> -DQEMU=${HOST32_QEMU}
            -DC_COMPILER=${CMAKE_C_COMPILER} -DWORK_DIR=${CMAKE_BINARY_DIR}/launcher-test
            -P ${CMAKE_SOURCE_DIR}/cmake/host32_emulator_test.cmake)
  add_test(NAME Host32Launcher.DeathTestsWhere32BitProgramsAreRefused
    COMMAND refuse32 ${HOST32_QEMU} -E HOST32_TEST_LAUNCHER=${HOST32_QEMU}
            $<TARGET_FILE:nandctl_runtime_test> --gtest_filter=*DeathTest.*)
  set_tests_properties(Host32Launcher.Choice Host32Launcher.DeathTestsWhere32BitProgramsAreRefused
    PROPERTIES TIMEOUT 300)
  set_tests_properties(Host32Launcher.DeathTestsWhere32BitProgramsAreRefused PROPERTIES
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
else()
  message(STATUS "qemu-i386 not found: the Host32Launcher tests are left out")
endif()
