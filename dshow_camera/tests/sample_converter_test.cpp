// Sample buffers into pictures: orientation, padding, crop and scale, the YUV
// formats, short buffers, and the hand-over of frames between threads.
#include "dshow_camera/sample_converter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "camera_common/guarded_buffer.h"
#include "dshow_camera/video_format.h"

namespace dshowcam {
namespace {

using camera::GuardedBuffer;

constexpr std::uint32_t kPoison = 0xDEADBEEF;

// Fills a DIB (bytes B, G, R per pixel, rows padded to 4 bytes) from a
// picture function of the picture's own coordinates, y = 0 at the top.
template <typename Colour>
void fillDib(GuardedBuffer& buffer, const VideoFormat& format, int bytesPerPixel, Colour colour) {
    const std::int32_t width = format.biWidth;
    const std::int32_t height = format.biHeight < 0 ? -format.biHeight : format.biHeight;
    const std::size_t rowBytes = (std::size_t(width) * bytesPerPixel + 3) / 4 * 4;
    std::memset(buffer.data(), 0x55, buffer.size());
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int32_t stored = format.biHeight > 0 ? height - 1 - y : y;
        unsigned char* row = buffer.data() + stored * rowBytes;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t rgb = colour(x, y);
            row[x * bytesPerPixel + 0] = rgb & 0xFF;
            row[x * bytesPerPixel + 1] = (rgb >> 8) & 0xFF;
            row[x * bytesPerPixel + 2] = (rgb >> 16) & 0xFF;
        }
    }
}

// A picture whose rows differ top to bottom and whose columns differ left
// to right, so a flipped, mirrored or shifted picture cannot pass.
std::uint32_t gradient(int x, int y) {
    return std::uint32_t(y * 20 % 256) << 16 | std::uint32_t(x * 30 % 256) << 8 | 0x40;
}

std::vector<std::uint32_t> convertOnce(const VideoFormat& format, Size target,
                                       GuardedBuffer& buffer) {
    SampleConverter converter;
    EXPECT_TRUE(converter.configure(format, target));
    std::vector<std::uint32_t> picture(std::size_t{target.width} * target.height, kPoison);
    EXPECT_TRUE(converter.convert(buffer.data(), buffer.size(), picture.data()));
    return picture;
}

// Example failure is a bottom-up DIB read top row first: the picture comes
// out upside down. Padded rows read as packed would shear it.
TEST(SampleConverter, Rgb24DibsComeOutTheRightWayUpWithPaddedRows) {
    for (const std::int32_t height : {6, -6}) {
        SCOPED_TRACE(height > 0 ? "bottom-up" : "top-down");
        const VideoFormat format = videoFormat(kSubtypeRgb24, 5, height, 24);  // 15-byte rows in 16
        GuardedBuffer buffer = GuardedBuffer::mustHave(16 * 6);
        fillDib(buffer, format, 3, gradient);
        const std::vector<std::uint32_t> picture = convertOnce(format, {5, 6}, buffer);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 5; ++x) {
                ASSERT_EQ(picture[y * 5 + x], gradient(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(SampleConverter, Rgb32DibsComeOutTheRightWayUp) {
    const VideoFormat format = videoFormat(kSubtypeRgb32, 7, 4, 32);
    GuardedBuffer buffer = GuardedBuffer::mustHave(7 * 4 * 4);
    fillDib(buffer, format, 4, gradient);
    const std::vector<std::uint32_t> picture = convertOnce(format, {7, 4}, buffer);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 7; ++x) ASSERT_EQ(picture[y * 7 + x], gradient(x, y)) << x << "," << y;
    }
}

// Eight vertical bars, as vivid's colour bar pattern has them.
constexpr std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                    0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

int channelDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16}) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
}

struct ScaleCase {
    const char* name;
    Size source;
    Size target;
    // The bars span the source's centre crop of the target's aspect ratio;
    // outside it the source is grey, which must not reach the picture.
    Size barArea;
};

const ScaleCase kScales[] = {
    {"halved", {640, 480}, {320, 240}, {640, 480}},
    {"16:9 into 4:3, sides cut", {1280, 720}, {320, 240}, {960, 720}},
    {"4:3 into 16:9, top and bottom cut", {640, 480}, {640, 360}, {640, 360}},
    {"enlarged", {320, 180}, {1280, 720}, {320, 180}},
};

