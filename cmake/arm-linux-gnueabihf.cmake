# The module's Linux side: ARM Linux with glibc, Cortex-A9, VFPv3, hard float.
# Debian's clang targets arm-linux-gnueabihf and finds by itself the cross C
# and C++ libraries of libc6-dev-armhf-cross, libstdc++-12-dev-armhf-cross and
# libgcc-12-dev-armhf-cross (/usr/arm-linux-gnueabihf, /usr/lib/gcc-cross);
# cJSON comes from Debian's multiarch package libcjson-dev:armhf
# (/usr/lib/arm-linux-gnueabihf). Linked with lld.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)

set(_cpu "-mcpu=cortex-a9 -mfpu=vfpv3 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${_cpu}")
set(CMAKE_CXX_FLAGS_INIT "${_cpu}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")

# Libraries and headers of the armhf multiarch folders only: never the host's.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib32 /usr/libx32)
