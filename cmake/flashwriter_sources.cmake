# The flashwriter product sources, shared by the arm and host32 builds.
#   *.cpp          built in both
#   *_target.cpp   built for the ARM image only (CPU instructions); its host
#   *.S            stand-in lives under sim/hostfw/
set(FW_SOURCE_DIRS
  bsp
  ssp/soc/CSL
  ssp/soc/RTSL
  ssp/soc/NonOs
  ssp/soc/MW
  ssp/fwprog
  comsvc/ZelkSys
  peripheral/nand)

set(FW_CXX_SOURCES)
set(FW_TARGET_SOURCES)
set(FW_INCLUDE_DIRS)
foreach(d ${FW_SOURCE_DIRS})
  file(GLOB _cxx CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
  file(GLOB _tgt CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*_target.cpp
                                   ${CMAKE_SOURCE_DIR}/${d}/*.S)
  foreach(f ${_cxx})
    if(NOT f MATCHES "_target\\.cpp$")
      list(APPEND FW_CXX_SOURCES ${f})
    endif()
  endforeach()
  list(APPEND FW_TARGET_SOURCES ${_tgt})
  list(APPEND FW_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/${d})
endforeach()

# Flags every flashwriter translation unit gets, in both builds.
set(FW_COMMON_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -Wall -Wextra -Wno-unused-parameter)

# The SoC models: built natively for fwrun and -m32 for the host32 tests.
file(GLOB SIM_SOC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/soc/*.cpp)