TEST(SampleConverter, ScalesAndCropsTheCentreKeepingTheBars) {
    for (const ScaleCase& c : kScales) {
        SCOPED_TRACE(c.name);
        const VideoFormat format = videoFormat(kSubtypeRgb24, std::int32_t(c.source.width),
                                               std::int32_t(c.source.height), 24);
        GuardedBuffer buffer =
            GuardedBuffer::mustHave(std::size_t{c.source.width} * 3 * c.source.height);
        const int left = int(c.source.width - c.barArea.width) / 2;
        const int top = int(c.source.height - c.barArea.height) / 2;
        fillDib(buffer, format, 3, [&](int x, int y) {
            if (x < left || x >= left + int(c.barArea.width) || y < top ||
                y >= top + int(c.barArea.height)) {
                return 0x808080U;
            }
            return kBars[(x - left) * 8 / int(c.barArea.width)];
        });
        const std::vector<std::uint32_t> picture = convertOnce(format, c.target, buffer);
        const int w = int(c.target.width), h = int(c.target.height);
        for (int bar = 0; bar < 8; ++bar) {
            // Sample away from the edges, where the filter blends neighbours.
            const int x = w * (2 * bar + 1) / 16;
            for (int y : {2, h / 2, h - 3}) {
                EXPECT_LE(channelDistance(picture[y * w + x], kBars[bar]), 4)
                    << "bar " << bar << " at " << x << "," << y << ": " << std::hex
                    << picture[y * w + x];
            }
        }
        for (std::uint32_t word : picture) ASSERT_EQ(word >> 24, 0U);
    }
}

// Example failure is a converter that trusts the media type over the
// sample's length: a short sample would be read past its end.
TEST(SampleConverter, RefusesAShortBufferAndLeavesThePictureAlone) {
    const VideoFormat formats[] = {videoFormat(kSubtypeRgb24, 64, 48, 24),
                                   videoFormat(fourccSubtype("YUY2"), 64, 48, 16),
                                   videoFormat(fourccSubtype("NV12"), 64, 48, 12)};
    for (const VideoFormat& format : formats) {
        SCOPED_TRACE(subtypeName(format.subtype));
        SampleConverter converter;
        ASSERT_TRUE(converter.configure(format, {64, 48}));
        const std::size_t full = converter.layout().requiredBytes;
        GuardedBuffer buffer = GuardedBuffer::mustHave(full);
        std::memset(buffer.data(), 0x80, full);
        std::vector<std::uint32_t> picture(64 * 48, kPoison);
        EXPECT_FALSE(converter.convert(buffer.data(), full - 1, picture.data()));
        EXPECT_FALSE(converter.convert(nullptr, full, picture.data()));
        for (std::uint32_t word : picture) ASSERT_EQ(word, kPoison);
        // The whole buffer, right up to the guard page, converts.
        EXPECT_TRUE(converter.convert(buffer.data(), full, picture.data()));
    }
}

TEST(SampleConverter, RefusesWhatItCannotRead) {
    SampleConverter converter;
    EXPECT_FALSE(converter.configure(videoFormat(fourccSubtype("MJPG"), 640, 480, 24), {640, 480}));
    EXPECT_FALSE(converter.configure(videoFormat(kSubtypeRgb24, 640, 480, 24), {0, 480}));
    // Pixel pairs at an odd width: libswscale reads a whole pair, a pixel past each row.
    EXPECT_FALSE(converter.configure(videoFormat(fourccSubtype("YUY2"), 3, 2, 16), {3, 2}));
    EXPECT_TRUE(converter.configure(videoFormat(fourccSubtype("YUY2"), 4, 2, 16), {4, 2}));
    std::uint32_t word = kPoison;
    const unsigned char byte = 0;
    EXPECT_FALSE(converter.convert(&byte, 1, &word));
    EXPECT_EQ(word, kPoison);
}

// Limited-range BT.601: Y 235 is white, 16 black; U = V = 128 is grey.
struct YuvCase {
    const char* name;
    std::uint8_t top, bottom;  // luma of the top and the bottom half
};

TEST(SampleConverter, YuvFormatsRunTopDownWhateverTheHeightSays) {
    const YuvCase c{"white over black", 235, 16};
    for (const char* code : {"YUY2", "NV12", "I420"}) {
        SCOPED_TRACE(code);
        const char fourcc[5] = {code[0], code[1], code[2], code[3], 0};
        const bool packed = code[0] == 'Y';
        const VideoFormat format = videoFormat(fourccSubtype(fourcc), 16, 8, packed ? 16 : 12);
        SampleConverter converter;
        ASSERT_TRUE(converter.configure(format, {16, 8}));
        GuardedBuffer buffer = GuardedBuffer::mustHave(converter.layout().requiredBytes);
        std::memset(buffer.data(), 128, buffer.size());
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                const std::uint8_t luma = y < 4 ? c.top : c.bottom;
                if (packed)
                    buffer.data()[y * 32 + x * 2] = luma;
                else
                    buffer.data()[y * 16 + x] = luma;
            }
        }
        std::vector<std::uint32_t> picture(16 * 8, kPoison);
        ASSERT_TRUE(converter.convert(buffer.data(), buffer.size(), picture.data()));
        EXPECT_LE(channelDistance(picture[1 * 16 + 8], 0xFFFFFF), 2) << std::hex << picture[24];
        EXPECT_LE(channelDistance(picture[6 * 16 + 8], 0x000000), 2) << std::hex << picture[104];
    }
}

