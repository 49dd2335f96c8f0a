// Camera discovery over the system-call seam.
#include "linux_camera/v4l2/device_list.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "linux_camera/v4l2/v4l2_device.h"

namespace linuxcam {
// Returns the number after a "video" prefix, or -1 when nothing follows it, when any character
// after it is not a digit, or when more than six digits follow, which keeps strtol far from
// overflow; "video12" gives 12, "video1a" gives -1.
long videoNodeNumber(const std::string& name) {
    static const std::string prefix = "video";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::strtol(digits.c_str(), nullptr, 10);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A function-local static holding the folder that deviceFolder reads and setDeviceFolder replaces;
// it starts as "/dev".
std::string& folderInUse() {
    static std::string folder = "/dev";
    return folder;
}

// The videoN nodes of `folder` as full paths, in node number order.
std::vector<std::string> videoNodes(const std::string& folder) {
    // Pairs sort by number first, so "video10" follows "video2"; "video01" and "video1" share 1
    // and fall back to name order.
    std::vector<std::pair<long, std::string>> nodes;
    for (const std::string& name : systemCalls().listDirectory(folder)) {
        const long number = videoNodeNumber(name);
        if (number >= 0) nodes.emplace_back(number, name);
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    for (const auto& node : nodes) paths.push_back(folder + "/" + node.second);
    return paths;
}

}  // namespace

const std::string& deviceFolder() { return folderInUse(); }

void setDeviceFolder(const std::string& folder) {
    // An empty folder means the default, so the folder in use is never empty.
    folderInUse() = folder.empty() ? std::string("/dev") : folder;
}

// Orders text naturally: digit runs compare as numbers, so "usb-2" sorts before "usb-10" because
// run "2" is shorter than "10".
bool busOrderBefore(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t startA = i, startB = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            // Compare the runs as numbers: leading zeros aside, the longer is larger.
            std::string_view runA(a.data() + startA, i - startA),
                runB(b.data() + startB, j - startB);
            while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
            while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
            if (runA.size() != runB.size()) return runA.size() < runB.size();
            if (runA != runB) return runA < runB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // One string has run out, or both have; the one with fewer characters left comes first, so
    // "usb" precedes "usb-1" and equal strings give false.
    return a.size() - i < b.size() - j;
}

std::vector<CameraNode> listCameras(const std::string& folder) {
    std::vector<CameraNode> cameras;
    for (const std::string& path : videoNodes(folder)) {
        V4l2Device device;
        // Nodes that fail to open or cannot capture video are skipped here; refusedNodes reports
        // the failed opens.
        if (device.open(path) < 0) continue;
        NodeCapabilities caps;
        if (device.queryCapabilities(&caps) < 0 || !caps.videoCapture()) continue;
        cameras.push_back({path, caps.card, caps.busInfo});
    }
    // Already in node order, which a stable sort keeps among equal bus info.
    std::stable_sort(cameras.begin(), cameras.end(), [](const CameraNode& a, const CameraNode& b) {
        // An empty bus info sorts after any non-empty one; two empties compare equal, keeping node
        // order.
        if (a.busInfo.empty() || b.busInfo.empty()) return !a.busInfo.empty() && b.busInfo.empty();
        return busOrderBefore(a.busInfo, b.busInfo);
    });
    return cameras;
}

std::vector<RefusedNode> refusedNodes(const std::string& folder) {
    std::vector<RefusedNode> refused;
    for (const std::string& path : videoNodes(folder)) {
        V4l2Device device;
        const int result = device.open(path);
        if (result < 0) refused.push_back({path, result});
    }
    return refused;
}

}  // namespace linuxcam
