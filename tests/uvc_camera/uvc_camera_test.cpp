// What uvc-camera sends the host, read back as uvcvideo reads it: the descriptors, the probe
// negotiation, the payloads, the pictures, and the fault options.
#include <gtest/gtest.h>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "camera_common/guarded_buffer.h"
#include "uvc_device.h"
#include "uvc_frames.h"

namespace uvc_camera {
namespace {

// Checks, byte by byte, what the camera code gives the host: the configuration and device
// descriptors at both bus speeds, the answers to probes, how a frame is split into payloads, the
// test pictures in YUYV and JPEG, and the command-line fault options. Small helpers read
// little-endian fields and walk the descriptor chain by each bLength. The tests then find headers
// by type and subtype and check that their length and count fields match what follows them. JPEG
// pictures are decoded with TurboJPEG and compared with barRgb, so the same check covers both the
// plain and the Huffman-stripped pictures.
unsigned le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
// Takes a raw pointer so it can read inside descriptors and Probe arrays. The top byte is cast to
// uint32 so that shifting it by 24 does not go into the sign bit of an int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Where one descriptor starts, with its type and subtype; the subtype is 0 for a descriptor of
// only two bytes.
struct Descriptor {
    std::size_t at;
    std::uint8_t type;
    std::uint8_t subtype;
};

// Walks the descriptors by their bLength, as the host does; fails on one that runs past the end.
std::vector<Descriptor> walk(const Bytes& config) {
    std::vector<Descriptor> out;
    std::size_t at = 0;
    while (at < config.size()) {
        const std::size_t length = config[at];
        EXPECT_GE(length, 2u) << "at " << at;
        EXPECT_LE(at + length, config.size()) << "descriptor at " << at << " runs past the end";
        // Stops the walk after a reported fault, because a length of 0 would otherwise loop
        // forever and a long one would read past the end.
        if (length < 2 || at + length > config.size()) break;
        out.push_back({at, config[at + 1], length > 2 ? config[at + 2] : std::uint8_t{0}});
        at += length;
    }
    // The walk ends exactly at the size only when the lengths tile the configuration with nothing
    // left over.
    EXPECT_EQ(at, config.size());
    return out;
}

class Configuration : public ::testing::TestWithParam<Speed> {};

// Example failure: a configuration over 256 bytes, which gadgetfs cuts short and the host then
// times out on ("can't read configurations, error -110").
TEST_P(Configuration, FitsWhatGadgetfsSendsAndTotalsAddUp) {
    const Bytes config = configurationDescriptor(GetParam());
    EXPECT_LE(config.size(), kMaxDescriptorBytes);
    ASSERT_GE(config.size(), 9u);
    EXPECT_EQ(config[1], USB_DT_CONFIG);
    // wTotalLength at offset 2 must count every byte, including the endpoint appended last.
    EXPECT_EQ(le16(config, 2), config.size());
    // bNumInterfaces: the VideoControl and the VideoStreaming interface.
    EXPECT_EQ(config[4], 2) << "interfaces";
    walk(config);
}

// Example failure: a class-specific header whose wTotalLength or format count disagrees with
// what follows it, which uvcvideo refuses or reads short.
TEST_P(Configuration, ClassHeadersCountWhatFollows) {
    const Bytes config = configurationDescriptor(GetParam());
    const std::vector<Descriptor> all = walk(config);
    // Offset 0 serves as "not found", which is sound because offset 0 always holds the
    // configuration header.
    std::size_t controlStart = 0, streamingStart = 0, streamingEnd = 0;
    int interfaces = 0;
    for (const Descriptor& d : all) {
        if (d.type == USB_DT_INTERFACE) {
            ++interfaces;
            EXPECT_EQ(config[d.at + 5], USB_CLASS_VIDEO);
            EXPECT_EQ(config[d.at + 6],
                      interfaces == 1 ? UVC_SC_VIDEOCONTROL : UVC_SC_VIDEOSTREAMING);
        }
        // Only a header that lies inside the first interface counts as the VideoControl header.
        if (d.type == USB_DT_CS_INTERFACE && d.subtype == UVC_VC_HEADER && interfaces == 1)
            controlStart = d.at;
        if (d.type == USB_DT_CS_INTERFACE && d.subtype == UVC_VS_INPUT_HEADER)
            streamingStart = d.at;
        // The streaming descriptors end at the endpoint, since the input header's total excludes
        // it.
        if (d.type == USB_DT_ENDPOINT) streamingEnd = d.at;
    }
    ASSERT_EQ(interfaces, 2);
    ASSERT_NE(controlStart, 0u);
    ASSERT_NE(streamingStart, 0u);
    // The VideoControl descriptors end where the streaming interface's begins (9 bytes on).
    EXPECT_EQ(controlStart + le16(config, controlStart + 5) + 9, streamingStart);
    // bcdUVC sits at offset 3 of the VideoControl header.
    EXPECT_EQ(le16(config, controlStart + 3), 0x0100u) << "UVC 1.0";
    // The input header's wTotalLength at offset 4 spans the header, every format and every frame,
    // up to the endpoint.
    EXPECT_EQ(streamingStart + le16(config, streamingStart + 4), streamingEnd);
    // bNumFormats at offset 3, then bEndpointAddress at offset 6.
    EXPECT_EQ(config[streamingStart + 3], formats().size());
    EXPECT_EQ(config[streamingStart + 6], kStreamingEndpoint);
}

// Example failure: a frame descriptor with another size, buffer size or interval list than the
// camera streams, so that the driver allocates buffers too small or negotiates a rate the
// camera does not keep.
TEST_P(Configuration, FrameDescriptorsDescribeWhatIsStreamed) {
    const Bytes config = configurationDescriptor(GetParam());
    std::vector<Descriptor> frames, formatDescriptors;
    for (const Descriptor& d : walk(config)) {
        if (d.type != USB_DT_CS_INTERFACE) continue;
        if (d.subtype == UVC_VS_FORMAT_UNCOMPRESSED || d.subtype == UVC_VS_FORMAT_MJPEG)
            formatDescriptors.push_back(d);
        if (d.subtype == UVC_VS_FRAME_UNCOMPRESSED || d.subtype == UVC_VS_FRAME_MJPEG)
            frames.push_back(d);
    }
    ASSERT_EQ(formatDescriptors.size(), formats().size());
    // Frame descriptors follow their format in order, so a running index pairs each one with its
    // format.
    std::size_t next = 0;
    for (std::size_t f = 0; f < formats().size(); ++f) {
        const Format& format = formats()[f];
        const Descriptor& fd = formatDescriptors[f];
        EXPECT_EQ(fd.subtype, format.encoding == Encoding::kYuyv ? UVC_VS_FORMAT_UNCOMPRESSED
                                                                 : UVC_VS_FORMAT_MJPEG);
        // The Encoding's numeric value doubles as bFormatIndex, which is why the enum order and
        // formats() order must agree.
        EXPECT_EQ(config[fd.at + 3], static_cast<unsigned>(format.encoding)) << "bFormatIndex";
        EXPECT_EQ(config[fd.at + 4], format.frames.size());
        if (format.encoding == Encoding::kYuyv) {
            EXPECT_EQ(std::memcmp(&config[fd.at + 5], "YUY2", 4), 0);
            EXPECT_EQ(config[fd.at + 21], 16) << "bits per pixel";
        }
        for (std::size_t i = 0; i < format.frames.size(); ++i, ++next) {
            ASSERT_LT(next, frames.size());
            const FrameSize& want = format.frames[i];
            const std::uint8_t* d = &config[frames[next].at];
            // bLength is 26 fixed bytes plus 4 per interval; two intervals give 34.
            EXPECT_EQ(d[0], 26 + 4 * want.intervals.size());
            EXPECT_EQ(d[2], format.encoding == Encoding::kYuyv ? UVC_VS_FRAME_UNCOMPRESSED
                                                               : UVC_VS_FRAME_MJPEG);
            EXPECT_EQ(d[3], i + 1) << "bFrameIndex";
            EXPECT_EQ(d[5] | d[6] << 8, want.width);
            EXPECT_EQ(d[7] | d[8] << 8, want.height);
            // dwMaxVideoFrameBufferSize is width × height × 2 for MJPEG as well; 640×480 gives
            // 614400.
            EXPECT_EQ(le32(d + 17), std::uint32_t{want.width} * want.height * 2u);
            // dwDefaultFrameInterval at offset 21, followed by the interval count at 25 and the
            // intervals from 26.
            EXPECT_EQ(le32(d + 21), want.intervals.front()) << "default interval";
            ASSERT_EQ(d[25], want.intervals.size());
            for (std::size_t k = 0; k < want.intervals.size(); ++k)
                EXPECT_EQ(le32(d + 26 + 4 * k), want.intervals[k]);
        }
    }
    // Every frame descriptor found must have been claimed by some format.
    EXPECT_EQ(next, frames.size());
}

// Example failure: a full-speed endpoint with a high-speed packet size, or an IN endpoint
// the gadget does not open.
TEST_P(Configuration, OneBulkInEndpointOfTheSpeedsPacketSize) {
    const Bytes config = configurationDescriptor(GetParam());
    const Bytes alone = endpointDescriptor(GetParam());
    ASSERT_EQ(alone.size(), 7u);
    EXPECT_EQ(alone[2], kStreamingEndpoint);
    EXPECT_EQ(alone[3], USB_ENDPOINT_XFER_BULK);
    // wMaxPacketSize: 512 at high speed, 64 at full speed.
    EXPECT_EQ(le16(alone, 4), GetParam() == Speed::kHigh ? 512u : 64u);
    int endpoints = 0;
    for (const Descriptor& d : walk(config)) {
        if (d.type != USB_DT_ENDPOINT) continue;
        ++endpoints;
        // The copy inside the configuration must be byte for byte the same as the endpoint
        // descriptor on its own.
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), config.begin() + d.at));
    }
    EXPECT_EQ(endpoints, 1);
}

