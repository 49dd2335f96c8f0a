// list-cameras: prints the cameras by the device numbers snapshot takes.
// One line each, "NUMBER: NAME (NODE)", as the V4L2 capture library sees them.
#include <cstdio>

#include "v4l2_camera/device_list.h"

int main() {
    const std::vector<v4l2cam::CameraNode> cameras = v4l2cam::listCameras();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        std::printf("%zu: %s (%s)\n", i, cameras[i].card.c_str(), cameras[i].path.c_str());
    }
    if (cameras.empty()) std::printf("no cameras\n");
    return 0;
}
