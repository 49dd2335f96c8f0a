// list-cameras: prints the cameras by the device numbers snapshot takes.
// One line each, "NUMBER: NAME (WHERE)", as the capture library sees them: WHERE is the
// device node, or the PipeWire node when the library reaches the cameras through PipeWire.
#include <cstdio>

#include "v4l2_camera/camera_listing.h"

int main() {
    const std::vector<v4l2cam::ListedCamera> cameras = v4l2cam::listedCameras();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        std::printf("%zu: %s (%s)\n", i, cameras[i].name.c_str(), cameras[i].where.c_str());
    }
    if (cameras.empty()) std::printf("no cameras\n");
    return 0;
}
