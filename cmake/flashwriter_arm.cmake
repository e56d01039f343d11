# flashwriter.elf and flashwriter.bin for the module: Cortex-A9, VFPv3, ARM state.
set(FW_CPU_FLAGS -mcpu=cortex-a9 -marm -mfloat-abi=softfp -mfpu=vfpv3 -mno-unaligned-access)

set(FW_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/ssp/fwprog/flashwriter.ld)

# The payload images: PAYLOAD_DIR, else payload/ in the source tree. Which of
# the nine are present is looked at on every build (cmake/flashwriter_payload.cmake).
if(NOT PAYLOAD_DIR)
  set(FW_PAYLOAD_DIR ${CMAKE_SOURCE_DIR}/payload)
else()
  get_filename_component(FW_PAYLOAD_DIR "${PAYLOAD_DIR}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${FW_PAYLOAD_DIR}")
    message(FATAL_ERROR "PAYLOAD_DIR ${FW_PAYLOAD_DIR} is not a folder (it should hold bst.img .. rfs.img)")
  endif()
endif()
message(STATUS "flashwriter payload images from ${FW_PAYLOAD_DIR}")
set(FW_PAYLOAD_ASM ${CMAKE_BINARY_DIR}/flashwriter_payload.S)
add_custom_target(fw_payload_asm
  COMMAND ${CMAKE_COMMAND} -DPAYLOAD_DIR=${FW_PAYLOAD_DIR} -DOUT=${FW_PAYLOAD_ASM}
          -P ${CMAKE_SOURCE_DIR}/cmake/flashwriter_payload.cmake
  BYPRODUCTS ${FW_PAYLOAD_ASM}
  COMMENT "Looking for payload images in ${FW_PAYLOAD_DIR}"
  VERBATIM)
if(NOT EXISTS ${FW_PAYLOAD_ASM})
  execute_process(COMMAND ${CMAKE_COMMAND} -DPAYLOAD_DIR=${FW_PAYLOAD_DIR} -DOUT=${FW_PAYLOAD_ASM}
                  -P ${CMAKE_SOURCE_DIR}/cmake/flashwriter_payload.cmake)
endif()
set_source_files_properties(${FW_PAYLOAD_ASM} PROPERTIES GENERATED TRUE)

add_executable(flashwriter.elf ${FW_CXX_SOURCES} ${FW_TARGET_SOURCES} ${FW_PAYLOAD_ASM})
add_dependencies(flashwriter.elf fw_payload_asm)
target_include_directories(flashwriter.elf PRIVATE ${FW_INCLUDE_DIRS})
target_compile_options(flashwriter.elf PRIVATE ${FW_CPU_FLAGS}
  $<$<COMPILE_LANGUAGE:CXX>:${FW_COMMON_FLAGS}> -ffunction-sections -fdata-sections -O2 -g)
target_link_options(flashwriter.elf PRIVATE ${FW_CPU_FLAGS} -nostartfiles
  -T ${FW_LINKER_SCRIPT} -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/flashwriter.map
  -Wl,--no-warn-rwx-segments --specs=nano.specs)
set_target_properties(flashwriter.elf PROPERTIES LINK_DEPENDS ${FW_LINKER_SCRIPT} SUFFIX "")
add_custom_command(TARGET flashwriter.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary flashwriter.elf flashwriter.bin
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/flashwriter.bin)