// The name generator turns each speed into a readable test name.
INSTANTIATE_TEST_SUITE_P(Speeds, Configuration, ::testing::Values(Speed::kFull, Speed::kHigh),
                         [](const auto& entry) {
                             return entry.param == Speed::kHigh ? "HighSpeed" : "FullSpeed";
                         });

TEST(DeviceDescriptor, UsbTwoWithOneConfigurationAndItsStrings) {
    const Bytes d = deviceDescriptor();
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], USB_DT_DEVICE);
    // bcdUSB 2.0.
    EXPECT_EQ(le16(d, 2), 0x0200u);
    EXPECT_EQ(d[7], 64) << "ep0 packet size";
    EXPECT_EQ(le16(d, 8), 0x1d6bu);
    EXPECT_EQ(d[17], 1) << "configurations";
    // String 0 is the language list, a single language ID.
    const Bytes languages = stringDescriptor(0);
    ASSERT_EQ(languages.size(), 4u);
    EXPECT_EQ(le16(languages, 2), 0x0409u);
    // Offsets 14 and 15 hold iManufacturer and iProduct; each index must have a string.
    for (std::uint8_t index : {d[14], d[15]}) {
        const Bytes s = stringDescriptor(index);
        ASSERT_GE(s.size(), 4u) << "string " << int{index};
        EXPECT_EQ(s[0], s.size());
        EXPECT_EQ(s[1], USB_DT_STRING);
        // For ASCII text every high byte of UTF-16LE is zero.
        for (std::size_t i = 3; i < s.size(); i += 2) EXPECT_EQ(s[i], 0) << "UTF-16LE ASCII";
    }
    // An index past the string table gives an empty result rather than a descriptor.
    EXPECT_TRUE(stringDescriptor(9).empty());
}

