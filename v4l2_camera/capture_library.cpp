// The capture library over V4L2, one CaptureSession per opened device.
// Device numbers index the cameras that listCameras finds.
#include "v4l2_camera/capture_library.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "camera_common/frame_scaler.h"
#include "camera_common/no_throw.h"
#include "camera_common/session_table.h"
#include "v4l2_camera/capture_session.h"
#include "v4l2_camera/device_list.h"

namespace v4l2cam {
namespace {

// Also behind the exports' barrier; the tests and the fuzzer call these functions directly.
using camera::noThrow;

camera::SessionTable<CaptureSession>& sessions() {
    // A function-local static, built on first use and shared by every entry point, so each device
    // number maps to at most one session.
    static camera::SessionTable<CaptureSession> open;
    return open;
}

}  // namespace

int libraryVersion() { return kCaptureInterfaceVersion; }

void prepareLibrary() { camera::showScalerMessages(SessionSettings::fromEnvironment().log); }

int countCameras() {
    return noThrow(0, [] {
        // The count is capped at INT_MAX; an exception gives 0.
        const std::size_t count = listCameras().size();
        return static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    });
}

void cameraName(unsigned int device, char* name, int length) {
    if (name == nullptr || length <= 0) return;
    // Cleared first, so an unknown device or an exception leaves an empty name.
    name[0] = '\0';
    noThrow([&] {
        const std::vector<CameraNode> cameras = listCameras();
        const std::string card = device < cameras.size() ? cameras[device].card : std::string();
        // One byte is kept for the terminator: a length of 1 copies nothing.
        const std::size_t copied = std::min<std::size_t>(card.size(), std::size_t(length) - 1);
        std::memcpy(name, card.data(), copied);
        name[copied] = '\0';
    });
}

int openCamera(unsigned int device, CaptureParams* params) {
    if (!camera::capturable(params)) return 0;
    // Any earlier session on this number is closed before the new one is tried, so a failed open
    // leaves the device closed.
    closeCamera(device);
    return noThrow(0, [&] {
        // The devices are listed again on each open, so the number indexes the cameras present
        // now.
        const std::vector<CameraNode> cameras = listCameras();
        if (device >= cameras.size()) return 0;
        auto session = std::make_unique<CaptureSession>(
            cameras[device].path, params->targetBuffer,
            camera::Size{static_cast<std::uint32_t>(params->width),
                         static_cast<std::uint32_t>(params->height)},
            SessionSettings::fromEnvironment());
        // On failure the session is destroyed with the unique_ptr and is never stored.
        if (session->start() < 0) return 0;
        sessions().put(device, std::move(session));
        return 1;
    });
}

void closeCamera(unsigned int device) {
    noThrow([&] { sessions().close(device); });
}

void requestFrame(unsigned int device) {
    noThrow([&] {
        // A device that is not open is ignored.
        if (CaptureSession* session = sessions().find(device)) session->requestFrame();
    });
}

int frameDone(unsigned int device) {
    return noThrow(0, [&] {
        CaptureSession* session = sessions().find(device);
        // 0 for a device that is not open, and also when an exception is thrown.
        return session != nullptr && session->frameDone() ? 1 : 0;
    });
}

}  // namespace v4l2cam
