// The camera's descriptors, negotiation, payloads and fault options (uvc_device.h).
#include "uvc_device.h"

#include <linux/usb/ch9.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace uvc_camera {

namespace {

// Builds the bytes the camera gives the host and the rules it streams by: the device,
// configuration, endpoint and string descriptors, the answer to a probe, the split of a frame into
// bulk payloads with their header flags, and the fault options from the command line. formats() is
// the one table all of these read. configuration writes a format and frame descriptors for each
// entry, negotiate clamps a probe to an entry, and streamOf turns the answer back into a pointer
// into that table. Fields are appended little-endian through Writer, and lengths that depend on
// later bytes are patched in with put16 once those bytes are written.
constexpr std::uint16_t kVendor = 0x1d6b;   // Linux Foundation
constexpr std::uint16_t kProduct = 0x0104;  // multifunction composite gadget
const char* const kStrings[] = {nullptr, "snapshot tests", "Test UVC Camera"};

// Appends little-endian fields to a descriptor.
class Writer {
  public:
    // Holds a reference, so the Bytes must outlive the Writer; each call appends and returns
    // itself so calls can be chained.
    explicit Writer(Bytes& out) : out_(out) {}
    Writer& u8(std::size_t value) {
        out_.push_back(static_cast<std::uint8_t>(value & 0xff));
        return *this;
    }
    // Low byte first; u32 is two u16 calls, low half first.
    Writer& u16(std::size_t value) { return u8(value & 0xff).u8(value >> 8 & 0xff); }
    Writer& u32(std::uint32_t value) { return u16(value & 0xffff).u16(value >> 16); }
    Writer& bytes(std::initializer_list<unsigned> values) {
        for (unsigned v : values) u8(v);
        return *this;
    }
    std::size_t size() const { return out_.size(); }

  private:
    Bytes& out_;
};

// Overwrites two bytes already written; at + 1 must already be within out.
void put16(Bytes& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xff);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xff);
}

void put32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i) & 0xff);
}

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Two bytes per pixel, used as the size bound for MJPEG too; 1280×720 gives 1843200.
std::uint32_t frameBytes(const FrameSize& frame) {
    return std::uint32_t{frame.width} * frame.height * 2;
}

void frameDescriptor(Bytes& out, Encoding encoding, std::size_t index, const FrameSize& frame) {
    Writer w(out);
    w.u8(26 + 4 * frame.intervals.size())
        .u8(USB_DT_CS_INTERFACE)
        .u8(encoding == Encoding::kMjpeg ? UVC_VS_FRAME_MJPEG : UVC_VS_FRAME_UNCOMPRESSED)
        .u8(index)
        .u8(0)  // bmCapabilities
        .u16(frame.width)
        .u16(frame.height);
    const std::uint32_t bytes = frameBytes(frame);
    // The bit rates are full frames at 5 and at 30 frames per second.
    w.u32(bytes * 8 * 5).u32(bytes * 8 * 30);  // dwMinBitRate, dwMaxBitRate
    // The frame size, the first interval as the default, the interval count, then the intervals
    // themselves.
    w.u32(bytes).u32(frame.intervals.front()).u8(frame.intervals.size());
    for (std::uint32_t interval : frame.intervals) w.u32(interval);
}