// Builds a probe with bFormatIndex at 2, bFrameIndex at 3 and dwFrameInterval little-endian at
// 4–7; every other byte is zero.
Probe probe(unsigned format, unsigned frame, std::uint32_t interval) {
    Probe p{};
    p[2] = static_cast<std::uint8_t>(format);
    p[3] = static_cast<std::uint8_t>(frame);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(interval >> (8 * i));
    return p;
}

// One probe and the format, frame, interval and dwMaxVideoFrameSize it must be answered with.
struct NegotiationCase {
    const char* name;
    Probe asked;
    unsigned format, frame;
    std::uint32_t interval, frameBytes;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

// Example failure: a probe answered with an interval or size the camera does not stream, so
// that uvcvideo's frame rate or buffer size is wrong.
TEST_P(Negotiation, AnswersWhatTheCameraStreams) {
    const NegotiationCase& c = GetParam();
    const Probe got = negotiate(c.asked);
    EXPECT_EQ(got[2], c.format);
    EXPECT_EQ(got[3], c.frame);
    // Intervals are in 100 ns units, so 333333 is 30 frames per second.
    EXPECT_EQ(le32(&got[4]), c.interval);
    EXPECT_EQ(le32(&got[18]), c.frameBytes) << "dwMaxVideoFrameSize";
    // dwMaxPayloadTransferSize at offset 22.
    EXPECT_EQ(le32(&got[22]), kMaxPayloadBytes);
    // streamOf negotiates again, so the Stream must agree with the bytes of the answer.
    const Stream s = streamOf(got);
    EXPECT_EQ(static_cast<unsigned>(s.encoding), c.format);
    EXPECT_EQ(std::uint32_t{s.frame->width} * s.frame->height * 2, c.frameBytes);
    EXPECT_EQ(s.interval, c.interval);
}

// negotiate keeps the longest offered interval that is not longer than the one asked for. So
// 500000, between 333333 and 666666, gets 333333; 2000000 gets 666666. An interval shorter than
// all offered, such as 333333 at 720p YUYV with only 1000000, gets the first one. A format or
// frame out of range becomes 1; MJPEG has two frames, so frame 3 becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Probes, Negotiation,
    ::testing::Values(NegotiationCase{"Yuyv640At30", probe(1, 1, 333333), 1, 1, 333333, 614400},
                      NegotiationCase{"Yuyv640At15", probe(1, 1, 666666), 1, 1, 666666, 614400},
                      // Between two: the nearest that is not faster.
                      NegotiationCase{"Yuyv640At20", probe(1, 1, 500000), 1, 1, 333333, 614400},
                      NegotiationCase{"Yuyv640At5", probe(1, 1, 2000000), 1, 1, 666666, 614400},
                      NegotiationCase{"Yuyv640NoInterval", probe(1, 1, 0), 1, 1, 333333, 614400},
                      NegotiationCase{"Yuyv720Only10", probe(1, 2, 333333), 1, 2, 1000000, 1843200},
                      NegotiationCase{"Mjpeg720At15", probe(2, 2, 666666), 2, 2, 666666, 1843200},
                      NegotiationCase{"UnknownFormat", probe(7, 1, 333333), 1, 1, 333333, 614400},
                      NegotiationCase{"UnknownFrame", probe(2, 3, 333333), 2, 1, 333333, 614400},
                      NegotiationCase{"ZeroFormatAndFrame", probe(0, 0, 0), 1, 1, 333333, 614400},
                      NegotiationCase{"Default", defaultProbe(), 1, 1, 333333, 614400}),
    [](const auto& entry) { return std::string(entry.param.name); });

