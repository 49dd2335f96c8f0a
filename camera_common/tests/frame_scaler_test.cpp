// The shared scale-and-crop: pictures of every width stay inside the caller's buffer.
#include "camera_common/frame_scaler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_common/guarded_buffer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace camera {
namespace {

// A source picture of `format` in one guarded buffer, every plane ending where its rows end
// plus room for libswscale's row readers, filled with mid grey.
struct Source {
    Source(AVPixelFormat format, Size size) {
        int linesizes[4] = {};
        av_image_fill_linesizes(linesizes, format, static_cast<int>(size.width));
        std::ptrdiff_t sizes[4] = {};
        for (int p = 0; p < 4; ++p) strides[p] = (linesizes[p] + 63) / 64 * 64;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        std::size_t total = 0;
        for (int p = 0; p < 4 && strides[p] > 0; ++p) {
            const std::uint32_t shift = p == 1 || p == 2 ? desc->log2_chroma_h : 0;
            sizes[p] = strides[p] * ((size.height + (1U << shift) - 1) >> shift) + 64;
            total += static_cast<std::size_t>(sizes[p]);
        }
        buffer = GuardedBuffer::mustHave(total);
        std::memset(buffer.data(), 128, total);
        std::size_t at = 0;
        for (int p = 0; p < 4 && strides[p] > 0; ++p) {
            planes[p] = buffer.data() + at;
            at += static_cast<std::size_t>(sizes[p]);
        }
    }
    GuardedBuffer buffer;
    const unsigned char* planes[4] = {};
    int strides[4] = {};
};

// Example failure is libswscale writing past the caller's picture when it is 2 pixels wide and
// more than the small-picture bounce buffer holds (2 x 8193 and up): the picture of exactly
// width x height words ends at a guard page, so a write past it faults.
TEST(FrameScaler, NarrowPicturesStayInsideTheCallersBuffer) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422, AV_PIX_FMT_NV12,
                                     AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGB24,
                                     AV_PIX_FMT_BGR0,    AV_PIX_FMT_GRAY8};
    for (const AVPixelFormat format : formats) {
        for (const std::uint32_t width : {1U, 2U, 3U, 17U}) {
            for (const std::uint32_t height : {8193U, 35000U, 100000U}) {
                SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " into " +
                             std::to_string(width) + "x" + std::to_string(height));
                const Size source{64, 48};
                FrameScaler scaler;
                ASSERT_TRUE(scaler.configure(format, source, {width, height}));
                Source picture(format, source);
                const unsigned char* planes[4] = {};
                for (int p = 0; p < 4; ++p) {
                    if (picture.planes[p] != nullptr) {
                        planes[p] = picture.planes[p] + scaler.cropOffset(p, picture.strides[p]);
                    }
                }
                GuardedBuffer target = GuardedBuffer::mustHave(std::size_t{4} * width * height);
                auto* words = reinterpret_cast<std::uint32_t*>(target.data());
                ASSERT_TRUE(scaler.scale(planes, picture.strides, words));
                const std::uint32_t last = words[std::size_t{width} * height - 1];
                EXPECT_EQ(last >> 24, 0U);
                EXPECT_NEAR(static_cast<int>(last & 0xFF), 128, 8) << std::hex << last;
            }
        }
    }
}

// What configure() writes to standard error (file descriptor 2).
std::string stderrOfConfigure(AVPixelFormat format) {
    std::fflush(stderr);
    char path[] = "/tmp/frame_scaler_test_XXXXXX";
    const int file = ::mkstemp(path);
    EXPECT_GE(file, 0);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    FrameScaler scaler;
    scaler.configure(format, Size{64, 48}, Size{32, 24});
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text(4096, '\0');
    const ssize_t read = ::pread(file, text.data(), text.size(), 0);
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    ::close(file);
    ::unlink(path);
    return text;
}

// Example failure is libswscale's "[swscaler @ 0x...]" lines on the program's console. A
// deprecated (JPEG-range) format makes libswscale say so on every platform.
TEST(FrameScaler, LibswscaleSpeaksOnlyWhenTheLogIsAskedFor) {
    showScalerMessages(true);
    EXPECT_NE(stderrOfConfigure(AV_PIX_FMT_YUVJ420P).find("swscaler"), std::string::npos);
    showScalerMessages(false);
    EXPECT_EQ(stderrOfConfigure(AV_PIX_FMT_YUVJ420P), "");
}

}  // namespace
}  // namespace camera
