# A second ARM image for the NAND system tests: the sample images with a DSP
# image whose CRC-32 is wrong, among the good ones (build/flashwriter-baddsp.bin,
# its images in build/payload-baddsp).
if(TARGET fw_arm AND TARGET sample_payload AND TARGET mkimg)
  set(_bad_dir ${CMAKE_BINARY_DIR}/payload-baddsp)
  set(_bad_imgs)
  foreach(n bst bld pba sys rom lnx dtb rfs)
    add_custom_command(OUTPUT ${_bad_dir}/${n}.img
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_bad_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/payload/${n}.img ${_bad_dir}/${n}.img
      DEPENDS ${CMAKE_BINARY_DIR}/payload/${n}.img)
    list(APPEND _bad_imgs ${_bad_dir}/${n}.img)
  endforeach()
  add_custom_command(OUTPUT ${_bad_dir}/dsp.img
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_bad_dir}
    COMMAND mkimg --ver 1.0.0 --date 2026/12/18 --crc 0x12345678
            ${CMAKE_BINARY_DIR}/payload-src/dsp.bin ${_bad_dir}/dsp.img
    DEPENDS mkimg ${CMAKE_BINARY_DIR}/payload/dsp.img
    COMMENT "DSP image with a wrong CRC-32 for the NAND system tests")
  add_custom_target(nanddrv_baddsp_payload ALL DEPENDS ${_bad_imgs} ${_bad_dir}/dsp.img)

  set(_bad_arm ${CMAKE_BINARY_DIR}/fw-arm-baddsp)
  ExternalProject_Add(fw_arm_baddsp
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${_bad_arm}
    CMAKE_ARGS -DFW_BUILD=arm -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
               -DCMAKE_BUILD_TYPE=Release -DPAYLOAD_DIR=${_bad_dir}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy ${_bad_arm}/flashwriter.bin
                    ${CMAKE_BINARY_DIR}/flashwriter-baddsp.bin
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/flashwriter-baddsp.bin)
  add_dependencies(fw_arm_baddsp nanddrv_baddsp_payload)
endif()
