# The top build: camlink, the stand-ins, fwrun, host tools, native tests, and
# the two flashwriter sub-builds (arm and host32).
include(ExternalProject)
enable_testing()
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
include(${CMAKE_SOURCE_DIR}/cmake/sanitize.cmake)

# --- host tools and the payload images the ARM image links in ---------------
file(GLOB _tool_dirs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*/CMakeLists.txt)
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(tools)
endif()

# --- SoC models and fwrun -----------------------------------------------------
add_library(sim_soc STATIC ${SIM_SOC_SOURCES})
target_include_directories(sim_soc PUBLIC ${CMAKE_SOURCE_DIR}/sim/soc)
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/fwrun/CMakeLists.txt)
  add_subdirectory(sim/fwrun)
endif()

# --- camlink and its stand-ins ------------------------------------------------
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/netfifo/CMakeLists.txt)
  add_subdirectory(sim/netfifo)
endif()
if(SANITIZE MATCHES "thread")
  add_subdirectory(sim/threadtimer)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/camlink/CMakeLists.txt)
  # Its own binary folder: build/camlink is the daemon itself.
  add_subdirectory(camlink ${CMAKE_BINARY_DIR}/camlink.dir)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/peers/CMakeLists.txt)
  add_subdirectory(sim/peers)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/fakecmd/CMakeLists.txt)
  add_subdirectory(sim/fakecmd)
endif()

# --- camlink for the module (build/arm-linux/camlink) ---------------------------
# The same sources cross-built with clang for ARM Linux (cmake/camlink_module.cmake).
# Its own build folder; the daemon is re-linked only when a source changed.
set(CAMLINK_ARM_DIR ${CMAKE_BINARY_DIR}/arm-linux)
set(CAMLINK_ARM ${CAMLINK_ARM_DIR}/camlink)
ExternalProject_Add(camlink_arm
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CAMLINK_ARM_DIR}
  CMAKE_ARGS -DFW_BUILD=arm-linux -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-linux-gnueabihf.cmake
             -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CAMLINK_ARM})

# --- flashwriter sub-builds ---------------------------------------------------
set(FW_ARM_DIR ${CMAKE_BINARY_DIR}/fw-arm)
set(FW_HOST32_DIR ${CMAKE_BINARY_DIR}/host32)
# An ARM image of flashwriter built from a payload folder in its own sub-build
# folder; the files named in OUTPUTS (flashwriter.elf, flashwriter.bin) are
# copied to the top build under the names given in AS.
function(add_flashwriter_image target)
  cmake_parse_arguments(A "" "DIR;PAYLOAD" "OUTPUTS;AS" ${ARGN})
  set(_payload)
  if(A_PAYLOAD)
    set(_payload -DPAYLOAD_DIR=${A_PAYLOAD})
  endif()
  set(_copies)
  set(_products)
  foreach(_out _as IN ZIP_LISTS A_OUTPUTS A_AS)
    list(APPEND _copies COMMAND ${CMAKE_COMMAND} -E copy ${A_DIR}/${_out} ${CMAKE_BINARY_DIR}/${_as})
    list(APPEND _products ${CMAKE_BINARY_DIR}/${_as})
  endforeach()
  ExternalProject_Add(${target}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${A_DIR}
    CMAKE_ARGS -DFW_BUILD=arm -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
               -DCMAKE_BUILD_TYPE=Release ${_payload}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${_copies}
    BUILD_BYPRODUCTS ${_products})
endfunction()

set(FW_PAYLOAD)
if(PAYLOAD_DIR)
  set(FW_PAYLOAD ${PAYLOAD_DIR})
elseif(TARGET sample_payload)
  set(FW_PAYLOAD ${CMAKE_BINARY_DIR}/payload)
endif()
add_flashwriter_image(fw_arm DIR ${FW_ARM_DIR} PAYLOAD "${FW_PAYLOAD}"
  OUTPUTS flashwriter.elf flashwriter.bin AS flashwriter.elf flashwriter.bin)
if(TARGET sample_payload)
  add_dependencies(fw_arm sample_payload)
