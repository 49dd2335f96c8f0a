// The capture session: set up the library, open the device, take ten frames,
// convert the last one, save it, close the device.
#include "capture/snapshot.h"

#include <SFML/Graphics/Image.hpp>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "capture/capture_library.h"
#include "capture/frame_conversion.h"
#include "capture/image_file.h"
#include "capture/picture_check.h"
#include "common/capture_settings.h"

namespace {

// Requests one frame and busy-polls until it has landed; false when the
// deadline passes first.
bool takeFrame(unsigned int device) {
    captureEntryPoints.doCapture(device);
    const auto deadline = std::chrono::steady_clock::now() + kFrameDeadline;
    while (captureEntryPoints.isCaptureDone(device) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}

// Closes an opened device when the session ends, on whichever path it ends.
class OpenedDevice {
  public:
    explicit OpenedDevice(unsigned int device) : device_(device) {}
    ~OpenedDevice() { captureEntryPoints.deinitCapture(device_); }
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;

  private:
    unsigned int device_;
};

// Builds the opaque picture from the frame; false when memory runs out.
bool frameToImage(const std::uint32_t* frame, std::uint32_t width, std::uint32_t height,
                  sf::Image& image) {
    // SFML allocates with std::vector, the one place where memory can run out
    // with an exception; it must not escape.
    // The picture starts as a plain copy of the frame's bytes, which SFML makes
    // faster than its pixel-by-pixel fill with one colour; the conversion then
    // overwrites every pixel.
    try {
        image.create(width, height, reinterpret_cast<const sf::Uint8*>(frame));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The conversion writes straight into the picture's own pixel array (a
    // vector the image owns, so writing through it is sound): no second
    // frame-sized buffer, whose fresh pages would cost more than the conversion.
    auto* pixels = const_cast<sf::Uint8*>(image.getPixelsPtr());
    convertFrameToRgba(frame, std::size_t{width} * height, pixels);
    return true;
}

}  // namespace

bool captureSizeUsable(std::uint32_t width, std::uint32_t height, PictureFormat format) {
    const std::uint32_t maxSide = format == PictureFormat::Jpeg ? kMaxJpegSide : kMaxPictureSide;
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) return false;
    return std::uint64_t{width} * height <= kMaxPicturePixels;
}

bool captureToFile(const std::string& fileName, std::int32_t deviceIndex) {
    if (setupCaptureLibrary() == 0) {
        std::printf("ESCAPI initialization failure or no devices found.\n");
        return false;
    }
    const std::uint32_t width = captureWidth;
    const std::uint32_t height = captureHeight;
    if (!captureSizeUsable(width, height, pictureFormatOf(fileName))) {
        std::printf("Cannot capture a frame of %d x %d pixels.\n", static_cast<std::int32_t>(width),
                    static_cast<std::int32_t>(height));
        return false;
    }
    const std::size_t count = std::size_t{width} * height;
    std::unique_ptr<std::uint32_t[]> frame(new (std::nothrow) std::uint32_t[count]);
    if (!frame) {
        std::printf("Not enough memory for a frame of %u x %u pixels.\n", width, height);
        return false;
    }

    CaptureParams params{frame.get(), static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height)};
    const auto device = static_cast<unsigned int>(deviceIndex);
    if (captureEntryPoints.initCapture(device, &params) == 0) {
        std::printf("Capture failed - device may already be in use.\n");
        return false;
    }
    // Declared after the frame, so the device is closed while its buffer lives.
    const OpenedDevice opened(device);

    for (int i = 0; i < kFramesPerSnapshot; ++i) {
        if (!takeFrame(device)) {
            std::printf("Capture failed - no frame from device %d within %d seconds.\n",
                        deviceIndex, static_cast<int>(kFrameDeadline.count()));
            return false;
        }
    }

    sf::Image image;
    if (!frameToImage(frame.get(), width, height, image)) {
        std::printf("Not enough memory for a picture of %u x %u pixels.\n", width, height);
        return false;
    }
    std::string reason;
    if (!saveImageReplacing(image, fileName, reason)) {
        std::printf("Could not save the picture to \"%s\": %s.\n", fileName.c_str(),
                    reason.c_str());
        return false;
    }
    return true;
}
