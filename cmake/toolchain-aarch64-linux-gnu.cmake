# arm64 (64-bit ARM boards: Raspberry Pi 3 and later, ...) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SNAPSHOT_CROSS_TRIPLET aarch64-linux-gnu)
set(SNAPSHOT_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
