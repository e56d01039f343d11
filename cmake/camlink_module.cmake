# camlink for the module: the daemon's sources built with the toolchain of
# cmake/arm-linux-gnueabihf.cmake into ${CMAKE_BINARY_DIR}/camlink
# (build/arm-linux/camlink from the top build). The net-fifo library is the
# platform's; here the daemon links the project's stand-in (sim/netfifo),
# built for armhf as well. glibc and cJSON are linked dynamically, as the
# module's root file system provides them; the C++ runtime is linked in, so
# the daemon does not depend on the C++ library version of the module. The
# program is stripped: it is the file that goes into the root file system.
find_package(Threads REQUIRED)
# Source paths in the program (assertion texts) relative to the checkout, so
# that the daemon, and the root file system image, do not depend on where the
# tree lies.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
add_subdirectory(${CMAKE_SOURCE_DIR}/sim/netfifo ${CMAKE_BINARY_DIR}/netfifo)
add_subdirectory(${CMAKE_SOURCE_DIR}/camlink ${CMAKE_BINARY_DIR}/camlink.dir)
target_link_options(camlink PRIVATE -static-libstdc++ -static-libgcc -Wl,--strip-all)