// Example failure: a payload that is a whole number of 512-byte packets and shorter than the
// host's transfer, which gadgetfs ends without a zero-length packet: the host then reads the
// next payload into the same transfer and takes its header for picture bytes.
TEST(Payloads, CoverTheFrameAndNeverEndOnAPacketBoundaryShortOfTheTransfer) {
    // Frame sizes range from one byte up to whole frames of the formats: 614400 for 640×480 and
    // 1843200 for 1280×720, at two bytes per pixel.
    for (std::size_t frame : {std::size_t{1}, std::size_t{510}, std::size_t{1022},
                              std::size_t{16382}, std::size_t{16383}, std::size_t{307200},
                              std::size_t{614400}, std::size_t{1843200}, std::size_t{6565}}) {
        const std::vector<std::size_t> sizes = payloadSizes(frame);
        // Payload data must add up to the frame exactly, with no byte lost or repeated.
        EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), frame) << frame;
        for (std::size_t s : sizes) {
            const std::size_t payload = s + kPayloadHeaderBytes;
            EXPECT_GT(s, 0u);
            EXPECT_LE(payload, kMaxPayloadBytes);
            // Only a payload as long as the whole transfer may end on a packet boundary; any
            // shorter one must end in a short packet.
            EXPECT_TRUE(payload == kMaxPayloadBytes || payload % kHighSpeedPacketBytes != 0)
                << "frame " << frame << ": a payload of " << payload << " bytes";
        }
    }
    // An empty frame gives no payloads at all.
    EXPECT_TRUE(payloadSizes(0).empty());
}