void configuration(Bytes& out, Speed speed) {
    const auto& all = formats();
    Writer w(out);
    // wTotalLength is filled in at the end; bus-powered, 500 mA.
    w.bytes({9, USB_DT_CONFIG, 0, 0, 2, 1, 0, 0x80, 250});
    w.bytes({9, USB_DT_INTERFACE, 0, 0, 0, USB_CLASS_VIDEO, UVC_SC_VIDEOCONTROL, 0, 0});
    // The header's offset is kept so its wTotalLength can be patched once the terminals are
    // written.
    const std::size_t control = w.size();
    // UVC 1.0, dwClockFrequency 48 MHz, one streaming interface (1).
    w.bytes({13, USB_DT_CS_INTERFACE, UVC_VC_HEADER}).u16(0x0100).u16(0).u32(48000000).u8(1).u8(1);
    // A camera terminal (1) with no controls, and the USB streaming output terminal (2).
    w.bytes({15, USB_DT_CS_INTERFACE, UVC_VC_INPUT_TERMINAL, 1}).u16(UVC_ITT_CAMERA).u8(0).u8(0);
    // The 15-byte input terminal ends with the focal-length fields and a bControlSize of 0.
    w.u16(0).u16(0).u16(0).u8(0);
    w.bytes({9, USB_DT_CS_INTERFACE, UVC_VC_OUTPUT_TERMINAL, 2}).u16(UVC_TT_STREAMING).u8(0);
    // bSourceID 1 links the output terminal to the camera terminal; iTerminal is 0.
    w.u8(1).u8(0);
    // The VideoControl total covers the header and both terminals: 13 + 15 + 9 = 37.
    put16(out, control + 5, out.size() - control);

    // Interface 1 has only alternate setting 0, with its single bulk endpoint.
    w.bytes({9, USB_DT_INTERFACE, 1, 0, 1, USB_CLASS_VIDEO, UVC_SC_VIDEOSTREAMING, 0, 0});
    const std::size_t streaming = w.size();
    // The input header: the formats, the endpoint, terminal 2; no controls.
    w.bytes({13, USB_DT_CS_INTERFACE, UVC_VS_INPUT_HEADER}).u8(all.size()).u16(0);
    // The fields after the endpoint are bmInfo, bTerminalLink 2, the still and trigger fields, and
    // bControlSize, all of them 0 except the terminal link.
    w.u8(kStreamingEndpoint).u8(0).u8(2).u8(0).u8(0).u8(0).u8(0);
    for (const Format& format : all) {
        if (format.encoding == Encoding::kYuyv) {
            w.bytes({27, USB_DT_CS_INTERFACE, UVC_VS_FORMAT_UNCOMPRESSED})
                .u8(1)
                .u8(format.frames.size());
            // The YUY2 GUID, 16 bits per pixel, default frame 1, no aspect ratio, progressive.
            w.bytes({'Y',  'U',  'Y',  '2',  0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00,
                     0xaa, 0x00, 0x38, 0x9b, 0x71, 16,   1,    0,    0,    0,    0});
        } else {
            // No flags, default frame 1.
            w.bytes({11, USB_DT_CS_INTERFACE, UVC_VS_FORMAT_MJPEG}).u8(2).u8(format.frames.size());
            w.bytes({0, 1, 0, 0, 0, 0});
        }
        for (std::size_t i = 0; i < format.frames.size(); ++i) {
            frameDescriptor(out, format.encoding, i + 1, format.frames[i]);
        }
    }
    // The streaming total is patched before the endpoint is appended, so the endpoint is not
    // counted in it.
    put16(out, streaming + 4, out.size() - streaming);
    const Bytes endpoint = endpointDescriptor(speed);
    out.insert(out.end(), endpoint.begin(), endpoint.end());
    // wTotalLength at offset 2 is patched last, so it counts everything.
    put16(out, 2, out.size());
}

bool readCount(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // strtol sets errno on overflow, and end shows any trailing text; "4x" is refused by the test
    // on end.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return false;
    value = v;
    return true;
}

// N or N/PERIOD.
bool readFrameSet(const std::string& text, FrameSet& set) {
    const std::size_t slash = text.find('/');
    long first = 0, period = 0;
    // With no slash, substr up to npos takes the whole text and period stays 0, which means one
    // frame only.
    if (!readCount(text.substr(0, slash), first)) return false;
    // A period of 0 is refused when it is written out, since it would be the same as having no
    // period.
    if (slash != std::string::npos && (!readCount(text.substr(slash + 1), period) || period == 0))
        return false;
    // set is changed only after both parts have been read.
    set.first = first;
    set.period = period;
    return true;
}

}  // namespace

