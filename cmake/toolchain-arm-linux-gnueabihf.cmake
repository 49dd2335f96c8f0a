# armhf (32-bit ARMv7 with hardware floating point) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SNAPSHOT_CROSS_TRIPLET arm-linux-gnueabihf)
set(SNAPSHOT_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
