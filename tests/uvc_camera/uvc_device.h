// The USB Video Class camera that uvc-camera presents through gadgetfs: its descriptors, the
// probe and commit negotiation, how a frame is cut into bulk payloads, and the faults it can be
// told to show. Pure functions over bytes, so that a test can read what the host will see.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uvc_camera {

using Bytes = std::vector<std::uint8_t>;

// gadgetfs answers a GET_DESCRIPTOR with at most this many bytes, and without a short packet:
// a longer configuration descriptor makes enumeration time out on the host.
constexpr std::size_t kMaxDescriptorBytes = 256;
// The video probe and commit controls of UVC 1.0.
constexpr std::size_t kProbeBytes = 26;
// dwMaxPayloadTransferSize: the bytes of one payload, header included. uvcvideo's bulk URBs
// are this size too.
constexpr std::uint32_t kMaxPayloadBytes = 16384;
// The payload header: bHeaderLength and bmHeaderInfo only.
constexpr std::size_t kPayloadHeaderBytes = 2;
// The bulk endpoint's packet size at high speed; at full speed 64.
constexpr std::size_t kHighSpeedPacketBytes = 512;
constexpr std::uint8_t kStreamingEndpoint = 0x81;  // endpoint 1, IN

enum class Speed { kFull, kHigh };

// bFormatIndex of each format.
enum class Encoding : std::uint8_t { kYuyv = 1, kMjpeg = 2 };

struct FrameSize {
    std::uint16_t width;
    std::uint16_t height;
    // Discrete frame intervals in 100 ns units, fastest first; the first is the default.
    std::vector<std::uint32_t> intervals;
};

struct Format {
    Encoding encoding;
    std::vector<FrameSize> frames;  // bFrameIndex 1, 2, ...
};

// YUYV at 640x480 (30 and 15 fps) and 1280x720 (10 fps), MJPEG at both sizes (30 and 15 fps):
// as much as fits in kMaxDescriptorBytes.
const std::vector<Format>& formats();

Bytes deviceDescriptor();
// The whole configuration: VideoControl with a camera terminal and an output terminal, one
// VideoStreaming interface with the formats above and one bulk IN endpoint.
Bytes configurationDescriptor(Speed speed);
// String descriptor `index` (0: the language list), UTF-16LE; empty when there is none.
Bytes stringDescriptor(std::uint8_t index);
// The bulk endpoint descriptor alone, as gadgetfs wants it when the endpoint is opened.
Bytes endpointDescriptor(Speed speed);

using Probe = std::array<std::uint8_t, kProbeBytes>;

// What the camera makes of a probe or commit the host sets: a format and frame it has (else
// its first), the nearest interval not faster than the one asked (0: the default), and its own
// frame and payload sizes.
Probe negotiate(const Probe& asked);
// The probe the host gets back for GET_DEF.
Probe defaultProbe();

struct Stream {
    Encoding encoding;
    const FrameSize* frame;
    std::uint32_t interval;  // 100 ns units
};
// The stream a negotiated probe stands for.
Stream streamOf(const Probe& probe);

// The data bytes of each payload of a frame of `frameBytes`. gadgetfs never ends a transfer
// with a zero-length packet, so no payload is a whole number of packets unless it fills the
// host's transfer (kMaxPayloadBytes): such a payload would run into the next.
std::vector<std::size_t> payloadSizes(std::size_t frameBytes);

// bmHeaderInfo of a payload.
std::uint8_t headerInfo(bool frameId, bool endOfFrame, bool error);

// Frames n with n >= first and (n - first) % period == 0 (period 0: frame `first` only).
struct FrameSet {
    long first = -1;
    long period = 0;
    bool contains(long frame) const;
};

// The faults the camera shows. Frame numbers count from the first frame of each stream.
struct Faults {
    FrameSet error;      // the ERR bit in every payload header; the picture black
    FrameSet truncated;  // EOF after half of the frame's bytes
    long stop = -1;      // sends half of this frame, then nothing more
    long unplug = -1;    // sends half of this frame, then leaves the bus
    long dark = 0;       // frames 0 .. dark-1 ramp up from black, as a slow auto-exposure does
    bool noHuffmanTables = false;  // MJPEG without DHT segments, as many webcams send
    // Bytes after each JPEG's end-of-image marker: stale ones (entropy-coded data, as an
    // earlier, longer frame leaves in a buffer), or zeros, as some cameras fill their payload.
    std::size_t stalePadding = 0;
    std::size_t zeroPadding = 0;
};

struct Options {
    std::string gadgetDir = "/dev/gadget";
    std::string log;  // where the camera logs ("": standard error)
    bool verbose = false;
    Faults faults;
};

// Reads `uvc-camera [-d GADGETFS_DIR] [-l LOG] [-v] [FAULT...]`; nullopt with `error` set on
// anything else.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const kUsage;

}  // namespace uvc_camera
