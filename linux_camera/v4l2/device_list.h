// Camera discovery: which /dev/videoN nodes are cameras, and in what order.
// A camera is a node whose own capabilities say video capture. They are ordered by where they
// are attached (bus info, as /dev/v4l/by-path names them), so the numbers stay when cameras
// are plugged in or enumerated in another order; nodes without bus info come last, and ties go
// by ascending node number.
#pragma once

#include <string>
#include <vector>

namespace linuxcam {

struct CameraNode {
    std::string path;  // e.g. /dev/video0
    std::string card;  // the driver's name for the device
    std::string busInfo;
};

// Where the camera nodes are: /dev, unless a test has put another folder in its place.
const std::string& deviceFolder();
// Puts `folder` in place of /dev ("" restores it). For tests.
void setDeviceFolder(const std::string& folder);

// True when bus info `a` sorts before `b`: numbers within them compared as numbers, so port 2
// comes before port 10.
bool busOrderBefore(const std::string& a, const std::string& b);

// The N of a "videoN" node name, or -1 for any other name.
long videoNodeNumber(const std::string& name);

// Looks at the nodes as they are now; metadata, output, VBI and other nodes
// are left out, and so are nodes that cannot be opened.
std::vector<CameraNode> listCameras(const std::string& folder = deviceFolder());

// The video nodes of `folder` that cannot be opened, each with the -errno of its open.
struct RefusedNode {
    std::string path;
    int error = 0;
};
std::vector<RefusedNode> refusedNodes(const std::string& folder = deviceFolder());

}  // namespace linuxcam
