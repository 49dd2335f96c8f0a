// Why the library failed, as one line on standard error: "PROGRAM: REASON", with the program's
// name as it was invoked, in the form the usual command-line tools give. It is written always
// (not only with ESCAPI_V4L2_LOG), once for each failed entry point, and never on success; the
// program's own lines on standard output are left as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linuxcam {

// A process that holds a file open.
struct Holder {
    long pid = 0;
    std::string name;  // its /proc/PID/comm
};

// The other processes with a descriptor open on `path` (as fuser finds them): every
// `proc`/PID/fd entry that leads to the same file. Only the processes whose descriptors this
// user may read are seen; this process itself is left out.
std::vector<Holder> holdersOf(const std::string& path, const std::string& proc = "/proc");

// The reasons, without the program's name.
// "PATH: Permission denied (is the user in the "video" group?)"
std::string permissionReason(const std::string& path);
// "PATH is in use by process 1234 (obs)", or "PATH is in use (busy)" when no holder is seen.
std::string busyReason(const std::string& path, const std::vector<Holder>& holders);
// "camera 5 requested, 1 present"
std::string beyondReason(unsigned int device, std::size_t present);
// "PATH: offers no pixel format that can be converted (H264 only)"
std::string noConvertibleFormatReason(const std::string& path,
                                      const std::vector<std::uint32_t>& offered);
// Why a camera node could not be opened and started, from the -errno that the session gave
// and the pixel formats the camera offered (`noneConvertible` when none of them can be
// converted): permission, busy (with its holders), nothing convertible, or the system's text.
std::string startFailureReason(const std::string& path, int error,
                               const std::vector<std::uint32_t>& offered, bool noneConvertible);
// Why no V4L2 camera is seen in `folder`: the permission reason when a video node there may
// not be opened by this user, the busy reason when one is held open by a program alone, else "no
// camera found in FOLDER" (and "nor through PipeWire" when PipeWire was asked too).
std::string noCameraReason(const std::string& folder, bool pipeWireAsked);

// Tells why the back end that ESCAPI_BACKEND picks sees no camera; for countCaptureDevices and
// list-cameras when they find none.
void tellNoCamera();

// Writes "PROGRAM: REASON" and a line end to standard error in one write.
void tellFailure(const std::string& reason);

}  // namespace linuxcam