// Grey and infrared cameras: 8-bit luma, top-down, in rows of the stride the media type
// states: biWidth bytes, unless biSizeImage holds the picture's rows at a longer stride. The
// padding holds a value no pixel has, so a reader that takes it for a pixel shows, and the
// sample ends at a guard page, so a reader that takes a longer stride than the sample's faults.
struct GreyStrideCase {
    std::uint32_t biSizeImage;
    std::size_t stride;
};

TEST(SampleConverter, GreyFormatsReadTheRowsTheirTypeStates) {
    const GreyStrideCase cases[] = {
        {0, 13},           // left open: biWidth bytes a row, no padding
        {13 * 6, 13},      // stated, unpadded
        {16 * 6, 16},      // padded to 4 bytes
        {32 * 6, 32},      // padded to 32 bytes
        {16 * 6 + 1, 13},  // a size that fits no whole rows: biWidth's
        {12 * 6, 13},      // shorter than biWidth's rows: biWidth's
    };
    for (const char* code : {"Y800", "Y8  ", "GREY"}) {
        for (const GreyStrideCase& c : cases) {
            SCOPED_TRACE(std::string(code) + " biSizeImage " + std::to_string(c.biSizeImage));
            const char fourcc[5] = {code[0], code[1], code[2], code[3], 0};
            VideoFormat format = videoFormat(fourccSubtype(fourcc), 13, 6, 8);
            format.biSizeImage = c.biSizeImage;
            SampleConverter converter;
            ASSERT_TRUE(converter.configure(format, {13, 6}));
            ASSERT_EQ(converter.layout().requiredBytes, c.stride * 6);
            GuardedBuffer buffer = GuardedBuffer::mustHave(c.stride * 6);
            std::memset(buffer.data(), 128, buffer.size());
            for (int y = 0; y < 6; ++y) {
                std::memset(buffer.data() + y * c.stride, y < 3 ? 235 : 16, 13);
            }
            std::vector<std::uint32_t> picture(13 * 6, kPoison);
            ASSERT_TRUE(converter.convert(buffer.data(), buffer.size(), picture.data()));
            // Grey is full range: the luma values are the grey levels.
            for (int x = 0; x < 13; ++x) {
                EXPECT_LE(channelDistance(picture[x], 0xEBEBEB), 2)
                    << x << ": " << std::hex << picture[x];
                EXPECT_LE(channelDistance(picture[5 * 13 + x], 0x101010), 2)
                    << x << ": " << std::hex << picture[5 * 13 + x];
            }
        }
    }
}

// Example failure is libswscale writing past the end of a small picture (8 bytes past a
// 2x3 one from YUV): the caller's buffer of exactly width x height words ends at a guard page.
TEST(SampleConverter, SmallPicturesStayInsideTheCallersBuffer) {
    for (const char* code : {"YUY2", "NV12"}) {
        SCOPED_TRACE(code);
        const char fourcc[5] = {code[0], code[1], code[2], code[3], 0};
        const VideoFormat format =
            videoFormat(fourccSubtype(fourcc), 4, 6, code[0] == 'Y' ? 16 : 12);
        SampleConverter converter;
        ASSERT_TRUE(converter.configure(format, {2, 3}));
        GuardedBuffer sample = GuardedBuffer::mustHave(converter.layout().requiredBytes);
        std::memset(sample.data(), 128, sample.size());
        GuardedBuffer picture = GuardedBuffer::mustHave(2 * 3 * 4);
        auto* words = reinterpret_cast<std::uint32_t*>(picture.data());
        ASSERT_TRUE(converter.convert(sample.data(), sample.size(), words));
        for (int i = 0; i < 6; ++i) EXPECT_LE(channelDistance(words[i], 0x828282), 3) << i;
    }
}

// A 4:2:0 sample of one Y'CbCr colour, its planes where the layout of `format` puts them.
void fill420(GuardedBuffer& buffer, const VideoFormat& format, std::uint8_t y, std::uint8_t u,
             std::uint8_t v) {
    const std::size_t luma = std::size_t(format.biWidth) * std::size_t(format.biHeight);
    std::memset(buffer.data(), y, luma);
    unsigned char* chroma = buffer.data() + luma;
    if (format.subtype == fourccSubtype("NV12")) {
        for (std::size_t i = 0; i < luma / 2; i += 2) {
            chroma[i] = u;
            chroma[i + 1] = v;
        }
        return;
    }
    const bool yv12 = format.subtype == fourccSubtype("YV12");
    std::memset(chroma, yv12 ? v : u, luma / 4);
    std::memset(chroma + luma / 4, yv12 ? u : v, luma / 4);
}

