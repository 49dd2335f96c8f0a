// Entry point: the usage report, or one snapshot from the arguments.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "capture/capture_library.h"
#include "capture/snapshot.h"
#include "common/capture_settings.h"

// How the user finds the device numbers, in the device line; the build names the command
// that lists them where there is one.
#ifndef SNAPSHOT_DEVICE_LIST_HINT
#error "SNAPSHOT_DEVICE_LIST_HINT must name how the devices are listed"
#endif

namespace {

// One line to standard output, flushed at once, in the same formatted output as the snapshot
// routine's lines, so that everything appears in the order written.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void printLine(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int printUsageReport() {
    printLine("Wrong Input!");
    printLine("USAGE:");
    printLine("   ****.exe <filename> <device> [width] [height]");
    printLine("If you don't know what device you need, then just enter 0");
    const int deviceCount = setupCaptureLibrary();
    printLine("DEVICE-COUNT:");
    printLine("   %d", deviceCount);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    captureWidth = kDefaultCaptureWidth;
    captureHeight = kDefaultCaptureHeight;
    // Only the first argument can be an option: -h and --help ask for the usage report, and --
    // makes the arguments after it be taken as they are (a file name that starts with '-').
    char** args = argv + 1;
    int count = argc - 1;
    FirstArgument first = count >= 1 ? classifyFirstArgument(args[0]) : FirstArgument::FileName;
    if (first == FirstArgument::EndOfOptions) {
        ++args;
        --count;
        first = FirstArgument::FileName;
    }
    if (count < 2 || first == FirstArgument::Help) return printUsageReport();

    const std::int32_t deviceIndex = readLeadingInt(args[1]);
    if (count >= 4) {
        // A negative number is kept bit for bit; the snapshot routine refuses it.
        captureWidth = static_cast<std::uint32_t>(readLeadingInt(args[2]));
        captureHeight = static_cast<std::uint32_t>(readLeadingInt(args[3]));
        printLine("Args: %s - %s - %s - %s", args[0], args[1], args[2], args[3]);
    } else {
        printLine("Args: %s - %s", args[0], args[1]);
    }
    // Refused before the capture library is loaded: an option mistaken for a file name would
    // save a picture under it, and a device that is no number (a name, a /dev/videoN path)
    // would read as device 0 and take another camera's picture.
    if (first == FirstArgument::UnknownOption) {
        printLine("Unknown option %s (to save to a file of that name, put -- before it).", args[0]);
        return kExitSnapshotFailed;
    }
    if (!hasLeadingInt(args[1])) {
        printLine("Device \"%s\" is not a number: devices are numbered from 0, and %s.", args[1],
                  SNAPSHOT_DEVICE_LIST_HINT);
        return kExitSnapshotFailed;
    }
    return captureToFile(args[0], deviceIndex) ? kExitSaved : kExitSnapshotFailed;
}
