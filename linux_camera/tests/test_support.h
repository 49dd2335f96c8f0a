// Shared helpers and the one-camera fixture of the capture library's tests.
// The expected colour of a Y'CbCr triple, and a fixture with one fake camera
// opened through the library's entry points.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "camera_common/library_functions.h"
#include "fake_v4l2.h"
#include "tests/support/scoped_environment.h"

namespace linuxcam::testing {

// Limited-range BT.601, as webcams send it, to 0x00RRGGBB.
inline std::uint32_t bt601(int y, int u, int v) {
    const double c = 1.164383 * (y - 16), d = u - 128, e = v - 128;
    auto clamp = [](double x) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(x), 0L, 255L));
    };
    return clamp(c + 1.596027 * e) << 16 | clamp(c - 0.391762 * d - 0.812968 * e) << 8 |
           clamp(c + 2.017232 * d);
}

// Largest difference of one channel between two pixel words; 255+ when the
// unused top byte is not 0.
inline int colourDistance(std::uint32_t a, std::uint32_t b) {
    if ((a >> 24) != 0 || (b >> 24) != 0) return 1000;
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                         static_cast<int>((b >> shift) & 0xFF)));
    }
    return worst;
}

class CameraTest : public ::testing::Test {
  protected:
    // How often the program's busy poll may call isCaptureDone in a test
    // before it counts as "never".
    static constexpr int kMaxPolls = 100;

    void TearDown() override {
        closeCamera(0);
        // Whatever happened, nothing stays open or mapped.
        EXPECT_EQ(fake.openFds(), 0);
        EXPECT_EQ(fake.liveMappings(), 0);
    }

    int open(int width, int height) {
        frame.assign(static_cast<std::size_t>(std::max(width, 1)) * std::max(height, 1),
                     0xDEADBEEF);
        params = CaptureParams{frame.data(), width, height};
        return openCamera(0, &params);
    }

    // Opens 64x48 with ESCAPI_V4L2_PIXELFORMAT set to `format` for the open only.
    int openPreferring(const char* format) {
        const testsupport::ScopedEnvironment preferred("ESCAPI_V4L2_PIXELFORMAT", format);
        return open(64, 48);
    }

    // Scripts `count` frames of one colour in the format the camera was set to.
    void script(std::uint8_t a, std::uint8_t b, std::uint8_t c, int count = 1) {
        FakeFrame f;
        f.planes = solidFrame(camera.format, a, b, c);
        for (int i = 0; i < count; ++i) camera.script.push_back(f);
    }

    // doCapture, then isCaptureDone until it reports the frame.
    bool takeFrame() {
        requestFrame(0);
        for (int i = 0; i < kMaxPolls; ++i) {
            if (frameDone(0) != 0) return true;
        }
        return false;
    }

    std::uint32_t pixel(int x, int y) const {
        return frame[static_cast<std::size_t>(y) * static_cast<std::size_t>(params.width) +
                     static_cast<std::size_t>(x)];
    }

    // Every pixel within `tolerance` of `expected`.
    ::testing::AssertionResult allPixels(std::uint32_t expected, int tolerance) const {
        for (int y = 0; y < params.height; ++y) {
            for (int x = 0; x < params.width; ++x) {
                if (colourDistance(pixel(x, y), expected) > tolerance) {
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << "," << y << ") is 0x" << std::hex << pixel(x, y)
                           << ", expected 0x" << expected;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    FakeSystem fake;
    FakeCamera& camera = fake.addCamera("video0");
    std::vector<std::uint32_t> frame;
    CaptureParams params{};
};

}  // namespace linuxcam::testing