// Example failure is copying height / 2 chroma rows of a picture with an odd height while
// libswscale reads ceil(height / 2): it read past the staging copy (a fault at its guard
// page) or, short of that, a bottom row of chroma that was never copied.
TEST(SampleConverter, OddPictureHeightsOf420FormatsReadOnlyTheirRows) {
    struct Case {
        const char* code;
        std::int32_t left, top, right, bottom;
        Size target;
    };
    const Case cases[] = {
        {"I420", 0, 0, 640, 479, {320, 240}}, {"NV12", 0, 0, 640, 479, {320, 240}},
        {"YV12", 0, 0, 640, 479, {320, 240}}, {"NV12", 2, 2, 639, 479, {637, 477}},
        {"I420", 0, 0, 640, 1, {64, 1}},      {"YV12", 0, 4, 640, 477, {640, 473}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " bottom " + std::to_string(c.bottom));
        const char fourcc[5] = {c.code[0], c.code[1], c.code[2], c.code[3], 0};
        VideoFormat format = videoFormat(fourccSubtype(fourcc), 640, 480, 12);
        format.left = c.left;
        format.top = c.top;
        format.right = c.right;
        format.bottom = c.bottom;
        SampleConverter converter;
        ASSERT_TRUE(converter.configure(format, c.target));
        GuardedBuffer sample = GuardedBuffer::mustHave(converter.layout().requiredBytes);
        fill420(sample, format, 81, 90, 239);  // red
        GuardedBuffer picture =
            GuardedBuffer::mustHave(std::size_t{4} * c.target.width * c.target.height);
        auto* words = reinterpret_cast<std::uint32_t*>(picture.data());
        ASSERT_TRUE(converter.convert(sample.data(), sample.size(), words));
        for (std::uint32_t y = 0; y < c.target.height; ++y) {
            for (std::uint32_t x = 0; x < c.target.width; ++x) {
                const std::uint32_t word = words[std::size_t{y} * c.target.width + x];
                ASSERT_LE(channelDistance(word, 0xFD0000), 6)
                    << x << "," << y << ": " << std::hex << word;
            }
        }
    }
}

TEST(FrameRequest, UsesOnlyFramesThatArriveAfterTheRequest) {
    FrameRequest request;
    int written = 0;
    auto write = [&] { return ++written, true; };
    request.offer(write);  // nobody asked yet
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(request.done());

    request.request();
    EXPECT_FALSE(request.done());
    request.offer(write);  // the sample in flight at the request may have begun before it
    EXPECT_EQ(written, 0);
    request.offer([] { return false; });  // a short sample does not count
    EXPECT_FALSE(request.done());
    request.offer(write);
    EXPECT_TRUE(request.done());
    request.offer(write);  // the picture stays as it was until the next request
    EXPECT_EQ(written, 1);

    request.request();
    EXPECT_FALSE(request.done());
    request.offer(write);
    EXPECT_EQ(written, 1);
    request.close();
    request.offer(write);
    request.request();
    request.offer(write);
    EXPECT_EQ(written, 1);
    EXPECT_FALSE(request.done());
}

// Example failure is isCaptureDone taking the lock that the streaming thread holds for a whole
// conversion (64 ms blocked for 1920x1080 to 6000x4000): done() must answer while a frame is
// being written. Were it to wait, it would answer only after the release below (not hang).
TEST(FrameRequest, DoneNeverWaitsForAConversion) {
    FrameRequest request;
    request.request();
    request.offer([] { return true; });  // passed over
    std::atomic<bool> inside{false}, release{false};
    std::thread streaming([&] {
        request.offer([&] {
            inside = true;
            while (!release) std::this_thread::yield();
            return true;
        });
    });
    while (!inside) std::this_thread::yield();
    std::future<bool> polled = std::async(std::launch::async, [&] { return request.done(); });
    const bool answered = polled.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release = true;
    streaming.join();
    EXPECT_TRUE(answered) << "done() waited for the conversion";
    EXPECT_FALSE(polled.get());
    EXPECT_TRUE(request.done());
}

// A streaming thread offers frames while the caller requests and polls, as
// the program does: every completed request got a frame written after it.
TEST(FrameRequest, HandsFramesOverBetweenThreads) {
    FrameRequest request;
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    int lastWrittenFor = 0;
    std::thread streaming([&] {
        while (!stop) {
            request.offer([&] {
                lastWrittenFor = requests.load();
                return true;
            });
            std::this_thread::yield();
        }
    });
    for (int i = 1; i <= 20; ++i) {
        requests = i;
        request.request();
        while (!request.done()) std::this_thread::yield();
        EXPECT_EQ(lastWrittenFor, i);
    }
    stop = true;
    streaming.join();
    request.close();
}

}  // namespace
}  // namespace dshowcam