const char* const kUsage =
    "usage: uvc-camera [-d GADGETFS_DIR] [-l LOG] [-v] [FAULT...]\n"
    "faults (frame numbers count from each stream's first frame, from 0):\n"
    "  err=N[/P]     the ERR bit in frame N (and every P-th after); those frames black\n"
    "  short=N[/P]   frame N (and every P-th after) ends after half of its bytes\n"
    "  stop=N        half of frame N is sent, then nothing more\n"
    "  unplug=N      half of frame N is sent, then the camera leaves the bus\n"
    "  dark=K        frames 0..K-1 ramp up from black (slow auto-exposure)\n"
    "  nodht         MJPEG without Huffman tables\n"
    "  pad=BYTES     stale bytes (of an earlier frame) after each JPEG's end-of-image marker\n"
    "  zeros=BYTES   zero bytes after each JPEG's end-of-image marker\n";

// Built once. Entry 1 is YUYV and entry 2 is MJPEG, matching the format indexes; each interval
// list is in 100 ns units, shortest first, which negotiate relies on.
const std::vector<Format>& formats() {
    static const std::vector<Format> all = {
        {Encoding::kYuyv, {{640, 480, {333333, 666666}}, {1280, 720, {1000000}}}},
        {Encoding::kMjpeg, {{640, 480, {333333, 666666}}, {1280, 720, {333333, 666666}}}},
    };
    return all;
}

Bytes deviceDescriptor() {
    Bytes out;
    Writer w(out);
    // USB 2.0, class per interface, 64-byte ep0, strings 1 and 2, one configuration.
    w.bytes({18, USB_DT_DEVICE}).u16(0x0200).bytes({0, 0, 0, 64});
    // bcdDevice, then iManufacturer 1, iProduct 2, no serial string, and one configuration.
    w.u16(kVendor).u16(kProduct).u16(0x0100).bytes({1, 2, 0, 1});
    return out;
}

Bytes configurationDescriptor(Speed speed) {
    Bytes out;
    configuration(out, speed);
    return out;
}

Bytes endpointDescriptor(Speed speed) {
    Bytes out;
    Writer(out)
        .bytes({7, USB_DT_ENDPOINT, kStreamingEndpoint, USB_ENDPOINT_XFER_BULK})
        .u16(speed == Speed::kHigh ? kHighSpeedPacketBytes : 64)
        .u8(0);
    return out;
}

// Index 0 gives the language list. Other indexes within kStrings give the ASCII text as UTF-16LE,
// with bLength 2 + 2 per character, so 15 characters make 32 bytes. Any other index gives an empty
// result.
Bytes stringDescriptor(std::uint8_t index) {
    Bytes out;
    if (index == 0) {
        Writer(out).bytes({4, USB_DT_STRING}).u16(0x0409);  // English (US)
    } else if (index < sizeof kStrings / sizeof kStrings[0]) {
        const std::size_t length = std::strlen(kStrings[index]);
        Writer w(out);
        w.u8(2 + 2 * length).u8(USB_DT_STRING);
        for (std::size_t i = 0; i < length; ++i)
            w.u16(static_cast<unsigned char>(kStrings[index][i]));
    }
    return out;
}

Probe negotiate(const Probe& asked) {
    const auto& all = formats();
    std::size_t format = asked[2], frame = asked[3];
    // A format or frame that is out of range falls back to 1 rather than failing the probe.
    if (format < 1 || format > all.size()) format = 1;
    const Format& f = all[format - 1];
    if (frame < 1 || frame > f.frames.size()) frame = 1;
    const FrameSize& size = f.frames[frame - 1];
    const std::uint32_t wanted = get32(&asked[4]);
    std::uint32_t interval = size.intervals.front();
    // Because the intervals are ascending, this keeps the longest one not above the wanted value;
    // a wanted value below them all keeps the first.
    for (std::uint32_t offered : size.intervals) {
        if (wanted >= offered) interval = offered;
    }
    // Fields the camera does not negotiate are answered as zero.
    Probe out{};
    out[2] = static_cast<std::uint8_t>(format);
    out[3] = static_cast<std::uint8_t>(frame);
    put32(&out[4], wanted == 0 ? size.intervals.front() : interval);
    put32(&out[18], frameBytes(size));  // dwMaxVideoFrameSize
    put32(&out[22], kMaxPayloadBytes);  // dwMaxPayloadTransferSize
    return out;
}