endif()

# Whether the host32 test programs run under qemu-i386 (cmake/host32_emulator.cmake):
# the cache setting, or for one configure run the environment variable of the
# same name (HOST32_EMULATOR=on scripts/test).
include(${CMAKE_SOURCE_DIR}/cmake/host32_emulator.cmake)
set(HOST32_EMULATOR "auto" CACHE STRING "host32 test programs under qemu-i386: auto, on or off")
if(NOT "$ENV{HOST32_EMULATOR}" STREQUAL "")
  host32_emulator_mode(_host32_emulator "$ENV{HOST32_EMULATOR}")
else()
  host32_emulator_mode(_host32_emulator "${HOST32_EMULATOR}")
endif()
set(_host32_args -DHOST32_EMULATOR=${_host32_emulator})
if(HOST32_QEMU)
  list(APPEND _host32_args -DHOST32_QEMU=${HOST32_QEMU})
endif()
# A sanitizer build has its own host32 build (build/san-ubsan32, scripts/sanitize).
if(SANITIZE STREQUAL "")
  ExternalProject_Add(fw_host32
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${FW_HOST32_DIR}
    CMAKE_ARGS -DFW_BUILD=host32 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} ${_host32_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endif()

# --- native tests ---------------------------------------------------------------
# Every tests/camlink/*_test.cpp and tests/system/*_test.cpp is one test program.
# System tests find the built programs through these definitions.
set(TEST_DEFS
  BUILD_DIR="${CMAKE_BINARY_DIR}"
  SOURCE_DIR="${CMAKE_SOURCE_DIR}")
file(GLOB NATIVE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/camlink/*_test.cpp
                                         ${CMAKE_SOURCE_DIR}/tests/system/*_test.cpp
                                         ${CMAKE_SOURCE_DIR}/tests/native/*_test.cpp)
file(GLOB TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
if(TEST_SUPPORT)
  add_library(test_support STATIC ${TEST_SUPPORT})
  target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(test_support PUBLIC ${TEST_DEFS})
  target_link_libraries(test_support PUBLIC GTest::gtest Threads::Threads)
  if(TARGET camlink_core AND TARGET sim_peers)
    target_link_libraries(test_support PUBLIC camlink_core sim_peers)
  endif()
endif()
# Under ThreadSanitizer only camlink's tests are built: the flashwriter side
# (fwrun and its system tests) runs no threads of its own.
set(FLASHWRITER_SYSTEM_TESTS "^(fwrun_|fwcore_|nanddrv_|soc_bringup|sample_rfs|module_camlink)")
foreach(t ${NATIVE_TESTS})
  get_filename_component(n ${t} NAME_WE)
  if(SANITIZE MATCHES "thread" AND n MATCHES "${FLASHWRITER_SYSTEM_TESTS}")
    continue()
  endif()
  add_executable(${n} ${t})
  target_compile_definitions(${n} PRIVATE ${TEST_DEFS})
  target_include_directories(${n} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${n} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  if(TARGET test_support)
    target_link_libraries(${n} PRIVATE test_support)
  endif()
  if(TARGET camlink_core)
    target_link_libraries(${n} PRIVATE camlink_core)
  endif()
  if(TARGET sim_peers)
    target_link_libraries(${n} PRIVATE sim_peers)
  endif()
  gtest_discover_tests(${n} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED host_firewall)
endforeach()
include(${CMAKE_SOURCE_DIR}/tests/system/host_firewall.cmake)

# Fuzz targets: every tests/*/*_fuzz.cmake. The libFuzzer one is a clang
# sub-build with sanitizers of its own, which a sanitizer build leaves out.
file(GLOB _fuzz_cmakes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/*_fuzz.cmake)
foreach(f ${_fuzz_cmakes})
  include(${f})
endforeach()

# --- benchmarks (print figures; not tests) -----------------------------------------
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()

# --- NAND driver: extra ARM images for its system tests -------------------------
include(${CMAKE_SOURCE_DIR}/cmake/nanddrv.cmake OPTIONAL)
