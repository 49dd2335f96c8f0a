// Camera discovery: which /dev/videoN nodes are cameras, and in what order.
// A camera is a node whose own capabilities say video capture; ascending node number.
#pragma once

#include <string>
#include <vector>

namespace v4l2cam {

struct CameraNode {
    std::string path;  // e.g. /dev/video0
    std::string card;  // the driver's name for the device
};

// Looks at the nodes as they are now; metadata, output, VBI and other nodes
// are left out, and so are nodes that cannot be opened.
std::vector<CameraNode> listCameras(const std::string& folder = "/dev");

}  // namespace v4l2cam