Probe defaultProbe() {
    Probe asked{};
    asked[2] = 1;
    asked[3] = 1;
    return negotiate(asked);
}

// Negotiates again, so even a raw probe maps onto a table entry; the frame pointer points into the
// static table and stays valid.
Stream streamOf(const Probe& probe) {
    const Probe p = negotiate(probe);
    const Format& format = formats()[p[2] - 1];
    return {format.encoding, &format.frames[p[3] - 1], get32(&p[4])};
}

std::vector<std::size_t> payloadSizes(std::size_t frameBytes) {
    std::vector<std::size_t> sizes;
    for (std::size_t left = frameBytes; left > 0;) {
        // Each payload carries at most kMaxPayloadBytes, header included.
        std::size_t chunk = std::min(left, std::size_t{kMaxPayloadBytes} - kPayloadHeaderBytes);
        const std::size_t payload = chunk + kPayloadHeaderBytes;
        // A shorter payload that would fill whole packets gives up one byte to the next payload,
        // so it ends with a short packet.
        if (payload % kHighSpeedPacketBytes == 0 && payload < kMaxPayloadBytes) --chunk;
        sizes.push_back(chunk);
        left -= chunk;
    }
    return sizes;
}

std::uint8_t headerInfo(bool frameId, bool endOfFrame, bool error) {
    unsigned info = UVC_STREAM_EOH;
    if (frameId) info |= UVC_STREAM_FID;
    if (endOfFrame) info |= UVC_STREAM_EOF;
    if (error) info |= UVC_STREAM_ERR;
    return static_cast<std::uint8_t>(info);
}

// A negative first matches nothing. A period of 0 matches only first; first 5 with period 2
// matches 5, 7, 9 and so on.
bool FrameSet::contains(long frame) const {
    if (first < 0 || frame < first) return false;
    return period == 0 ? frame == first : (frame - first) % period == 0;
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    Faults& f = options.faults;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
        long count = 0;
        bool ok = true;
        // -d and -l take the next argument as their value; when none follows they fall through and
        // are refused for having no '='.
        if ((a == "-d" || a == "-l") && i + 1 < args.size()) {
            (a == "-d" ? options.gadgetDir : options.log) = args[++i];
        } else if (a == "-v") {
            options.verbose = true;
        } else if (a == "nodht") {
            f.noHuffmanTables = true;
        } else if (eq == std::string::npos) {
            ok = false;
        } else if (name == "err") {
            ok = readFrameSet(value, f.error);
        } else if (name == "short") {
            ok = readFrameSet(value, f.truncated);
        } else if (name == "stop" || name == "unplug" || name == "dark" || name == "pad" ||
                   name == "zeros") {
            const bool padding = name == "pad" || name == "zeros";
            // Padding is capped at 1 << 20 bytes; the other counts only have to be non-negative.
            ok = readCount(value, count) && (!padding || count <= 1 << 20);
            if (ok) {
                if (name == "stop") f.stop = count;
                if (name == "unplug") f.unplug = count;
                if (name == "dark") f.dark = count;
                if (name == "pad") f.stalePadding = static_cast<std::size_t>(count);
                if (name == "zeros") f.zeroPadding = static_cast<std::size_t>(count);
            }
        } else {
            ok = false;
        }
        if (!ok) {
            // Parsing stops at the first bad argument, and the options read so far are dropped.
            error = "uvc-camera: cannot use argument '" + a + "'";
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace uvc_camera
