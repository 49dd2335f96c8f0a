# cmake-format's settings for the project's CMake files (scripts/lint.sh checks them):
# two-space indent, lines up to 100 columns, arguments wrapped across lines rather than one a
# line, comments left as written.
with section("parse"):
    # The project's own functions (cmake/SnapshotTargets.cmake), so that their keywords group.
    additional_commands = {
        "snapshot_add_capture_library": {
            "pargs": 1,
            "kwargs": {"OUTPUT_NAME": 1, "OUTPUT_DIRECTORY": 1, "INSTALL_DESTINATION": 1,
                       "SOURCES": "+", "LIBS": "+", "ENTRY_POINTS": "+"},
        },
        "snapshot_add_gtest": {
            "pargs": 1,
            "flags": ["RUNS_PROGRAM"],
            "kwargs": {"TIMEOUT": 1, "SOURCES": "+", "LIBS": "+", "LABELS": "+"},
        },
        "snapshot_add_fuzzer": {
            "pargs": 1,
            "kwargs": {"CORPUS": 1, "WORK": 1, "SECONDS": 1, "SOURCES": "+", "LIBS": "+",
                       "INCLUDES": "+"},
        },
    }

with section("format"):
    line_width = 100
    tab_size = 2
    max_subgroups_hwrap = 8
    max_pargs_hwrap = 100
    max_lines_hwrap = 10
    dangle_parens = False
    command_case = "canonical"
    keyword_case = "unchanged"

with section("markup"):
    enable_markup = False
