# Shared by the Linux cross toolchain files: Debian's cross compilers for
# SNAPSHOT_CROSS_TRIPLET, the libraries of that architecture from its
# multiarch folders, and qemu's user-mode emulation to run what is built
# (test programs through CMAKE_CROSSCOMPILING_EMULATOR; the end-to-end tests
# run the program through it too).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${SNAPSHOT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SNAPSHOT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${SNAPSHOT_CROSS_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${SNAPSHOT_CROSS_TRIPLET}-pkg-config CACHE FILEPATH
                                                                     "pkg-config for the target")
find_program(SNAPSHOT_QEMU qemu-${SNAPSHOT_QEMU_ARCH}-static)
if(SNAPSHOT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SNAPSHOT_QEMU})
endif()
