// The cameras as the library numbers them, through the back end that ESCAPI_BACKEND picks:
// the V4L2 nodes, or PipeWire's camera nodes in the same order. Shared by the entry points and
// list-cameras, which needs none of the frame conversion.
#pragma once

#include <string>
#include <vector>

#include "v4l2_camera/backend.h"
#include "v4l2_camera/device_list.h"

namespace v4l2cam {

// A camera by its number: its name and where it is reached (a device node, or a PipeWire node).
struct ListedCamera {
    std::string name;
    std::string where;
};
std::vector<ListedCamera> listedCameras();

// How long listing PipeWire's cameras may take in all.
constexpr int kListTimeoutMs = 3000;

// In auto mode, PipeWire stands in for V4L2 when no camera node can be opened but a server can
// be reached (a sandbox with an empty /dev).
bool pipeWireInstead(Backend backend, const std::vector<CameraNode>& cameras);

// "escapi: TEXTDETAIL" on standard error when the library's log is on (ESCAPI_V4L2_LOG).
void logLibrary(const char* text, const std::string& detail);

}  // namespace v4l2cam
