// Camera discovery over the system-call seam.
#include "v4l2_camera/device_list.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "v4l2_camera/v4l2_device.h"

namespace v4l2cam {
namespace {

// The N of "videoN", or -1 for any other name.
long videoNodeNumber(const std::string& name) {
    static const std::string prefix = "video";
    // A bare "video" is rejected, because the name must be longer than the prefix.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string digits = name.substr(prefix.size());
    // At most six digits, all decimal, so strtol always fits; "video12" gives 12, while "video0a"
    // gives -1.
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

std::vector<CameraNode> listCameras(const std::string& folder) {
    std::vector<std::pair<long, std::string>> nodes;
    for (const std::string& name : systemCalls().listDirectory(folder)) {
        const long number = videoNodeNumber(name);
        if (number >= 0) nodes.emplace_back(number, name);
    }
    // Numeric order puts video2 before video10, which a string sort would not.
    std::sort(nodes.begin(), nodes.end());

    std::vector<CameraNode> cameras;
    for (const auto& node : nodes) {
        const std::string path = folder + "/" + node.second;
        V4l2Device device;
        // Nodes that cannot be opened are skipped, so the camera numbers count only the remaining
        // ones.
        if (device.open(path) < 0) continue;
        NodeCapabilities caps;
        // Only nodes that report video capture count as cameras.
        if (device.queryCapabilities(&caps) < 0 || !caps.videoCapture()) continue;
        cameras.push_back({path, caps.card});
    }
    return cameras;
}

}  // namespace v4l2cam
