# Whether the host32 test programs run directly or under qemu-i386.
#
# Some kernels refuse 32-bit x86 programs ("Exec format error"). There every
# host32 test program is started through qemu-i386 (Debian package qemu-user),
# for test discovery at build time and for ctest alike.
#
#   HOST32_EMULATOR  auto  qemu-i386 only where a -m32 program does not run here
#                          (a probe program is built and run at configure time)
#                    on    always (to try the emulator on a machine that runs them)
#                    off   never
#   HOST32_QEMU      the emulator; looked for as qemu-i386 on the PATH
#
# host32_launcher(<out> <mode> <c-compiler> <work-dir>) sets <out> to the
# command that starts a host32 test program, empty when it is started directly,
# and prints the choice. The command sets HOST32_TEST_LAUNCHER to the
# emulator's path in the test program's environment, so that a death test
# starts its child through the emulator too (tests/flashwriter/death_test_launcher.h).
#
# Run as a script it prints the choice, as the build would make it:
#   cmake -DHOST32_EMULATOR=auto -DC_COMPILER=gcc -DWORK_DIR=/tmp/x -P cmake/host32_emulator.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# Fails with a clear message unless <mode> is auto, on or off (any case).
function(host32_emulator_mode out mode)
  string(TOLOWER "${mode}" m)
  if(m STREQUAL "")
    set(m auto)
  endif()
  if(NOT m MATCHES "^(auto|on|off)$")
    message(FATAL_ERROR "HOST32_EMULATOR is \"${mode}\": it must be auto, on or off")
  endif()
  set(${out} ${m} PARENT_SCOPE)
endfunction()

# Builds a -m32 program in <work-dir> and runs it: <out> is TRUE when it ran,
# else FALSE with the reason in <why>.
function(host32_probe out why cc work_dir)
  file(MAKE_DIRECTORY "${work_dir}")
  file(WRITE "${work_dir}/probe32.c"
    "#include <stdio.h>\n"
    "int main(void) { return sizeof(void *) == 4 && puts(\"host32 probe ran\") >= 0 ? 0 : 1; }\n")
  execute_process(COMMAND "${cc}" -m32 probe32.c -o probe32
                  WORKING_DIRECTORY "${work_dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot build a -m32 program with ${cc} (are gcc-multilib and "
                        "g++-multilib installed? scripts/setup installs them):\n${o}${e}")
  endif()
  execute_process(COMMAND "${work_dir}/probe32"
                  WORKING_DIRECTORY "${work_dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e TIMEOUT 60)
  if(rc EQUAL 0 AND o MATCHES "host32 probe ran")
    set(${out} TRUE PARENT_SCOPE)
    set(${why} "" PARENT_SCOPE)
  else()
    if(rc MATCHES "^[0-9]+$")
      set(rc "exit status ${rc}")
    endif()
    string(STRIP "${e}" e)
    if(NOT e STREQUAL "")
      string(APPEND rc ": ${e}")
    endif()
    set(${out} FALSE PARENT_SCOPE)
    set(${why} "${rc}" PARENT_SCOPE)
  endif()
endfunction()

function(host32_launcher out mode cc work_dir)
  host32_emulator_mode(m "${mode}")
  if(m STREQUAL "off")
    message(STATUS "host32 test programs: started directly (HOST32_EMULATOR=off)")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  if(m STREQUAL "auto")
    host32_probe(runs why "${cc}" "${work_dir}")
    if(runs)
      message(STATUS "host32 test programs: started directly (a -m32 program runs here)")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    set(because "a -m32 program does not run here: ${why}")
  else()
    set(because "HOST32_EMULATOR=on")
  endif()
  find_program(HOST32_QEMU qemu-i386)
  if(NOT HOST32_QEMU OR IS_DIRECTORY "${HOST32_QEMU}" OR NOT EXISTS "${HOST32_QEMU}")
    message(FATAL_ERROR "host32 test programs need qemu-i386 (${because}), and it is not "
                        "there (HOST32_QEMU=${HOST32_QEMU}): install qemu-user "
                        "(scripts/setup does)")
  endif()
  get_filename_component(qemu "${HOST32_QEMU}" ABSOLUTE)
  message(STATUS "host32 test programs: started under ${qemu} (${because})")
  set(${out} "${qemu};-E;HOST32_TEST_LAUNCHER=${qemu}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  host32_launcher(launcher "${HOST32_EMULATOR}" "${C_COMPILER}" "${WORK_DIR}")
  message("launcher: ${launcher}")
endif()
