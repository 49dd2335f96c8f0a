// Listing the cameras through either back end, with what each offers.
#include "linux_camera/camera_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "linux_camera/pipewire/pipewire_api.h"
#include "linux_camera/pipewire/pipewire_cameras.h"
#include "linux_camera/system_calls.h"
#include "linux_camera/v4l2/v4l2_device.h"

namespace linuxcam {
namespace {

// Opens `node` and chooses its buffer type; false when it cannot be opened or asked.
bool openNode(V4l2Device& device, const std::string& node) {
    if (device.open(node) < 0) return false;
    NodeCapabilities caps;
    if (device.queryCapabilities(&caps) < 0) return false;
    // The buffer type is set here because formatLines and heldByAnotherProgram query the device
    // right after openNode returns, and those queries depend on whether the node is multiplanar.
    device.setMultiplanar(caps.multiplanarOnly());
    return true;
}

// The separator goes only between parts that follow a non-empty text: {"a", "b"} with ", " gives
// "a, b", and an empty vector gives "".
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// A pixel format's code as V4L2's tools write it: "YUYV", and a big-endian variant (the code's
// top bit set) as its code with "-BE", "XR15-BE".
std::string formatCode(std::uint32_t pixelFormat) {
    // The top bit marks a big-endian variant, so it is cleared before the four characters are
    // written and "-BE" is appended afterwards.
    constexpr std::uint32_t kBigEndian = 1U << 31;
    if ((pixelFormat & kBigEndian) == 0) return fourccText(pixelFormat);
    return fourccText(pixelFormat & ~kBigEndian) + "-BE";
}

// Frames per second of a frame interval: "30", "7.5", "29.97"; empty when unknown.
std::string framesPerSecond(const v4l2_fract& interval) {
    // A zero in either field means the driver gave no usable interval, and returning early also
    // keeps the divisions below from dividing by zero.
    if (interval.numerator == 0 || interval.denominator == 0) return "";
    // The interval is seconds per frame, so the rate is denominator over numerator: 1/30 gives
    // "30" exactly.
    if (interval.denominator % interval.numerator == 0) {
        return std::to_string(interval.denominator / interval.numerator);
    }
    // For a rate that is not whole, two decimals are printed and then trailing zeros and a bare
    // dot are stripped: 2/15 gives "7.50" and then "7.5", and 1001/30000 gives "29.97". The "%.2f"
    // output always has digits before its dot, so the stripping never empties the string.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  static_cast<double>(interval.denominator) / interval.numerator);
    std::string fps = text;
    while (fps.back() == '0') fps.pop_back();
    if (fps.back() == '.') fps.pop_back();
    return fps;
}

// " at 30, 15 fps", " at 5 to 30 fps", or empty when the driver lists no intervals.
std::string ratesText(const std::vector<v4l2_frmivalenum>& entries) {
    if (entries.empty()) return "";
    // For stepwise or continuous intervals only the first entry is read, with min and max used as
    // the ends of the range: min 1/30 and max 1/5 give " at 5 to 30 fps".
    if (entries.front().type != V4L2_FRMIVAL_TYPE_DISCRETE) {
        // The longest interval is the slowest rate.
        const std::string slowest = framesPerSecond(entries.front().stepwise.max);
        const std::string fastest = framesPerSecond(entries.front().stepwise.min);
        // If either end is unknown, no rate is shown at all. Equal ends collapse to a single
        // number.
        if (slowest.empty() || fastest.empty()) return "";
        return " at " + (slowest == fastest ? fastest : slowest + " to " + fastest) + " fps";
    }
    std::vector<std::string> rates;
    // Discrete rates keep the driver's order, and entries with an unusable interval are dropped.
    for (const v4l2_frmivalenum& entry : entries) {
        const std::string fps = framesPerSecond(entry.discrete);
        if (!fps.empty()) rates.push_back(fps);
    }
    return rates.empty() ? "" : " at " + joined(rates, ", ") + " fps";
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The sizes of one format with their rates.
std::string sizesText(V4l2Device& device, std::uint32_t pixelFormat) {
    const std::vector<v4l2_frmsizeenum> entries = device.frameSizeEntries(pixelFormat);
    if (entries.empty()) return "sizes not listed by the driver";
    // A stepwise or continuous size range is read from the first entry only. Its rates are asked
    // at the largest size: "160x120 to 1920x1080 in steps of 8x8 at 5 to 30 fps".
    if (entries.front().type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        const v4l2_frmsize_stepwise& range = entries.front().stepwise;
        std::string text = sizeText(range.min_width, range.min_height) + " to " +
                           sizeText(range.max_width, range.max_height);
        if (entries.front().type == V4L2_FRMSIZE_TYPE_STEPWISE &&
            (range.step_width > 1 || range.step_height > 1)) {
            text += " in steps of " + sizeText(range.step_width, range.step_height);
        }
        return text + ratesText(device.frameIntervalEntries(pixelFormat,
                                                            {range.max_width, range.max_height}));
    }
    // Runs of sizes with the same rates are shown together, in the driver's order.
    std::vector<std::string> groups;
    // sizes holds the current run of sizes, and rates holds the rates text that the whole run
    // shares.
    std::string sizes, rates;
    for (const v4l2_frmsizeenum& entry : entries) {
        const std::string size = sizeText(entry.discrete.width, entry.discrete.height);
        const std::string these = ratesText(device.frameIntervalEntries(
            pixelFormat, {entry.discrete.width, entry.discrete.height}));
        // Runs are compared by their formatted rate text. For example, 640x480 and 320x240 both at
        // 30 and 15 fps, followed by 1280x720 at 10 fps, give "640x480, 320x240 at 30, 15 fps;
        // 1280x720 at 10 fps".
        if (!sizes.empty() && these == rates) {
            sizes += ", " + size;
            continue;
        }
        if (!sizes.empty()) groups.push_back(sizes + rates);
        sizes = size;
        rates = these;
    }
    // This flushes the last run. The entries are non-empty at this point, so sizes holds at least
    // one size.
    groups.push_back(sizes + rates);
    return joined(groups, "; ");
}

// The nodes' paths, "/dev/video0", "/dev/video0 and /dev/video1", "/dev/video0, ... and ...".
std::string pathList(const std::vector<std::string>& paths) {
    // whyNoV4l2Cameras gives every fault at least one path. Three paths come out as "a, b and c".
    if (paths.size() == 1) return paths.front();
    const std::vector<std::string> head(paths.begin(), paths.end() - 1);
    return joined(head, ", ") + " and " + paths.back();
}

}  // namespace

bool pipeWireInstead(Backend backend, const std::vector<CameraNode>& cameras) {
    // Because the conditions short-circuit, the PipeWire server is only probed in auto mode when
    // no V4L2 camera was found.
    return backend == Backend::Auto && cameras.empty() && pipeWireReachable();
}

void logLibrary(const char* text, const std::string& detail) {
    const char* log = std::getenv("ESCAPI_V4L2_LOG");
    // Logging is on when the variable is set to anything other than empty or "0".
    if (log != nullptr && *log != '\0' && std::strcmp(log, "0") != 0) {
        std::fprintf(stderr, "escapi: %s%s\n", text, detail.c_str());
    }
}

std::string whyNoV4l2Cameras(const std::string& folder) {
    std::vector<std::pair<long, std::string>> nodes;
    for (const std::string& name : systemCalls().listDirectory(folder)) {
        // Names that videoNodeNumber rejects (negative result) are not video nodes and are
        // ignored.
        const long number = videoNodeNumber(name);
        if (number >= 0) nodes.emplace_back(number, folder + "/" + name);
    }
    if (nodes.empty()) {
        return "no video device nodes in " + folder +
               " (no camera plugged in, or no driver for it)";
    }
    // Sorting by node number puts /dev/video2 before /dev/video10, which a sort on the text would
    // reverse.
    std::sort(nodes.begin(), nodes.end());
    // What is wrong with a node, said of one node and of several.
    struct Fault {
        std::string one, many;
        std::vector<std::string> paths;
    };
    std::vector<Fault> faults;  // in the order they first appear
    for (const auto& node : nodes) {
        V4l2Device device;
        const int opened = device.open(node.second);
        NodeCapabilities caps;
        // When opening failed, asked carries that same error and the node is not queried.
        const int asked = opened < 0 ? opened : device.queryCapabilities(&caps);
        Fault fault;
        if (opened < 0) {
            fault.one = "cannot be opened (" + std::string(std::strerror(-opened));
            if (opened == -EACCES || opened == -EPERM) {
                fault.one += ": the user needs to be in the video group";
            }
            fault.one += ")";
            // "cannot be opened" reads correctly after one path or several, so the plural form is
            // the same text.
            fault.many = fault.one;
        } else if (asked < 0) {
            fault.one =
                "does not answer VIDIOC_QUERYCAP (" + std::string(std::strerror(-asked)) + ")";
            // "does not answer X" becomes "do not answer X" by replacing the leading words.
            fault.many = "do not" + fault.one.substr(std::strlen("does not"));
        } else if (!caps.videoCapture()) {
            fault.one = "is no video capture node (metadata, output, radio, ...)";
            fault.many = "are no video capture nodes (metadata, output, radio, ...)";
        } else {
            // A capture node that appeared since listing is not a fault, so it adds no clause.
            continue;  // a camera after all: it came while we looked
        }
        // Nodes are grouped by the exact one-node text, so different errno values give separate
        // clauses.
        const auto found = std::find_if(faults.begin(), faults.end(),
                                        [&](const Fault& f) { return f.one == fault.one; });
        if (found == faults.end()) {
            fault.paths.push_back(node.second);
            faults.push_back(fault);
        } else {
            found->paths.push_back(node.second);
        }
    }
    if (faults.empty()) return "the video nodes changed while they were looked at";
    std::vector<std::string> clauses;
    for (const Fault& fault : faults) {
        // This produces, for example, "/dev/video1 and /dev/video3 are no video capture nodes
        // (...); /dev/video5 cannot be opened (...)".
        clauses.push_back(pathList(fault.paths) + " " +
                          (fault.paths.size() == 1 ? fault.one : fault.many));
    }
    return joined(clauses, "; ");
}

std::vector<ListedCamera> listedCameras(std::string* whyNone) {
    std::vector<ListedCamera> listed;
    const std::optional<Backend> backend = backendFromEnvironment();
    // An unrecognised back-end setting lists nothing and gives that as the reason.
    if (!backend) {
        if (whyNone != nullptr) *whyNone = "ESCAPI_BACKEND is not auto, v4l2 or pipewire";
        return listed;
    }
    std::string directly;  // why no node was a camera, before PipeWire was asked
    std::optional<std::vector<CameraNode>> v4l2Cameras;
    if (*backend != Backend::PipeWire) {
        v4l2Cameras = listCameras();
        if (!pipeWireInstead(*backend, *v4l2Cameras)) {
            for (const CameraNode& camera : *v4l2Cameras) {
                // A node camera uses its path both as where it is reached and as its node.
                listed.push_back({camera.card, camera.path, camera.path, false});
            }
            if (listed.empty() && whyNone != nullptr) {
                *whyNone = whyNoV4l2Cameras();
                // In auto mode, an empty list reaching this point means pipeWireInstead was false
                // only because no server was reachable.
                if (*backend == Backend::Auto) *whyNone += "; no PipeWire server in reach either";
            }
            return listed;
        }
        // The V4L2 reason is kept so that it can lead any PipeWire reason that follows.
        if (whyNone != nullptr) directly = whyNoV4l2Cameras() + "; ";
    }
    PipeWireConnection connection;
    if (!connection.valid()) {
        logLibrary("PipeWire: ", connection.error());
        if (whyNone != nullptr) {
            *whyNone = directly + "no PipeWire connection (" + connection.error() + ")";
        }
        return listed;
    }
    bool answered = false;
    const std::vector<PipeWireCamera> nodes =
        listPipeWireCameras(connection, false, kListTimeoutMs, &answered);
    if (!answered) {
        // A server of this user's that does not answer (hung, or stopped) holds its cameras
        // as a busy device does: they are counted, this machine's camera nodes or at least
        // one, so that opening one gives the busy answer instead of "no camera".
        logLibrary("PipeWire: the server does not answer ",
                   connection.error().empty() ? "in time" : "(" + connection.error() + ")");
        // With the PipeWire back end, the nodes were never listed above, so they are listed here.
        if (!v4l2Cameras) v4l2Cameras = listCameras();
        for (const CameraNode& camera : *v4l2Cameras) {
            listed.push_back(
                {camera.card, camera.path + ", PipeWire not answering", camera.path, true});
        }
        // The placeholder has no node, so cameraListText shows that it has no device node to ask
        // for formats.
        if (listed.empty())
            listed.push_back({"PipeWire camera", "PipeWire not answering", "", true});
        return listed;
    }
    for (const PipeWireCamera& camera : nodes) {
        // The location reads like "PipeWire node 42, /dev/video0", and the path part is left out
        // when devicePathOf finds none.
        std::string where = "PipeWire node " + std::to_string(camera.id);
        const std::string path = devicePathOf(camera);
        if (!path.empty()) where += ", " + path;
        listed.push_back({camera.name, where, path, true});
    }
    if (listed.empty() && whyNone != nullptr) *whyNone = directly + "PipeWire shows no camera";
    return listed;
}

bool heldByAnotherProgram(const std::string& node) {
    V4l2Device device;
    // A node that cannot be opened counts as not held. Only EBUSY from the buffer probe means
    // another program holds it.
    return openNode(device, node) && device.probeBufferOwner() == -EBUSY;
}

std::vector<std::string> formatLines(const std::string& node) {
    std::vector<std::string> lines;
    V4l2Device device;
    if (!openNode(device, node)) return lines;
    for (const v4l2_fmtdesc& format : device.formatDescriptions()) {
        const auto* text = reinterpret_cast<const char*>(format.description);
        // The description is a fixed-size array that may not end in a nul, so its length is
        // bounded by the array's size.
        const std::string description(text, strnlen(text, sizeof format.description));
        const std::string code = formatCode(format.pixelformat);
        std::string line = code;
        std::vector<std::string> notes;
        // The description is left out when it is empty or only repeats the code. A typical result
        // is "MJPG (Motion-JPEG, compressed): ...".
        if (!description.empty() && description != code) notes.push_back(description);
        if ((format.flags & V4L2_FMT_FLAG_COMPRESSED) != 0) notes.push_back("compressed");
        if (!notes.empty()) line += " (" + joined(notes, ", ") + ")";
        lines.push_back(line + ": " + sizesText(device, format.pixelformat));
    }
    if (lines.empty()) lines.push_back("no pixel formats listed by the driver");
    return lines;
}

std::string cameraListText(bool withFormats) {
    std::string whyNone;
    const std::vector<ListedCamera> cameras = listedCameras(&whyNone);
    if (cameras.empty()) return "no cameras: " + whyNone + "\n";
    std::string text;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const ListedCamera& camera = cameras[i];
        // Lines are numbered by their index in listedCameras, which is the device number that the
        // entry points take.
        text += std::to_string(i) + ": " + camera.name + " (" + camera.where + ")";
        // Through PipeWire a camera is shared, not held.
        if (!camera.throughPipeWire && heldByAnotherProgram(camera.node)) {
            text += " in use by another program";
        }
        text += "\n";
        if (!withFormats) continue;
        const std::vector<std::string> lines =
            camera.node.empty() ? std::vector<std::string>{} : formatLines(camera.node);
        if (lines.empty()) {
            text += camera.node.empty()
                        ? "    formats not known: no device node to ask\n"
                        : "    formats not known: " + camera.node + " cannot be opened\n";
        }
        for (const std::string& line : lines) text += "    " + line + "\n";
    }
    return text;
}

}  // namespace linuxcam