TEST(Payloads, HeaderInfoBits) {
    // EOH is always set, and each flag adds only its own bit.
    EXPECT_EQ(headerInfo(false, false, false), UVC_STREAM_EOH);
    EXPECT_EQ(headerInfo(true, false, false), UVC_STREAM_EOH | UVC_STREAM_FID);
    EXPECT_EQ(headerInfo(false, true, false), UVC_STREAM_EOH | UVC_STREAM_EOF);
    EXPECT_EQ(headerInfo(true, true, true),
              UVC_STREAM_EOH | UVC_STREAM_FID | UVC_STREAM_EOF | UVC_STREAM_ERR);
}

// The pictures: YUYV holds the bars' values exactly; the JPEG decodes to the same values.
TEST(Pictures, YuyvBarsAndTheirGain) {
    const Bytes frame = yuyvBars(640, 480);
    ASSERT_EQ(frame.size(), 640u * 480 * 2);
    for (int bar = 0; bar < 8; ++bar) {
        for (std::size_t row : {std::size_t{0}, std::size_t{479}}) {
            // The middle of each 80-pixel bar (640 / 8), on the first and last row; a YUYV pixel
            // pair is Y0 U Y1 V, so kBars holds Y, U, V.
            const std::uint8_t* p = &frame[(row * 640 + bar * 80 + 40) * 2];
            EXPECT_EQ(p[0], kBars[bar][0]);
            EXPECT_EQ(p[1], kBars[bar][1]);
            EXPECT_EQ(p[2], kBars[bar][0]);
            EXPECT_EQ(p[3], kBars[bar][2]);
        }
    }
    const Bytes dark = yuyvBars(640, 480, 0);
    // Byte 80 is the Y of pixel 40, in the white bar, which gain 0 brings down to the black level.
    EXPECT_EQ(dark[40 * 2], 16) << "white at gain 0 is black";
    const Bytes half = yuyvBars(640, 480, 128);
    // Gain 128 halves the span above 16: 16 + 218 / 2 = 125.
    EXPECT_EQ(half[40 * 2], 16 + (234 - 16) / 2);
}

// Decodes `jpeg` to RGB and compares the middle of each bar with what a YUYV frame of the bars
// converts to (the JPEG's loss on flat bars is small).
void expectJpegBars(const Bytes& jpeg, int width, int height) {
    // The deleter frees the handle on every return, including those from a failed ASSERT.
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    ASSERT_TRUE(handle);
    int w = 0, h = 0, subsampling = 0, colours = 0;
    ASSERT_EQ(
        tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colours),
        0)
        << tjGetErrorStr2(handle.get());
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    // 4:2:2 sampling is the same chroma sharing as YUYV.
    EXPECT_EQ(subsampling, TJSAMP_422);
    Bytes rgb(std::size_t(w) * h * 3);
    // A pitch of 0 means rows packed at w × 3 bytes; TJFLAG_STOPONWARNING makes a corrupt stream
    // fail instead of decoding partly.
    ASSERT_EQ(tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB,
                            TJFLAG_STOPONWARNING),
              0)
        << tjGetErrorStr2(handle.get());
    for (int bar = 0; bar < 8; ++bar) {
        const auto want = barRgb(bar);
        // Three columns per bar, kept w/40 from its edges so blur at the bar borders stays out;
        // for w 640, bar 0 is sampled at x 16, 40 and 64.
        for (int x : {bar * w / 8 + w / 40, bar * w / 8 + w / 16, (bar + 1) * w / 8 - w / 40}) {
            for (int row : {1, h / 2, h - 2}) {
                const std::uint8_t* got = &rgb[(std::size_t(row) * w + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    // A tolerance of 3 covers the small JPEG loss on flat colour.
                    EXPECT_NEAR(got[c], want[c], 3) << "bar " << bar << " at " << x << "," << row;
                }
            }
        }
    }
}

