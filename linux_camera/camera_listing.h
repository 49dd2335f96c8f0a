// The cameras as the library numbers them, through the back end that ESCAPI_BACKEND picks:
// the V4L2 nodes, or PipeWire's camera nodes in the same order. Shared by the entry points and
// list-cameras, which needs none of the frame conversion.
#pragma once

#include <string>
#include <vector>

#include "linux_camera/backend.h"
#include "linux_camera/v4l2/device_list.h"

namespace linuxcam {

// A camera by its number: its name and where it is reached (a device node, or a PipeWire node).
struct ListedCamera {
    std::string name;
    std::string where;
    std::string node;              // its V4L2 device node; empty when none is known
    bool throughPipeWire = false;  // listed by PipeWire, not by the nodes themselves
};
// When no camera is found and `whyNone` is given, it gets the reason (no video nodes, nodes
// the user may not open, no PipeWire server, ...), as a clause of one line.
std::vector<ListedCamera> listedCameras(std::string* whyNone = nullptr);

// Why the V4L2 back end sees no camera in `folder`: no video nodes, or what each of them is
// (one that cannot be opened, and why; one that is no video capture node).
std::string whyNoV4l2Cameras(const std::string& folder = deviceFolder());

// True when another program holds the buffers of the V4L2 node (it streams from it), so that
// opening it directly fails with EBUSY.
bool heldByAnotherProgram(const std::string& node);

// The node's pixel formats, one line each, compact: the code, the driver's description, then
// the sizes with their frame rates, sizes of the same rates together:
//   "YUYV (YUYV 4:2:2): 640x480, 320x240 at 30, 15 fps; 1280x720 at 10 fps"
// A range of sizes is shown as a range with the rates at its largest size. Empty when the node
// cannot be opened; one line that says so when it lists no format.
std::vector<std::string> formatLines(const std::string& node);

// What list-cameras prints: "NUMBER: NAME (WHERE)" a camera, " in use by another program"
// after a node that another program holds, its format lines (indented) when `withFormats`;
// or "no cameras: REASON".
std::string cameraListText(bool withFormats);

// How long listing PipeWire's cameras may take in all.
constexpr int kListTimeoutMs = 3000;

// In auto mode, PipeWire stands in for V4L2 when no camera node can be opened but a server can
// be reached (a sandbox with an empty /dev).
bool pipeWireInstead(Backend backend, const std::vector<CameraNode>& cameras);

// "escapi: TEXTDETAIL" on standard error when the library's log is on (ESCAPI_V4L2_LOG).
void logLibrary(const char* text, const std::string& detail);

}  // namespace linuxcam
