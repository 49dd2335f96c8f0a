# One INTERFACE target that carries warnings and sanitizer flags to every target.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                 -Wno-sign-conversion)
if(SNAPSHOT_WARNINGS_AS_ERRORS)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(SNAPSHOT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SNAPSHOT_FUZZ needs clang: CC=clang CXX=clang++ cmake ...")
  endif()
  # Every target instrumented for the fuzzer, with both sanitizers; the fuzzer links libFuzzer.
  target_compile_options(
    project_options INTERFACE -fsanitize=address,undefined,fuzzer-no-link
                              -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()
if(SNAPSHOT_SANITIZE)
  target_compile_options(
    project_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit Linux (armhf): 64-bit file offsets and inode numbers, without which
  # stat() and readdir() fail with EOVERFLOW on file systems with large inode
  # numbers, and files above 2 GiB cannot be written.
  target_compile_definitions(project_options INTERFACE _FILE_OFFSET_BITS=64)
endif()

# Compile options for the tests' own sources only (not the code they test),
# such as "-O1;-g0" where the tests are built to be run once and thrown away
# (the package's build with its tests, debian/rules): their gtest-heavy sources
# then build in well under half the time, and the program and libraries keep
# the build's own flags.
set(SNAPSHOT_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options for the tests' own sources")
