# The project's kinds of target, one function each: the capture libraries, the GoogleTest
# programs and the fuzzers. Included from the top CMakeLists.txt after the entry-point list
# (capture_interface/entry_points.cmake).
#
# Every test carries a label, by which ctest selects its groups: the quick group is the labels
# unit, e2e, scripts and man (ctest -L '^(unit|e2e|scripts|man)$'); the platform runs, the
# lint and the fuzzers have labels of their own (tests/platforms, tests/CMakeLists.txt).

if(SNAPSHOT_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(SNAPSHOT_FUZZ)
  set(SNAPSHOT_FUZZ_SECONDS 75 CACHE STRING "How long ctest runs each fuzzer")
  set(SNAPSHOT_JPEG_FUZZ_SECONDS 60 CACHE STRING "How long ctest runs the JPEG check fuzzer")
endif()

# snapshot_add_capture_library(<target> OUTPUT_NAME <name> SOURCES <file>... [LIBS <lib>...]
#                              [OUTPUT_DIRECTORY <dir>] [ENTRY_POINTS <name>...]
#                              [INSTALL_DESTINATION <dir>])
# A capture library: a module that the program loads at run time and that exports the entry
# points ENTRY_POINTS (the interface's eight, CAPTURE_ENTRY_POINTS, unless named) and nothing
# else. An ELF library gets a version script made from that list; a DLL exports only what is
# marked for export. The exports are checked against the list: by the test
# <target>_exports_only_entry_points in a Linux build with its tests, and after each link in a
# Windows build (the cross builds run no tests). INSTALL_DESTINATION: where `cmake --install`
# puts it.
function(snapshot_add_capture_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME;OUTPUT_DIRECTORY;INSTALL_DESTINATION"
                        "SOURCES;LIBS;ENTRY_POINTS")
  if(NOT arg_OUTPUT_NAME OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "snapshot_add_capture_library(${target} OUTPUT_NAME <name> SOURCES ...)")
  endif()
  if(NOT arg_ENTRY_POINTS)
    set(arg_ENTRY_POINTS ${CAPTURE_ENTRY_POINTS})
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()

  add_library(${target} MODULE ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${arg_LIBS} project_options)
  set(dir ${arg_OUTPUT_DIRECTORY})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  set_target_properties(${target} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
  list(JOIN arg_ENTRY_POINTS "," expected)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
    add_custom_command(
      TARGET ${target}
      POST_BUILD
      COMMAND
        ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DFORMAT=pe -DOBJDUMP=${CMAKE_OBJDUMP}
        -DEXPECTED=${expected} -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake
      VERBATIM)
  else()
    list(JOIN arg_ENTRY_POINTS ";\n    " exported)
    set(export_map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${export_map} CONTENT
         "{\n  global:\n    ${exported};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${export_map} -Wl,--no-undefined)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${export_map})
    if(SNAPSHOT_BUILD_TESTS)
      add_test(NAME ${target}_exports_only_entry_points
               COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DFORMAT=elf
                       -DEXPECTED=${expected} -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
      set_tests_properties(${target}_exports_only_entry_points PROPERTIES LABELS unit)
    endif()
  endif()
  if(arg_INSTALL_DESTINATION)
    install(TARGETS ${target} RUNTIME DESTINATION ${arg_INSTALL_DESTINATION}
            LIBRARY DESTINATION ${arg_INSTALL_DESTINATION})
  endif()
endfunction()

# snapshot_add_gtest(<target> SOURCES <file>... [LIBS <lib>...] [LABELS <label>...]
#                    [TIMEOUT <seconds>] [RUNS_PROGRAM])
# A GoogleTest program, each of its cases a ctest test labelled unit, or LABELS instead (e2e for
# the cases that run the built program). Its sources get SNAPSHOT_TEST_COMPILE_OPTIONS.
# TIMEOUT: each case's, where not the emulator's. RUNS_PROGRAM: the cases start the built program
# through tests/e2e/program_runner.cpp, against the virtual camera unless they name another
# library; in a cross build with an emulator (qemu-user) they start it through the emulator and
# are given 300 seconds each.
function(snapshot_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS_PROGRAM" "TIMEOUT" "SOURCES;LIBS;LABELS")
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "snapshot_add_gtest(${target} SOURCES ...)")
  endif()
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()

  add_executable(${target} ${arg_SOURCES})
  target_compile_options(${target} PRIVATE ${SNAPSHOT_TEST_COMPILE_OPTIONS})
  target_link_libraries(${target} PRIVATE ${arg_LIBS} GTest::gtest_main project_options)
  set(properties)
  if(arg_RUNS_PROGRAM)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/program_runner.cpp)
    target_compile_definitions(
      ${target} PRIVATE SNAPSHOT_E2E_DEFAULT_PROGRAM="$<TARGET_FILE:snapshot>"
                        SNAPSHOT_E2E_DEFAULT_LIBRARIES="${CMAKE_BINARY_DIR}/virtual_camera")
    if(SNAPSHOT_SANITIZE)
      target_compile_definitions(${target} PRIVATE SNAPSHOT_E2E_SANITIZED)
    endif()
    add_dependencies(${target} snapshot virtual_camera)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
      string(REPLACE ";" " " runner "${CMAKE_CROSSCOMPILING_EMULATOR}")
      set(properties TIMEOUT 300 ENVIRONMENT "SNAPSHOT_E2E_RUNNER=${runner}")
    endif()
  endif()
  if(arg_TIMEOUT AND NOT properties)
    set(properties TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${target} TEST_LIST ${target}_cases PROPERTIES ${properties})

  # The labels, a list, cannot pass through gtest_discover_tests: a file that ctest reads after
  # the cases' list sets them, also on the placeholder test that says the program is not built.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
       "if(DEFINED ${target}_cases)
  foreach(test IN LISTS ${target}_cases)
    set_tests_properties(\${test} PROPERTIES LABELS \"${arg_LABELS}\")
  endforeach()
else()
  set_tests_properties(${target}_NOT_BUILT PROPERTIES LABELS \"${arg_LABELS}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# snapshot_add_fuzzer(<target> SOURCES <file>... CORPUS <dir> [LIBS <lib>...]
#                     [INCLUDES <dir>...] [WORK <dir>] [SECONDS <seconds>])
# A libFuzzer program (-DSNAPSHOT_FUZZ=ON: clang, with ASan and UBSan) and its test, label fuzz:
# cmake/run_fuzzer.cmake runs it for SECONDS (SNAPSHOT_FUZZ_SECONDS unless given) from the seeds
# in CORPUS (relative to this folder). New inputs go to WORK (this build folder unless given),
# never into the seeds; crashes are kept beside them.
function(snapshot_add_fuzzer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORPUS;WORK;SECONDS" "SOURCES;LIBS;INCLUDES")
  if(NOT arg_SOURCES OR NOT arg_CORPUS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "snapshot_add_fuzzer(${target} SOURCES ... CORPUS <dir>)")
  endif()
  get_filename_component(corpus ${arg_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT arg_WORK)
    set(arg_WORK ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT arg_SECONDS)
    set(arg_SECONDS ${SNAPSHOT_FUZZ_SECONDS})
  endif()

  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${target} PRIVATE ${arg_LIBS} project_options)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_test(
    NAME ${target}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${target}> -DSEEDS=${corpus} -DWORK=${arg_WORK}
            -DSECONDS=${arg_SECONDS} -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