TEST(Pictures, BarColoursAreLimitedRangeBt601) {
    EXPECT_EQ(barRgb(0), (std::array<std::uint8_t, 3>{254, 254, 254}));  // white, Y' 234
    EXPECT_EQ(barRgb(7), (std::array<std::uint8_t, 3>{0, 0, 0}));        // black, Y' 16
    EXPECT_EQ(barRgb(0, 0), barRgb(7)) << "gain 0 is black";
    const auto red = barRgb(5);
    EXPECT_GT(red[0], 240);
    EXPECT_LT(red[1], 10);
    EXPECT_LT(red[2], 10);
}

TEST(Pictures, JpegBarsAtBothSizes) {
    // formats()[1] is the MJPEG format, so both of its sizes are encoded.
    for (const FrameSize& size : formats()[1].frames) {
        std::string error;
        const Bytes jpeg = jpegBars(size.width, size.height, error);
        ASSERT_FALSE(jpeg.empty()) << error;
        EXPECT_EQ(jpeg[0], 0xff);
        EXPECT_EQ(jpeg[1], 0xd8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xff);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xd9);
        // The JPEG must fit the frame buffer size the frame descriptor advertises.
        EXPECT_LT(jpeg.size(), std::size_t{size.width} * size.height * 2)
            << "fits the frame buffer";
        expectJpegBars(jpeg, size.width, size.height);
    }
}

bool hasMarker(const Bytes& jpeg, std::uint8_t code) {
    // Walks the segments from just after SOI, stopping at a byte that is not 0xff or when fewer
    // than 4 bytes remain, so it never reads past the end.
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xff;) {
        if (jpeg[at + 1] == code) return true;
        // Stops at SOS, because entropy-coded data follows and holds no segment headers.
        if (jpeg[at + 1] == 0xda) return false;
        // The big-endian length counts its own two bytes but not the marker, hence the extra 2.
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return false;
}

// Example failure: the stripped JPEG keeps a DHT segment (the fault is not shown) or loses
// another segment (the picture no longer decodes).
TEST(Pictures, WithoutHuffmanTablesStillDecodesToTheBars) {
    std::string error;
    const Bytes jpeg = jpegBars(640, 480, error);
    // 0xc4 is DHT, the Huffman table segment.
    ASSERT_TRUE(hasMarker(jpeg, 0xc4));
    const Bytes stripped = withoutHuffmanTables(jpeg.data(), jpeg.size());
    EXPECT_FALSE(hasMarker(stripped, 0xc4));
    // 0xdb is DQT and 0xc0 is the baseline SOF0.
    EXPECT_TRUE(hasMarker(stripped, 0xdb)) << "quantisation tables kept";
    EXPECT_TRUE(hasMarker(stripped, 0xc0)) << "frame header kept";
    EXPECT_LT(stripped.size(), jpeg.size());
    // The decoder falls back on the standard tables, which libjpeg-turbo's encoder used.
    expectJpegBars(stripped, 640, 480);
}

// Example failure: the segment walk reads past a JPEG cut inside its headers.
TEST(Pictures, ScanStartIsAfterTheScanHeader) {
    std::string error;
    const Bytes jpeg = jpegBars(640, 480, error);
    const std::size_t scan = scanStart(jpeg);
    ASSERT_LT(scan, jpeg.size());
    // Offsets before 14 cannot hold SOI plus an SOS header.
    ASSERT_GE(scan, 14u);
    // The scan header ends with Ss 0, Se 63, Ah/Al 0 of a baseline JPEG.
    EXPECT_EQ(jpeg[scan - 3], 0);
    EXPECT_EQ(jpeg[scan - 2], 63);
    EXPECT_EQ(jpeg[scan - 1], 0);
    // A lone SOI gives 2, the end of the input, instead of a read past it.
    EXPECT_EQ(scanStart(Bytes{0xff, 0xd8}), 2u);
}

