# CAPTURE_ENTRY_POINTS: the capture library's eight entry-point names, read from the one list in
# capture_interface.h, for the export map and the export checks. Editing the header reconfigures.
set(capture_interface_header ${CMAKE_CURRENT_LIST_DIR}/capture_interface.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${capture_interface_header})
file(READ ${capture_interface_header} capture_interface_text)
string(REGEX MATCHALL "\n +X\\([A-Za-z]+," capture_entry_lines "${capture_interface_text}")
set(CAPTURE_ENTRY_POINTS)
foreach(line IN LISTS capture_entry_lines)
  string(REGEX REPLACE "^\n +X\\(([A-Za-z]+),$" "\\1" name "${line}")
  list(APPEND CAPTURE_ENTRY_POINTS ${name})
endforeach()
list(LENGTH CAPTURE_ENTRY_POINTS capture_entry_count)
if(NOT capture_entry_count EQUAL 8)
  message(FATAL_ERROR "capture_interface.h lists ${capture_entry_count} entry points, not 8: "
                      "${CAPTURE_ENTRY_POINTS}")
endif()
