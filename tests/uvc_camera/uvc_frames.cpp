// The camera's pictures (uvc_frames.h).
#include "uvc_frames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace uvc_camera {

const std::uint8_t kBars[8][3] = {{234, 128, 128}, {209, 16, 146}, {168, 165, 16}, {144, 54, 34},
                                  {106, 201, 221}, {81, 90, 239},  {40, 239, 109}, {16, 128, 128}};

// Writes the first row one pixel pair at a time and copies it to every other row, since the bars
// are vertical; a zero width or height returns the empty frame straight away.
Bytes yuyvBars(std::size_t width, std::size_t height, int gain) {
    Bytes frame(width * height * 2);
    if (frame.empty()) return frame;
    for (std::size_t x = 0; x + 1 < width; x += 2) {
        // Bar index from the column, for example width 640 and x 80 give bar 1 (yellow); each bar
        // is width/8 columns wide.
        const std::uint8_t* bar = kBars[x * 8 / width];
        // Luma is pulled towards 16, the black of limited range, in integer arithmetic: white 234
        // at gain 128 gives 16 + 218 * 128 / 256 = 125, while chroma stays as it is.
        const auto y = static_cast<std::uint8_t>(16 + (bar[0] - 16) * gain / 256);
        // A pixel pair takes four bytes, Y0 Cb Y1 Cr, at byte offset 2x.
        std::uint8_t* out = &frame[x * 2];
        out[0] = y;
        out[1] = bar[1];
        out[2] = y;
        out[3] = bar[2];
    }
    for (std::size_t row = 1; row < height; ++row) {
        std::memcpy(&frame[row * width * 2], frame.data(), width * 2);
    }
    return frame;
}

std::array<std::uint8_t, 3> barRgb(int bar, int gain) {
    // Limited-range BT.601, as a V4L2 driver's YUYV is converted; a JPEG holds full-range
    // Y'CbCr, so its pixels are given as RGB.
    const double y = 1.164383 * ((kBars[bar][0] - 16) * gain / 256);
    const double cb = kBars[bar][1] - 128, cr = kBars[bar][2] - 128;
    // Cb and Cr are taken around 128; white (234, 128, 128) at full gain gives 1.164383 * 218 =
    // 253.8 on all three channels.
    const double rgb[3] = {y + 1.596027 * cr, y - 0.391762 * cb - 0.812968 * cr, y + 2.017232 * cb};
    std::array<std::uint8_t, 3> out{};
    for (int i = 0; i < 3; ++i) {
        // Clamped first, because saturated bars such as red or blue overshoot 0..255, then
        // rounded, so white becomes 254.
        out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(rgb[i], 0.0, 255.0)));
    }
    return out;
}

// Builds one RGB row of the bars, copies it down, then has turbojpeg encode it at quality 90 with
// 4:2:2 chroma.
Bytes jpegBars(std::size_t width, std::size_t height, std::string& error, int gain) {
    Bytes rgb(width * height * 3);
    for (std::size_t x = 0; x < width; ++x) {
        const auto pixel = barRgb(static_cast<int>(x * 8 / width), gain);
        std::memcpy(&rgb[x * 3], pixel.data(), 3);
    }
    for (std::size_t row = 1; row < height; ++row) {
        std::memcpy(&rgb[row * width * 3], rgb.data(), width * 3);
    }
    // The handle is destroyed on every return path, the early error returns included.
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle) {
        error = "tjInitCompress failed";
        return {};
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Pitch 0 tells turbojpeg the rows are packed at width * 3 bytes; with a null `out` it
    // allocates the output buffer itself.
    if (tjCompress2(handle.get(), rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                    TJPF_RGB, &out, &size, TJSAMP_422, 90, 0) != 0) {
        error = std::string("cannot encode the JPEG: ") + tjGetErrorStr2(handle.get());
        // The buffer is freed on failure too, since turbojpeg may already have allocated it.
        tjFree(out);
        return {};
    }
    Bytes jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

std::size_t scanStart(const Bytes& jpeg) {
    // Starts after the SOI marker and steps over each segment by its length.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        // The SOS length covers its own header, so the result is the first entropy-coded byte,
        // e.g. SOS at 600 with length 12 gives 614; it is capped at the size.
        if (jpeg[at + 1] == 0xda) return std::min(at + 2 + length, jpeg.size());
        at += 2 + length;
    }
    return jpeg.size();
}

Bytes withoutHuffmanTables(const std::uint8_t* jpeg, std::size_t size) {
    const Bytes whole(jpeg, jpeg + size);
    // Anything that does not start with SOI is returned as given.
    if (size < 2 || jpeg[0] != 0xff || jpeg[1] != 0xd8) return whole;
    Bytes out(jpeg, jpeg + 2);
    std::size_t at = 2;
    while (true) {
        // A marker segment: FF, its code, a 16-bit length that counts itself.
        if (at + 4 > size || jpeg[at] != 0xff) return whole;
        if (jpeg[at + 1] == 0xda) break;  // start of scan: the rest is entropy-coded data
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        // A length under 2 would not move past the marker, and one past the end would read beyond
        // the data.
        if (length < 2 || at + 2 + length > size) return whole;
        // Every segment except DHT (C4) is copied whole, marker and length included.
        if (jpeg[at + 1] != 0xc4) out.insert(out.end(), jpeg + at, jpeg + at + 2 + length);
        at += 2 + length;
    }
    // Copies from the SOS marker itself to the end.
    out.insert(out.end(), jpeg + at, jpeg + size);
    return out;
}

}  // namespace uvc_camera