TEST(Pictures, WithoutHuffmanTablesStopsAtTheEndOfACutJpeg) {
    std::string error;
    const Bytes jpeg = jpegBars(640, 480, error);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                            std::size_t{5}, std::size_t{20}, std::size_t{200}}) {
        // The prefix sits in a buffer sized to the cut, with at least one byte, so only cut bytes
        // are handed over.
        camera::GuardedBuffer guarded =
            camera::GuardedBuffer::mustHave(std::max<std::size_t>(cut, 1));
        std::memcpy(guarded.data(), jpeg.data(), cut);
        const Bytes out = withoutHuffmanTables(guarded.data(), cut);
        // Every cut JPEG must come back unchanged.
        EXPECT_EQ(out, Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(cut))) << cut;
    }
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
};

class Arguments : public ::testing::TestWithParam<OptionCase> {};

// A refusal must name the argument in its message.
TEST_P(Arguments, AcceptedOrRefused) {
    std::string error;
    const auto options = parseOptions(GetParam().args, error);
    EXPECT_EQ(options.has_value(), GetParam().accepted) << error;
    if (!options) {
        EXPECT_NE(error.find("cannot use argument"), std::string::npos);
    }
}

// pad is capped at 1 << 20. A -d with nothing after it falls through to the check for '=' and is
// refused.
INSTANTIATE_TEST_SUITE_P(Table, Arguments,
                         ::testing::Values(OptionCase{"None", {}, true},
                                           OptionCase{"All",
                                                      {"-d", "/run/gadget", "-l", "/run/log", "-v",
                                                       "err=5", "short=3/2", "stop=4", "unplug=6",
                                                       "dark=40", "nodht", "pad=4096", "zeros=100"},
                                                      true},
                                           OptionCase{"UnknownWord", {"noeof"}, false},
                                           OptionCase{"UnknownFault", {"blur=3"}, false},
                                           OptionCase{"NegativeFrame", {"err=-1"}, false},
                                           OptionCase{"ZeroPeriod", {"err=3/0"}, false},
                                           OptionCase{"TrailingText", {"stop=4x"}, false},
                                           OptionCase{"EmptyValue", {"dark="}, false},
                                           OptionCase{"HugePadding", {"pad=99999999"}, false},
                                           OptionCase{"DirectoryWithoutValue", {"-d"}, false}),
                         [](const auto& entry) { return std::string(entry.param.name); });

TEST(Arguments, FaultsAsRead) {
    std::string error;
    const auto options =
        parseOptions({"err=5/2", "short=3", "stop=4", "dark=40", "pad=100"}, error);
    ASSERT_TRUE(options) << error;
    const Faults& f = options->faults;
    // err=5/2 means frames 5, 7, 9 and so on; frames before 5 and frames between the steps are not
    // included.
    for (long n : {5L, 7L, 9L}) EXPECT_TRUE(f.error.contains(n)) << n;
    for (long n : {0L, 4L, 6L}) EXPECT_FALSE(f.error.contains(n)) << n;
    EXPECT_TRUE(f.truncated.contains(3));
    EXPECT_FALSE(f.truncated.contains(4)) << "no period: one frame";
    EXPECT_EQ(f.stop, 4);
    // An option that is not given keeps its default, such as -1 for unplug.
    EXPECT_EQ(f.unplug, -1);
    EXPECT_EQ(f.dark, 40);
    EXPECT_EQ(f.stalePadding, 100u);
    EXPECT_EQ(f.zeroPadding, 0u);
    EXPECT_FALSE(f.noHuffmanTables);
    // A default FrameSet matches no frame, not even 0.
    EXPECT_FALSE(FrameSet{}.contains(0)) << "no fault by default";
}

}  // namespace
}  // namespace uvc_camera
