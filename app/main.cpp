// Entry point: the usage report, or one snapshot from the arguments.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "capture/capture_library.h"
#include "capture/snapshot.h"
#include "common/capture_settings.h"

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
    if (argc < 3) return printUsageReport();

    const std::int32_t deviceIndex = readLeadingInt(argv[2]);
    if (argc >= 5) {
        // A negative number is kept bit for bit; the snapshot routine refuses it.
        captureWidth = static_cast<std::uint32_t>(readLeadingInt(argv[3]));
        captureHeight = static_cast<std::uint32_t>(readLeadingInt(argv[4]));
        printLine("Args: %s - %s - %s - %s", argv[1], argv[2], argv[3], argv[4]);
    } else {
        printLine("Args: %s - %s", argv[1], argv[2]);
    }
    return captureToFile(argv[1], deviceIndex) ? kExitSaved : kExitSnapshotFailed;
}
