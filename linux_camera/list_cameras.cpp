// list-cameras: prints the cameras by the device numbers snapshot takes.
// One line each, "NUMBER: NAME (WHERE)", as the capture library sees them: WHERE is the
// device node, or the PipeWire node when the library reaches the cameras through PipeWire; a
// node that another program holds is marked. With -f, each camera's formats, sizes and frame
// rates follow it. With no camera, one line says why.
#include <cstdio>
#include <cstring>
#include <string>

#include "linux_camera/camera_listing.h"

namespace {

void printUsage(std::FILE* to, const char* program) {
    std::fprintf(to, "usage: %s [-f|--formats]\n", program);
}

}  // namespace

int main(int argc, char** argv) {
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* program = slash != nullptr ? slash + 1 : (argc > 0 ? argv[0] : "list-cameras");
    bool withFormats = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-f") == 0 || std::strcmp(argv[i], "--formats") == 0) {
            withFormats = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            printUsage(stdout, program);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown argument %s\n", program, argv[i]);
            printUsage(stderr, program);
            return 2;
        }
    }
    const std::string text = linuxcam::cameraListText(withFormats);
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
