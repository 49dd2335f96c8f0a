// Listing the cameras through either back end.
#include "v4l2_camera/camera_listing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "v4l2_camera/pipewire_api.h"
#include "v4l2_camera/pipewire_cameras.h"

namespace v4l2cam {

bool pipeWireInstead(Backend backend, const std::vector<CameraNode>& cameras) {
    // Only Auto falls back, and only when V4L2 gave no camera at all; an explicit V4L2 back end
    // never switches to PipeWire.
    return backend == Backend::Auto && cameras.empty() && pipeWireReachable();
}

void logLibrary(const char* text, const std::string& detail) {
    const char* log = std::getenv("ESCAPI_V4L2_LOG");
    // The log is on for any value but unset, empty or "0".
    if (log != nullptr && *log != '\0' && std::strcmp(log, "0") != 0) {
        std::fprintf(stderr, "escapi: %s%s\n", text, detail.c_str());
    }
}

std::vector<ListedCamera> listedCameras() {
    std::vector<ListedCamera> listed;
    const std::optional<Backend> backend = backendFromEnvironment();
    // Without a back end from the environment, no camera is listed.
    if (!backend) return listed;
    // V4L2 and Auto both enumerate the device nodes first.
    if (*backend != Backend::PipeWire) {
        const std::vector<CameraNode> cameras = listCameras();
        if (!pipeWireInstead(*backend, cameras)) {
            for (const CameraNode& camera : cameras) listed.push_back({camera.card, camera.path});
            return listed;
        }
    }
    PipeWireConnection connection;
    if (!connection.valid()) {
        logLibrary("PipeWire: ", connection.error());
        return listed;
    }
    for (const PipeWireCamera& camera : listPipeWireCameras(connection, false, kListTimeoutMs)) {
        // The location reads, for example, "PipeWire node 42", followed by ", " and the device
        // path when the node has one.
        std::string where = "PipeWire node " + std::to_string(camera.id);
        const std::string path = devicePathOf(camera);
        if (!path.empty()) where += ", " + path;
        listed.push_back({camera.name, where});
    }
    return listed;
}

}  // namespace v4l2cam
