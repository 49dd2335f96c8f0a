// The capture library over DirectShow, one CaptureGraph per opened device.
// Device numbers index the cameras that listCameras finds.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "camera_common/frame_scaler.h"
#include "camera_common/library_functions.h"
#include "camera_common/session_table.h"
#include "dshow_camera/directshow.h"

namespace dshowcam {
namespace {

// The open graphs. Never destroyed: a process that exits with a graph open (Ctrl+C during a
// capture) would otherwise stop it from the loader's DLL_PROCESS_DETACH, under the loader lock,
// after Windows has ended the streaming threads, perhaps one inside a conversion holding its
// lock: a hang or a crash on exit. The system reclaims everything at exit; deinitCapture is
// what stops a graph.
camera::SessionTable<CaptureGraph>& graphs() {
    static auto* open = new camera::SessionTable<CaptureGraph>;
    return *open;
}

}  // namespace

int libraryVersion() { return kCaptureInterfaceVersion; }

// COM is the library's own affair: each entry point that uses it joins the MTA for as
// long as it runs (inMultithreadedApartment), so initCOM leaves the host's thread as it is.
void prepareLibrary() { camera::showScalerMessages(logging()); }

int countCameras() {
    std::size_t count = 0;
    inMultithreadedApartment([&] { count = listCameras().size(); });
    return static_cast<int>(std::min<std::size_t>(count, INT_MAX));
}

// The camera's FriendlyName in UTF-8, cut without splitting a character.
void cameraName(unsigned int device, char* name, int length) {
    if (name == nullptr || length <= 0) return;
    name[0] = '\0';
    std::string found;
    inMultithreadedApartment([&] {
        const std::vector<CameraEntry> cameras = listCameras();
        if (device < cameras.size()) found = cameras[device].name;
    });
    const std::string friendly = cutUtf8(found, static_cast<std::size_t>(length) - 1);
    std::memcpy(name, friendly.data(), friendly.size());
    name[friendly.size()] = '\0';
}

int openCamera(unsigned int device, CaptureParams* params) {
    if (!camera::capturable(params)) return 0;
    closeCamera(device);
    // libswscale's messages stay off the program's console, also when initCOM was not called.
    camera::showScalerMessages(logging());
    bool opened = false;
    inMultithreadedApartment([&] {
        const std::vector<CameraEntry> cameras = listCameras();
        if (device >= cameras.size()) {
            tellFailure("camera " + std::to_string(device) + " requested, " +
                        std::to_string(cameras.size()) + " present");
            return;
        }
        auto graph = std::make_unique<CaptureGraph>(
            params->targetBuffer, Size{static_cast<std::uint32_t>(params->width),
                                       static_cast<std::uint32_t>(params->height)});
        if (!graph->start(cameras[device].moniker.get())) {
            tellFailure("camera " + std::to_string(device) + " (" + cameras[device].name + ") " +
                        graph->failure());
            return;
        }
        graphs().put(device, std::move(graph));
        opened = true;
    });
    return opened ? 1 : 0;
}

// The graph's COM objects are released in the MTA, where they were made; where this thread
// cannot join it, the graph's own MTA usage makes it a member (the implicit MTA).
void closeCamera(unsigned int device) {
    if (graphs().find(device) == nullptr) return;
    if (!inMultithreadedApartment([&] { graphs().close(device); })) graphs().close(device);
}

void requestFrame(unsigned int device) {
    if (CaptureGraph* graph = graphs().find(device)) graph->requestFrame();
}

int frameDone(unsigned int device) {
    const CaptureGraph* graph = graphs().find(device);
    return graph != nullptr && graph->frameDone() ? 1 : 0;
}

}  // namespace dshowcam
