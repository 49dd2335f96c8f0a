// libFuzzer target: frames of every convertible format, with whatever size, stride, sizeimage,
// bytesused, data offset and plane layout a driver might claim, and whatever bytes, through the
// capture entry points over the fake driver, whose buffers end at inaccessible pages.
//
// Input: a 15-byte header, up to three 5-byte frame records, then the frames' bytes (a JPEG as
// it is; for raw and Bayer formats repeated to fill the planes). See the Header comments.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera_common/fuzz/fuzz_input.h"
#include "camera_common/library_functions.h"
#include "fake_v4l2.h"

namespace {

using camera::Size;
using linuxcam::testing::FakeCamera;
using linuxcam::testing::FakeFrame;
using linuxcam::testing::FakeSystem;

constexpr std::uint32_t kFormats[] = {
    V4L2_PIX_FMT_YUYV,
    V4L2_PIX_FMT_UYVY,
    V4L2_PIX_FMT_YVYU,
    V4L2_PIX_FMT_NV12,
    V4L2_PIX_FMT_NV21,
    V4L2_PIX_FMT_NV16,
    V4L2_PIX_FMT_YUV420,
    V4L2_PIX_FMT_YVU420,
    V4L2_PIX_FMT_YUV422P,
    V4L2_PIX_FMT_GREY,
    V4L2_PIX_FMT_RGB24,
    V4L2_PIX_FMT_BGR24,
    V4L2_PIX_FMT_XBGR32,
    V4L2_PIX_FMT_XRGB32,
    V4L2_PIX_FMT_RGBX32,
    V4L2_PIX_FMT_BGRX32,
    V4L2_PIX_FMT_RGB565,
    V4L2_PIX_FMT_NV12M,
    V4L2_PIX_FMT_YUV420M,
    V4L2_PIX_FMT_MJPEG,
    // The decoding route: Bayer through libv4lconvert, JPEG through TurboJPEG, Pixart's JPEG.
    V4L2_PIX_FMT_SBGGR8,
    V4L2_PIX_FMT_SGBRG8,
    V4L2_PIX_FMT_SGRBG8,
    V4L2_PIX_FMT_SRGGB8,
    V4L2_PIX_FMT_JPEG,
    V4L2_PIX_FMT_PJPG,
};

bool isCompressed(std::uint32_t format) {
    return format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_JPEG ||
           format == V4L2_PIX_FMT_PJPG;
}

// Sizes whose frames fill whole pages in most formats, so their last byte is a page's last.
constexpr camera::Size kWholePageSizes[] = {{64, 128}, {640, 480}, {128, 64}, {256, 32}, {32, 256}};

bool isMultiplanarOnly(std::uint32_t format) {
    return format == V4L2_PIX_FMT_NV12M || format == V4L2_PIX_FMT_YUV420M;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    linuxcam::prepareLibrary();  // libswscale's messages off
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    camera::FuzzInput in(data, size);
    // Header.
    const std::uint32_t format = kFormats[in.byte() % std::size(kFormats)];
    const std::uint8_t flags = in.byte();  // 1 multi-planar, 2 whole pages, 4 bytesperline
                                           // changed, 8 sizeimage changed, 16 bytesperline 0,
                                           // 32 a narrow, tall picture
    const std::uint16_t width = in.word();
    const std::uint16_t height = in.word();
    const std::uint8_t rowPadding = in.byte();
    const auto bplChange = static_cast<std::int8_t>(in.byte());
    const auto sizeChange = static_cast<std::int16_t>(in.word());
    const std::uint16_t requestWidth = in.word();
    const std::uint16_t requestHeight = in.word();
    const int frames = 1 + in.byte() % 3;

    FakeSystem fake;
    FakeCamera& camera = fake.addCamera("video0");
    camera.formats = {format};
    if ((flags & 1) != 0 || isMultiplanarOnly(format)) {
        camera.deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    }
    camera.sizes = {(flags & 2) != 0 ? kWholePageSizes[width % std::size(kWholePageSizes)]
                                     : camera::Size{1u + width % 320u, 1u + height % 240u}};
    camera.rowPadding = (flags & 2) != 0 ? 0 : rowPadding % 64u;
    camera.adjustFormat = [=](v4l2_format& f) {
        const bool mp = f.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        const std::uint32_t planes = mp ? f.fmt.pix_mp.num_planes : 1;
        for (std::uint32_t p = 0; p < planes; ++p) {
            std::uint32_t& bpl =
                mp ? f.fmt.pix_mp.plane_fmt[p].bytesperline : f.fmt.pix.bytesperline;
            std::uint32_t& image = mp ? f.fmt.pix_mp.plane_fmt[p].sizeimage : f.fmt.pix.sizeimage;
            if ((flags & 4) != 0)
                bpl = static_cast<std::uint32_t>(static_cast<std::int64_t>(bpl) + bplChange);
            if ((flags & 16) != 0) bpl = 0;
            if ((flags & 8) != 0) {
                const std::int64_t changed = static_cast<std::int64_t>(image) + sizeChange;
                image = static_cast<std::uint32_t>(changed < 0 ? 0 : changed);
            }
        }
    };

    struct Record {
        std::uint8_t flags;  // 1 error flag, 2 end-of-frame stamp, 4 bytesused given, 8 bad index
        std::uint16_t bytesUsed;
        std::uint8_t dataOffset;
        std::int8_t stampMs;
    };
    std::vector<Record> records;
    for (int i = 0; i < frames; ++i) {
        Record r{};
        r.flags = in.byte();
        r.bytesUsed = in.word();
        r.dataOffset = in.byte();
        r.stampMs = static_cast<std::int8_t>(in.byte());
        records.push_back(r);
    }
    const std::uint8_t* bytes = in.rest();
    const std::size_t byteCount = in.restSize();

    // The caller's picture holds exactly width x height words, followed by an inaccessible page.
    // Narrow and tall: 1 to 4 pixels wide, 8193 and more high, beyond the scaler's
    // small-picture bounce buffer.
    const bool tall = (flags & 32) != 0;
    const int pictureWidth = tall ? 1 + requestWidth % 4 : 1 + requestWidth % 200;
    const int pictureHeight = tall ? 8193 + requestHeight % 40000 : 1 + requestHeight % 150;
    camera::GuardedBuffer picture(std::size_t{4} * pictureWidth * pictureHeight);
    if (!picture.valid()) return 0;
    CaptureParams params{reinterpret_cast<std::uint32_t*>(picture.data()), pictureWidth,
                         pictureHeight};
    if (linuxcam::openCamera(0, &params) == 1) {
        const bool mp = camera.format.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        const std::uint32_t planes = mp ? camera.format.fmt.pix_mp.num_planes : 1;
        for (const Record& r : records) {
            FakeFrame frame;
            for (std::uint32_t p = 0; p < planes; ++p) {
                const std::uint32_t length = mp ? camera.format.fmt.pix_mp.plane_fmt[p].sizeimage
                                                : camera.format.fmt.pix.sizeimage;
                std::vector<std::uint8_t> plane;
                if (isCompressed(format)) {
                    plane.assign(bytes, bytes + std::min<std::size_t>(byteCount, length));
                } else {
                    plane.resize(length);
                    for (std::size_t i = 0; i < length && byteCount > 0; ++i)
                        plane[i] = bytes[i % byteCount];
                }
                frame.planes.push_back(std::move(plane));
            }
            if ((r.flags & 1) != 0) frame.flags |= V4L2_BUF_FLAG_ERROR;
            if ((r.flags & 2) != 0) frame.timestampSource = V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
            if ((r.flags & 4) != 0) frame.bytesUsed = r.bytesUsed * 16;
            if ((r.flags & 8) != 0) frame.index = r.dataOffset % 8;
            frame.dataOffset = r.dataOffset;
            frame.stampOffsetNs = std::int64_t{r.stampMs} * 1000000;
            camera.script.push_back(std::move(frame));
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            linuxcam::requestFrame(0);
            for (int poll = 0; poll < 4 && linuxcam::frameDone(0) == 0; ++poll) {
            }
        }
    }
    linuxcam::closeCamera(0);
    return 0;
}
