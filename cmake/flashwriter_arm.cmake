# flashwriter.elf and flashwriter.bin for the module: Cortex-A9, VFPv3, ARM state.
set(FW_CPU_FLAGS -mcpu=cortex-a9 -marm -mfloat-abi=softfp -mfpu=vfpv3 -mno-unaligned-access)

set(FW_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/ssp/fwprog/flashwriter.ld)

add_executable(flashwriter.elf ${FW_CXX_SOURCES} ${FW_TARGET_SOURCES} ${FW_PAYLOAD_ASM})
target_include_directories(flashwriter.elf PRIVATE ${FW_INCLUDE_DIRS})
target_compile_options(flashwriter.elf PRIVATE ${FW_CPU_FLAGS}
  $<$<COMPILE_LANGUAGE:CXX>:${FW_COMMON_FLAGS}> -ffunction-sections -fdata-sections -O2 -g)
target_link_options(flashwriter.elf PRIVATE ${FW_CPU_FLAGS} -nostartfiles
  -T ${FW_LINKER_SCRIPT} -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/flashwriter.map
  --specs=nano.specs --specs=nosys.specs)
set_target_properties(flashwriter.elf PROPERTIES LINK_DEPENDS ${FW_LINKER_SCRIPT} SUFFIX "")
add_custom_command(TARGET flashwriter.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary flashwriter.elf flashwriter.bin
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/flashwriter.bin)
