# Makes the sample root file system image: a read-only squashfs file system
# holding the module's camlink (/usr/bin/camlink) and the system start-up
# script (/etc/init.d/rcS, from the overlay folder), then the image with its
# 256-byte header made by mkimg. Owners, modes and times are fixed, so the
# same inputs always give the same bytes (and flashwriter is linked again
# only when the daemon or the script changed). Run as
#   cmake -DCAMLINK=... -DOVERLAY=... -DSTAGE=... -DSQUASHFS=... -DOUT=...
#         -DMKSQUASHFS=... -DMKIMG=... -DTIME=<seconds since 1970> -P sample_rfs.cmake
foreach(v CAMLINK OVERLAY STAGE SQUASHFS OUT MKSQUASHFS MKIMG TIME)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "sample_rfs.cmake: ${v} not given")
  endif()
endforeach()
if(NOT EXISTS "${CAMLINK}")
  message(FATAL_ERROR "sample_rfs.cmake: no daemon at ${CAMLINK}")
endif()

set(_dirmode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_exemode ${_dirmode})

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/usr/bin" "${STAGE}/etc/init.d")
file(COPY_FILE "${CAMLINK}" "${STAGE}/usr/bin/camlink")
file(COPY_FILE "${OVERLAY}/etc/init.d/rcS" "${STAGE}/etc/init.d/rcS")
file(CHMOD "${STAGE}/usr/bin/camlink" "${STAGE}/etc/init.d/rcS" PERMISSIONS ${_exemode})
file(GLOB_RECURSE _dirs LIST_DIRECTORIES true "${STAGE}/*")
foreach(d ${_dirs})
  if(IS_DIRECTORY "${d}")
    file(CHMOD "${d}" PERMISSIONS ${_dirmode})
  endif()
endforeach()

# mksquashfs refuses its time options together with SOURCE_DATE_EPOCH.
file(REMOVE "${SQUASHFS}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH
          ${MKSQUASHFS} "${STAGE}" "${SQUASHFS}" -noappend -comp gzip -b 131072
          -all-root -root-mode 755 -no-xattrs -mkfs-time ${TIME} -all-time ${TIME}
          -quiet -no-progress
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sample_rfs.cmake: mksquashfs failed (${rc})")
endif()
execute_process(COMMAND ${MKIMG} --ver 1.0.0 --date 2026/12/18 "${SQUASHFS}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sample_rfs.cmake: mkimg failed (${rc})")
endif()
