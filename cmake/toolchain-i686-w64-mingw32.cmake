# Cross toolchain for 32-bit Windows (i686) with Debian's mingw-w64, posix thread variant.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_triplet i686-w64-mingw32)
# Floating point in SSE2 registers rather than the x87 stack, whose 80-bit
# intermediates round differently: the JPEG encoder's float transform then
# writes the same bytes as the 64-bit builds do. Every CPU that Windows 8 and
# later run on has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
