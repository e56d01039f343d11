# Checks the choice of cmake/host32_emulator.cmake, one case a row: the probe
# run as it is here and under refuse32 (a process tree in which no 32-bit
# program runs, as on a kernel without 32-bit emulation).
#   cmake -DREFUSE32=... -DQEMU=... -DC_COMPILER=... -DWORK_DIR=... -P host32_emulator_test.cmake
cmake_minimum_required(VERSION 3.20)
set(script ${CMAKE_CURRENT_LIST_DIR}/host32_emulator.cmake)
# (the launcher is a list: its semicolons are matched by ".")
set(launcher "launcher: ${QEMU}.-E.HOST32_TEST_LAUNCHER=${QEMU}")
set(direct "launcher:$")
set(no_qemu ${WORK_DIR}/no-such-dir/qemu-i386)

# Runs the choice with <mode> and <qemu> (under <prefix> unless it is "-") and
# checks its exit status and that its output, on one line, matches <want>.
function(check name prefix mode qemu want_rc want)
  if(prefix STREQUAL "-")
    set(prefix)
  endif()
  execute_process(COMMAND ${prefix} ${CMAKE_COMMAND} -DHOST32_EMULATOR=${mode} -DHOST32_QEMU=${qemu}
                          -DC_COMPILER=${C_COMPILER} -DWORK_DIR=${WORK_DIR} -P ${script}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  string(STRIP "${out}${err}" all)
  # CMake wraps and indents long messages where the paths make them long:
  # every run of white space counts as one space.
  string(REGEX REPLACE "[ \t\n]+" " " flat "${all}")
  if(NOT rc STREQUAL want_rc OR NOT flat MATCHES "${want}")
    message(SEND_ERROR "case \"${name}\": exit ${rc} (want ${want_rc}), output:\n${all}\n"
                       "wanted to match: ${want}")
  else()
    message(STATUS "case \"${name}\": ok")
  endif()
endfunction()

# name | prefix (- for none) | mode | qemu | exit status | what the output must match
set(cases
  "refused, auto|${REFUSE32}|auto|${QEMU}|0|started under ${QEMU} \\(a -m32 program does not run here: .*${launcher}"
  "refused, default mode|${REFUSE32}||${QEMU}|0|${launcher}"
  "refused, mode in capitals|${REFUSE32}|AUTO|${QEMU}|0|${launcher}"
  "refused, on|${REFUSE32}|on|${QEMU}|0|\\(HOST32_EMULATOR=on\\).*${launcher}"
  "refused, off|${REFUSE32}|off|${QEMU}|0|started directly \\(HOST32_EMULATOR=off\\).*${direct}"
  "refused, auto, no emulator|${REFUSE32}|auto|${no_qemu}|1|need qemu-i386 \\(a -m32 program does not run here.*install qemu-user"
  "forced on here|-|ON|${QEMU}|0|\\(HOST32_EMULATOR=on\\).*${launcher}"
  "forced on, no emulator|-|on|${no_qemu}|1|need qemu-i386 \\(HOST32_EMULATOR=on\\).*install qemu-user"
  "off here|-|off|${QEMU}|0|${direct}"
  "bad mode|-|maybe|${QEMU}|1|HOST32_EMULATOR is \"maybe\": it must be auto, on or off")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 prefix)
  list(GET f 2 mode)
  list(GET f 3 qemu)
  list(GET f 4 want_rc)
  list(GET f 5 want)
  check("${name}" "${prefix}" "${mode}" "${qemu}" "${want_rc}" "${want}")
endforeach()

# The probe built above is refused under refuse32, and auto without it follows
# what this machine does with it.
execute_process(COMMAND ${REFUSE32} ${WORK_DIR}/probe32 RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
if(rc EQUAL 0)
  message(SEND_ERROR "refuse32 let a 32-bit program run")
endif()
execute_process(COMMAND ${WORK_DIR}/probe32 RESULT_VARIABLE here OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
if(here EQUAL 0)
  check("auto here (runs 32-bit programs)" - auto ${QEMU} 0 "started directly \\(a -m32 program runs here\\).*${direct}")
else()
  check("auto here (refuses 32-bit programs)" - auto ${QEMU} 0 "${launcher}")
endif()
