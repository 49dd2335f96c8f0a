// The capture library over V4L2, one session per opened device: a CaptureSession on the
// camera's node, or, for a camera that is busy (or, with no camera node to open, every camera),
// a PipeWireSession through PipeWire. Device numbers index the cameras that listCameras finds, or
// the same cameras in the same order as PipeWire lists them.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "camera_common/frame_scaler.h"
#include "camera_common/library_functions.h"
#include "camera_common/no_throw.h"
#include "camera_common/session_table.h"
#include "linux_camera/backend.h"
#include "linux_camera/camera_listing.h"
#include "linux_camera/failure_reason.h"
#include "linux_camera/frame_converter.h"
#include "linux_camera/pipewire/pipewire_api.h"
#include "linux_camera/pipewire/pipewire_cameras.h"
#include "linux_camera/pipewire/pipewire_session.h"
#include "linux_camera/v4l2/capture_session.h"
#include "linux_camera/v4l2/device_list.h"

namespace linuxcam {
namespace {

// Also behind the exports' barrier; the tests and the fuzzer call these functions directly.
using camera::noThrow;

// The open cameras, whichever back end reaches each.
camera::SessionTable<CameraSession>& sessions() {
    static camera::SessionTable<CameraSession> open;
    return open;
}

camera::Size requestedSize(const CaptureParams& params) {
    return {static_cast<std::uint32_t>(params.width), static_cast<std::uint32_t>(params.height)};
}

// "PipeWire camera NAME (node ID): REASON" for a PipeWire session that did not start.
std::string pipeWireFailureReason(const PipeWireCamera& camera, int error) {
    return "PipeWire camera " + camera.name + " (node " + std::to_string(camera.id) +
           "): " + std::strerror(error < 0 ? -error : EIO);
}

// Says why `path`, which another program streams from, cannot be had; 0 for openCamera.
int refuseBusy(const std::string& path) {
    tellFailure(busyReason(path, holdersOf(path)));
    return 0;
}

// Opens `camera` through PipeWire on `connection`; 1 on success, else 0 and why: the busy line
// of `busyPath` when PipeWire was asked to share that busy node, else PipeWire's own reason.
int openThroughPipeWire(unsigned int device, std::unique_ptr<PipeWireConnection> connection,
                        const PipeWireCamera& camera, const CaptureParams& params,
                        const std::string& busyPath = std::string()) {
    auto session = std::make_unique<PipeWireSession>(std::move(connection), camera,
                                                     params.targetBuffer, requestedSize(params),
                                                     SessionSettings::fromEnvironment());
    const int result = session->start();
    if (result < 0) {
        session.reset();
        if (!busyPath.empty()) return refuseBusy(busyPath);
        tellFailure(pipeWireFailureReason(camera, result));
        return 0;
    }
    sessions().put(device, std::move(session));
    return 1;
}

// Opens the V4L2 node `path` directly: 1 on success; 0 after saying why; -EBUSY, saying
// nothing, when another program streams from it.
int openDirectly(unsigned int device, const std::string& path, const CaptureParams& params) {
    auto session = std::make_unique<CaptureSession>(
        path, params.targetBuffer, requestedSize(params), SessionSettings::fromEnvironment());
    const int result = session->start();
    if (result == 0) {
        sessions().put(device, std::move(session));
        return 1;
    }
    if (result == -EBUSY) return -EBUSY;
    const std::vector<std::uint32_t> offered = session->offeredFormats();
    session.reset();
    tellFailure(
        startFailureReason(path, result, offered,
                           std::none_of(offered.begin(), offered.end(), FrameConverter::supports)));
    return 0;
}

// The busy camera `node` through PipeWire's node for the same device, when there is one.
int shareBusyCamera(unsigned int device, const CameraNode& node, const CaptureParams& params) {
    auto connection = std::make_unique<PipeWireConnection>();
    if (!connection->valid()) {
        logLibrary("busy, and PipeWire cannot be reached: ", connection->error());
        return refuseBusy(node.path);
    }
    const std::vector<PipeWireCamera> nodes =
        listPipeWireCameras(*connection, true, kListTimeoutMs);
    const PipeWireCamera* shared = matchingCamera(nodes, node);
    if (shared == nullptr) {
        logLibrary("busy, and PipeWire has no node for ", node.path);
        return refuseBusy(node.path);
    }
    logLibrary("busy, through PipeWire: ", node.path);
    return openThroughPipeWire(device, std::move(connection), *shared, params, node.path);
}

// Camera `device` of PipeWire's own list, for a machine whose cameras only PipeWire reaches
// or when the PipeWire back end was chosen.
int openFromPipeWireList(unsigned int device, const CaptureParams& params) {
    auto connection = std::make_unique<PipeWireConnection>();
    if (!connection->valid()) {
        logLibrary("PipeWire: ", connection->error());
        tellFailure("PipeWire: " + connection->error());
        return 0;
    }
    bool answered = false;
    const std::vector<PipeWireCamera> nodes =
        listPipeWireCameras(*connection, true, kListTimeoutMs, &answered);
    if (!answered) {
        logLibrary("PipeWire: the server does not answer ",
                   connection->error().empty() ? "in time" : "(" + connection->error() + ")");
        tellFailure("PipeWire: the server does not answer");
        return 0;
    }
    if (device >= nodes.size()) {
        tellFailure(beyondReason(device, nodes.size()) + " through PipeWire");
        return 0;
    }
    return openThroughPipeWire(device, std::move(connection), nodes[device], params);
}

}  // namespace

int libraryVersion() { return kCaptureInterfaceVersion; }

void prepareLibrary() { camera::showScalerMessages(SessionSettings::fromEnvironment().log); }

int countCameras() {
    return noThrow(0, [] {
        const std::size_t count = listedCameras().size();
        if (count == 0) tellNoCamera();
        return static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    });
}

// The camera's card name.
void cameraName(unsigned int device, char* name, int length) {
    if (name == nullptr || length <= 0) return;
    name[0] = '\0';
    noThrow([&] {
        const std::vector<ListedCamera> cameras = listedCameras();
        const std::string card = device < cameras.size() ? cameras[device].name : std::string();
        const std::size_t copied = std::min<std::size_t>(card.size(), std::size_t(length) - 1);
        std::memcpy(name, card.data(), copied);
        name[copied] = '\0';
    });
}

// The camera's node directly first; when another program streams from it, the same camera
// through PipeWire, where PipeWire is reachable. Numbers beyond the nodes, or every number when
// no node can be opened at all, go to PipeWire's own list.
int openCamera(unsigned int device, CaptureParams* params) {
    if (!camera::capturable(params)) {
        tellFailure("camera " + std::to_string(device) + ": no frame buffer or size given");
        return 0;
    }
    closeCamera(device);
    return noThrow(0, [&] {
        const std::optional<Backend> backend = backendFromEnvironment();
        if (!backend) return 0;  // already said, once
        if (*backend == Backend::PipeWire) return openFromPipeWireList(device, *params);
        const std::vector<CameraNode> cameras = listCameras();
        if (device >= cameras.size()) {
            if (pipeWireInstead(*backend, cameras)) return openFromPipeWireList(device, *params);
            tellFailure(beyondReason(device, cameras.size()));
            return 0;
        }
        const CameraNode& node = cameras[device];
        const int opened = openDirectly(device, node.path, *params);
        if (opened != -EBUSY) return opened;
        if (*backend != Backend::Auto || !pipeWireReachable()) return refuseBusy(node.path);
        return shareBusyCamera(device, node, *params);
    });
}

void closeCamera(unsigned int device) {
    noThrow([&] { sessions().close(device); });
}

void requestFrame(unsigned int device) {
    noThrow([&] {
        if (CameraSession* session = sessions().find(device)) session->requestFrame();
    });
}

int frameDone(unsigned int device) {
    return noThrow(0, [&] {
        CameraSession* session = sessions().find(device);
        return session != nullptr && session->frameDone() ? 1 : 0;
    });
}

}  // namespace linuxcam
