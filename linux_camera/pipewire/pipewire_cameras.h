// The cameras a PipeWire server offers: its video source nodes, numbered as the V4L2 library
// numbers cameras (by bus info, the same key: PipeWire's V4L2 nodes carry the driver's bus
// info), so a number names the same camera through either. Nodes without bus info (a virtual
// camera, a libcamera one) come after those.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linux_camera/v4l2/device_list.h"

namespace linuxcam {

class PipeWireConnection;

struct PipeWireCamera {
    std::uint32_t id = 0;    // the node's global id
    std::string serial;      // object.serial: what a stream names as its target
    std::string name;        // node.description, else node.nick or node.name
    std::string busInfo;     // api.v4l2.cap.bus_info; empty for other cameras
    std::string objectPath;  // object.path, e.g. v4l2:/dev/video0
    // The node's EnumFormat params, each pod copied whole.
    std::vector<std::vector<std::uint8_t>> offers;
};

// The device node of a V4L2-backed node ("/dev/video0" of "v4l2:/dev/video0"), else empty.
std::string devicePathOf(const PipeWireCamera& camera);

// Puts `cameras` into the library's numbering: by bus info as the V4L2 library orders it, ties
// and the cameras without bus info (last) by device node number, then by id.
void orderCameras(std::vector<PipeWireCamera>* cameras);

// The node that is V4L2 camera `node`: the same bus info and, among several, the same device
// node; nullptr when none is.
const PipeWireCamera* matchingCamera(const std::vector<PipeWireCamera>& cameras,
                                     const CameraNode& node);

// The server's video source nodes, ordered; with their EnumFormat params when `withOffers`.
// Empty when the server does not answer within `timeoutMs` in all, or fails; `answered` (when
// given) says whether it answered.
std::vector<PipeWireCamera> listPipeWireCameras(PipeWireConnection& connection, bool withOffers,
                                                int timeoutMs, bool* answered = nullptr);

}  // namespace linuxcam
