# Writes the assembly file that links the payload images into .fwdata, one
# input section per image (.fwdata.bst .. .fwdata.rfs; flashwriter.ld places
# them in order on 2 KiB boundaries). Run at every build with
#   cmake -DPAYLOAD_DIR=... -DOUT=payload.S -P flashwriter_payload.cmake
# An absent image gets no section. Each present image's size and MD5 go into
# the file as a comment, so a changed image changes the file and the image is
# linked again; the file is rewritten only when its text changes.
set(names bst bld pba sys dsp rom lnx dtb rfs)
set(text "/* Generated from the payload folder: do not edit. */\n")
foreach(n ${names})
  set(f "${PAYLOAD_DIR}/${n}.img")
  if(EXISTS "${f}" AND NOT IS_DIRECTORY "${f}")
    file(SIZE "${f}" size)
    file(MD5 "${f}" md5)
    # The path as an assembler string.
    string(REPLACE "\\" "\\\\" q "${f}")
    string(REPLACE "\"" "\\\"" q "${q}")
    string(APPEND text
      "/* ${n}.img: ${size} bytes, md5 ${md5} */\n"
      "        .section .fwdata.${n}, \"a\", %progbits\n"
      "        .incbin \"${q}\"\n")
  else()
    string(APPEND text "/* ${n}.img: not present */\n")
  endif()
endforeach()
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
