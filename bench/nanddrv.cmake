# NAND programming benchmark: the sample image set and a large set (a 40 MiB
# root file system among the sample images), each programmed into a blank
# flash under fwrun. Run build/nanddrv_bench after the build.
if(TARGET fw_arm AND TARGET sample_payload AND TARGET mkimg AND TARGET fwrun)
  add_executable(nanddrv_mkfill ${CMAKE_CURRENT_SOURCE_DIR}/nanddrv_mkfill.cpp)
  target_link_libraries(nanddrv_mkfill PRIVATE cli_args)

  set(_large_dir ${CMAKE_BINARY_DIR}/payload-large)
  set(_copy)
  foreach(n bst bld pba sys dsp rom lnx dtb)
    list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different
         ${CMAKE_BINARY_DIR}/payload/${n}.img ${_large_dir}/${n}.img)
  endforeach()
  add_custom_command(OUTPUT ${_large_dir}/rfs.img
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_large_dir}
    COMMAND nanddrv_mkfill 41943040 ${_large_dir}/rfs.bin
    COMMAND mkimg --ver 1.0.0 --date 2026/12/18 ${_large_dir}/rfs.bin ${_large_dir}/rfs.img
    COMMAND ${CMAKE_COMMAND} -E remove ${_large_dir}/rfs.bin
    DEPENDS nanddrv_mkfill mkimg
    COMMENT "40 MiB root file system image for the NAND benchmark")
  add_custom_target(nanddrv_large_payload
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_large_dir}
    ${_copy}
    DEPENDS ${_large_dir}/rfs.img)
  add_dependencies(nanddrv_large_payload sample_payload)

  set(_large_arm ${CMAKE_BINARY_DIR}/fw-arm-large)
  add_flashwriter_image(fw_arm_large DIR ${_large_arm} PAYLOAD ${_large_dir}
    OUTPUTS flashwriter.bin AS flashwriter-large.bin)
  add_dependencies(fw_arm_large nanddrv_large_payload)

  add_executable(nanddrv_bench ${CMAKE_CURRENT_SOURCE_DIR}/nanddrv_bench.cpp)
  target_compile_definitions(nanddrv_bench PRIVATE BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(nanddrv_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(nanddrv_bench fw_arm fw_arm_large fwrun)
endif()
