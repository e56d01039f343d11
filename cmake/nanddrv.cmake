# A second ARM image for the NAND system tests: the sample images with two bad
# ones among the good (build/flashwriter-badimg.bin, its images in
# build/payload-badimg): a DSP image whose CRC-32 is wrong (its header has
# values of its own, for a byte-exact header dump), and a device-tree image
# whose payload is not a flattened device tree.
if(TARGET fw_arm AND TARGET sample_payload AND TARGET mkimg)
  set(_bad_dir ${CMAKE_BINARY_DIR}/payload-badimg)
  set(_copy)
  foreach(n bst bld pba sys rom lnx rfs)
    list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different
         ${CMAKE_BINARY_DIR}/payload/${n}.img ${_bad_dir}/${n}.img)
  endforeach()
  add_custom_target(nanddrv_badimg_payload ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_bad_dir}
    ${_copy}
    COMMAND $<TARGET_FILE:mkimg> --ver 2.5.300 --date 2026/12/18 --addr 0xA04E3000 --flag 0x1234
            --crc 0x12345678 ${CMAKE_BINARY_DIR}/payload-src/dsp.bin ${_bad_dir}/dsp.tmp
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_bad_dir}/dsp.tmp ${_bad_dir}/dsp.img
    COMMAND $<TARGET_FILE:mkimg> --ver 1.0.0 --date 2026/12/18 --addr 0x00100000
            ${CMAKE_BINARY_DIR}/payload-src/pba.bin ${_bad_dir}/dtb.tmp
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_bad_dir}/dtb.tmp ${_bad_dir}/dtb.img
    COMMENT "Payload set with a bad DSP image and a bad device tree for the NAND system tests")
  add_dependencies(nanddrv_badimg_payload sample_payload mkimg)

  set(_bad_arm ${CMAKE_BINARY_DIR}/fw-arm-badimg)
  add_flashwriter_image(fw_arm_badimg DIR ${_bad_arm} PAYLOAD ${_bad_dir}
    OUTPUTS flashwriter.bin AS flashwriter-badimg.bin)
  add_dependencies(fw_arm_badimg nanddrv_badimg_payload)
endif()
