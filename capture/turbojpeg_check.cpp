// TurboJPEG's reading of a JPEG file, for the benchmarks, tests and fuzzer of
// the completeness check.
#include "capture/turbojpeg_check.h"

#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Lets the handle be destroyed with tjDestroy on every return path of turboJpegCheck, including
// the early size and header failures.
struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Warnings the library gives about headers it reads but does not need.
bool saysNothingAboutTheData(const char* message) {
    // A plain substring test on the decoder's message text, so any message containing either
    // phrase counts as harmless.
    return std::strstr(message, "JFIF revision") != nullptr ||
           std::strstr(message, "Adobe color transform") != nullptr;
}

// A nonzero `result` is a failed decode; `warning` separates a TJERR_WARNING from a fatal error,
// and `message` is empty after a success.
struct Decoded {
    int result;
    bool warning;
    std::string message;
};

Decoded decode(tjhandle handle, const std::uint8_t* data, std::size_t size, int width, int height,
               int pixelFormat, std::vector<unsigned char>& pixels, int flags) {
    // Pitch 0 means rows are packed at width times the pixel size, so `pixels` must already hold
    // width x height x tjPixelSize bytes.
    const int result = tjDecompress2(handle, data, static_cast<unsigned long>(size), pixels.data(),
                                     width, 0, height, pixelFormat, flags);
    return {result, result != 0 && tjGetErrorCode(handle) == TJERR_WARNING,
            result != 0 ? tjGetErrorStr2(handle) : ""};
}

}  // namespace

const char* turboJpegVerdictName(TurboJpegVerdict verdict) {
    switch (verdict) {
        case TurboJpegVerdict::Whole:
            return "whole";
        case TurboJpegVerdict::Corrupt:
            return "corrupt";
        case TurboJpegVerdict::Unreadable:
            return "unreadable";
        case TurboJpegVerdict::WrongSize:
            return "wrong size";
        case TurboJpegVerdict::EndNotLast:
            return "end not last";
    }
    return "?";
}

TurboJpegVerdict turboJpegCheck(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                std::uint32_t height, TurboJpegScale scale, bool checkSize,
                                std::string* message) {
    const auto say = [&](const std::string& text) {
        if (message != nullptr) *message = text;
    };
    say("");
    // Checked before any decoding; a file shorter than two bytes also gets EndNotLast.
    if (size < 2 || data[size - 2] != 0xFF || data[size - 1] != 0xD9) {
        return TurboJpegVerdict::EndNotLast;
    }
    const Handle handle(tjInitDecompress());
    if (!handle) return TurboJpegVerdict::Unreadable;
    // JPEG frame headers hold each side in 16 bits, so nothing larger can match; this also keeps
    // the later casts to int in range.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        return TurboJpegVerdict::WrongSize;
    }
    if (checkSize) {
        int headerWidth = 0, headerHeight = 0, subsampling = 0, colourSpace = 0;
        if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &headerWidth,
                                &headerHeight, &subsampling, &colourSpace) != 0) {
            say(tjGetErrorStr2(handle.get()));
            return TurboJpegVerdict::Unreadable;
        }
        if (static_cast<std::uint32_t>(headerWidth) != width ||
            static_cast<std::uint32_t>(headerHeight) != height) {
            return TurboJpegVerdict::WrongSize;
        }
    }
    // Grey, four-component (CMYK or YCCK) and colour files each decode to
    // their own kind of pixels; the component count is the frame header's.
    int pixelFormat = TJPF_RGB;
    // Takes the first FF C0..C2 pair as a frame header: marker (2), length (2), precision (1),
    // height (2), width (2), then the component count at offset 9. `i + 10 <= size` keeps that
    // byte in range. With no match, RGB stays.
    for (std::size_t i = 2; i + 10 <= size; ++i) {
        if (data[i] == 0xFF && data[i + 1] >= 0xC0 && data[i + 1] <= 0xC2) {
            const unsigned components = data[i + 9];
            pixelFormat = components == 1 ? TJPF_GRAY : components == 4 ? TJPF_CMYK : TJPF_RGB;
            break;
        }
    }
    int outWidth = static_cast<int>(width), outHeight = static_cast<int>(height);
    if (scale == TurboJpegScale::Eighth) {
        const tjscalingfactor eighth{1, 8};
        // TJSCALED rounds up, so a width of 321 gives (321 + 7) / 8 = 41.
        outWidth = TJSCALED(outWidth, eighth);
        outHeight = TJSCALED(outHeight, eighth);
    }
    std::vector<unsigned char> pixels(std::size_t(outWidth) * std::size_t(outHeight) *
                                      static_cast<std::size_t>(tjPixelSize[pixelFormat]));
    // With TJFLAG_STOPONWARNING, the first warning of any kind ends the decode as a failure.
    Decoded decoded = decode(handle.get(), data, size, outWidth, outHeight, pixelFormat, pixels,
                             TJFLAG_STOPONWARNING);
    if (decoded.warning && saysNothingAboutTheData(decoded.message.c_str())) {
        // Headers come before the data, so the last warning of the whole
        // decode is about the data if any is.
        decoded = decode(handle.get(), data, size, outWidth, outHeight, pixelFormat, pixels, 0);
        // The full decode's last warning is also header-only, so the data itself drew no
        // complaint.
        if (decoded.warning && saysNothingAboutTheData(decoded.message.c_str())) {
            decoded.result = 0;
        }
    }
    say(decoded.message);
    if (decoded.result == 0) return TurboJpegVerdict::Whole;
    // Only a warning counts as damage; any other failure means nothing could be decoded.
    return decoded.warning ? TurboJpegVerdict::Corrupt : TurboJpegVerdict::Unreadable;
}
