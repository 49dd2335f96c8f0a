// The wording of the library's failures, and finding who holds a busy camera.
#include "linux_camera/failure_reason.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "linux_camera/backend.h"
#include "linux_camera/camera_listing.h"
#include "linux_camera/v4l2/device_list.h"
#include "linux_camera/v4l2/v4l2_device.h"

namespace linuxcam {
namespace {

// Lets the unique_ptr close the directory on every return path of numberedEntries, including the
// early one when nothing is open.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The names in `path` that are whole positive numbers (process ids, descriptor numbers).
std::vector<long> numberedEntries(const std::string& path) {
    std::vector<long> numbers;
    UniqueDir dir(opendir(path.c_str()));
    // A folder that cannot be opened (no permission, or a process that exited after being listed)
    // gives an empty list rather than an error.
    if (!dir) return numbers;
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        // At most 9 digits, so the largest accepted name, 999999999, fits even a 32-bit long and
        // strtol cannot overflow; "." and ".." fail the digit test.
        if (*name == '\0' || std::strlen(name) > 9 ||
            !std::all_of(name, name + std::strlen(name),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        numbers.push_back(std::strtol(name, nullptr, 10));
    }
    // Sorted, so the holders come out in ascending pid order whatever order readdir gives.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string processName(const std::string& proc, long pid) {
    std::ifstream comm(proc + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // An unreadable or empty comm file gives "?" so the message still has a name in its
    // parentheses.
    return name.empty() ? std::string("?") : name;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    // Device and inode together identify a node, whichever path or mount reaches it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "H264" or "H264, HEVC": each offered format once, in the camera's order.
std::string formatList(const std::vector<std::uint32_t>& offered) {
    std::vector<std::uint32_t> seen;
    std::string text;
    for (std::uint32_t format : offered) {
        // A linear search keeps the first occurrence, e.g. {H264, HEVC, H264} gives "H264, HEVC".
        if (std::find(seen.begin(), seen.end(), format) != seen.end()) continue;
        seen.push_back(format);
        if (!text.empty()) text += ", ";
        text += fourccText(format);
    }
    return text;
}

// Errors arrive negated (-errno), so a plain EACCES would not match.
bool isPermissionError(int error) { return error == -EACCES || error == -EPERM; }

}  // namespace

std::vector<Holder> holdersOf(const std::string& path, const std::string& proc) {
    std::vector<Holder> holders;
    struct stat node {};
    // When stat fails, only descriptors whose link text equals `path` exactly can match.
    const bool known = stat(path.c_str(), &node) == 0;
    // For "/dev/video0" this is "video0"; with no '/', npos + 1 wraps to 0 and the whole path is
    // kept.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const long self = static_cast<long>(getpid());
    for (long pid : numberedEntries(proc)) {
        if (pid == self) continue;
        const std::string fds = proc + "/" + std::to_string(pid) + "/fd";
        for (long fd : numberedEntries(fds)) {
            const std::string link = fds + "/" + std::to_string(fd);
            char text[4096];
            const ssize_t length = readlink(link.c_str(), text, sizeof text);
            // readlink writes no terminator and truncates silently, so a result that fills the
            // buffer is skipped as possibly cut short.
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) continue;
            const std::string target(text, static_cast<std::size_t>(length));
            // The same path, or another name of the same node (a link to it, another mount of
            // /dev): only links of the same last name are looked at, so that no other open
            // file (one on a stalled network file system, say) is ever touched.
            bool holds = target == path;
            // The name must follow a '/', so "/mnt/dev/video0" is checked against "video0" but
            // "/dev/xvideo0" is not.
            if (!holds && known && target.size() > name.size() &&
                target.compare(target.size() - name.size(), name.size(), name) == 0 &&
                target[target.size() - name.size() - 1] == '/') {
                struct stat opened {};
                // stat on the /proc fd link follows it to the opened node, whose identity is
                // compared with the one found for `path`.
                holds = stat(link.c_str(), &opened) == 0 && sameFile(opened, node);
            }
            if (holds) {
                holders.push_back({pid, processName(proc, pid)});
                // One entry per process, even when it holds several descriptors on the node.
                break;
            }
        }
    }
    return holders;
}

std::string permissionReason(const std::string& path) {
    return path + ": " + std::strerror(EACCES) + " (is the user in the \"video\" group?)";
}

std::string busyReason(const std::string& path, const std::vector<Holder>& holders) {
    // Empty when the holder's fd folder is unreadable (e.g. another user's process), so no pid can
    // be named.
    if (holders.empty()) return path + " is in use (busy)";
    std::string text = path + " is in use by ";
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0) text += ", ";
        text += "process " + std::to_string(holders[i].pid) + " (" + holders[i].name + ")";
    }
    return text;
}

std::string beyondReason(unsigned int device, std::size_t present) {
    return "camera " + std::to_string(device) + " requested, " + std::to_string(present) +
           " present";
}

std::string noConvertibleFormatReason(const std::string& path,
                                      const std::vector<std::uint32_t>& offered) {
    return path + ": offers no pixel format that can be converted (" + formatList(offered) +
           " only)";
}

std::string startFailureReason(const std::string& path, int error,
                               const std::vector<std::uint32_t>& offered, bool noneConvertible) {
    // Checked in this order: permission, then busy (which scans /proc), then formats, then the
    // system text.
    if (isPermissionError(error)) return permissionReason(path);
    if (error == -EBUSY) return busyReason(path, holdersOf(path));
    if (!offered.empty() && noneConvertible) {
        return noConvertibleFormatReason(path, offered);
    }
    // A non-negative error has no errno to show, so it reads as EIO; e.g. -ENODEV gives "PATH: No
    // such device".
    return path + ": " + std::strerror(error < 0 ? -error : EIO);
}

std::string noCameraReason(const std::string& folder, bool pipeWireAsked) {
    const std::vector<RefusedNode> refused = refusedNodes(folder);
    // Every refused node is checked for permission before any is checked for busy, so a permission
    // problem on a later node outranks an earlier busy one.
    for (const RefusedNode& node : refused) {
        if (isPermissionError(node.error)) return permissionReason(node.path);
    }
    // A driver that lets one program at a time open its node.
    for (const RefusedNode& node : refused) {
        if (node.error == -EBUSY) return busyReason(node.path, holdersOf(node.path));
    }
    return "no camera found in " + folder + (pipeWireAsked ? " nor through PipeWire" : "");
}

void tellNoCamera() {
    const std::optional<Backend> backend = backendFromEnvironment();
    if (!backend) return;  // backendFromEnvironment has said why
    if (*backend == Backend::PipeWire) {
        tellFailure("no camera found through PipeWire");
        return;
    }
    const std::vector<CameraNode> cameras = listCameras();
    // The second argument decides whether " nor through PipeWire" is appended to the reason.
    tellFailure(noCameraReason(deviceFolder(), pipeWireInstead(*backend, cameras)));
}

void tellFailure(const std::string& reason) {
    // The whole line is built first so a single fwrite emits it, and fflush pushes it out at once.
    const std::string line = std::string(program_invocation_short_name) + ": " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace linuxcam
