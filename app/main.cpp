// Entry point: the usage report, or one snapshot from the arguments.
#include <cstdint>
#include <iostream>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "capture/capture_library.h"
#include "capture/snapshot.h"
#include "common/capture_settings.h"

namespace {

int printUsageReport() {
    std::cout << "Wrong Input!" << std::endl;
    std::cout << "USAGE:" << std::endl;
    std::cout << "   ****.exe <filename> <device> [width] [height]" << std::endl;
    std::cout << "If you don't know what device you need, then just enter 0" << std::endl;
    const int deviceCount = setupCaptureLibrary();
    std::cout << "DEVICE-COUNT:" << std::endl;
    std::cout << "   " << deviceCount << std::endl;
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
        std::cout << "Args: " << argv[1] << " - " << argv[2] << " - " << argv[3] << " - " << argv[4]
                  << std::endl;
    } else {
        std::cout << "Args: " << argv[1] << " - " << argv[2] << std::endl;
    }
    return captureToFile(argv[1], deviceIndex) ? kExitSaved : kExitSnapshotFailed;
}
