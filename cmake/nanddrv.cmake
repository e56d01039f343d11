# A second ARM image for the NAND system tests: the sample images with a DSP
# image whose CRC-32 is wrong, among the good ones (build/flashwriter-baddsp.bin,
# its images in build/payload-baddsp).
if(TARGET fw_arm AND TARGET sample_payload AND TARGET mkimg)
  set(_bad_dir ${CMAKE_BINARY_DIR}/payload-baddsp)
  set(_copy)
  foreach(n bst bld pba sys rom lnx dtb rfs)
    list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different
         ${CMAKE_BINARY_DIR}/payload/${n}.img ${_bad_dir}/${n}.img)
  endforeach()
  add_custom_target(nanddrv_baddsp_payload ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_bad_dir}
    ${_copy}
    COMMAND $<TARGET_FILE:mkimg> --ver 1.0.0 --date 2026/12/18 --crc 0x12345678
            ${CMAKE_BINARY_DIR}/payload-src/dsp.bin ${_bad_dir}/dsp.tmp
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_bad_dir}/dsp.tmp ${_bad_dir}/dsp.img
    COMMENT "Payload set with a bad DSP image for the NAND system tests")
  add_dependencies(nanddrv_baddsp_payload sample_payload mkimg)

  set(_bad_arm ${CMAKE_BINARY_DIR}/fw-arm-baddsp)
  add_flashwriter_image(fw_arm_baddsp DIR ${_bad_arm} PAYLOAD ${_bad_dir}
    OUTPUTS flashwriter.bin AS flashwriter-baddsp.bin)
  add_dependencies(fw_arm_baddsp nanddrv_baddsp_payload)
endif()
