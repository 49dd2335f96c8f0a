// Frame conversion with libswscale, TurboJPEG and libv4lconvert.
// libswscale converts the raw formats, scales and crops; TurboJPEG decodes
// MJPEG and JPEG, libv4lconvert Bayer and the vendor formats.
#include "linux_camera/frame_converter.h"

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "linux_camera/system_calls.h"

namespace linuxcam {
namespace {

// Raw formats that libswscale can read directly, in order of preference.
struct RawFormat {
    std::uint32_t pixelFormat;
    AVPixelFormat avFormat;
    std::uint32_t memoryPlanes;  // 1 unless each image plane has its own buffer plane
    bool swapChroma;             // V before U
};

constexpr RawFormat kRawFormats[] = {
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, 1, false},
    {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, 1, false},
    {V4L2_PIX_FMT_YVYU, AV_PIX_FMT_YVYU422, 1, false},
    {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, 1, false},
    {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21, 1, false},
    {V4L2_PIX_FMT_NV12M, AV_PIX_FMT_NV12, 2, false},
    {V4L2_PIX_FMT_NV21M, AV_PIX_FMT_NV21, 2, false},
    {V4L2_PIX_FMT_NV16, AV_PIX_FMT_NV16, 1, false},
    {V4L2_PIX_FMT_NV24, AV_PIX_FMT_NV24, 1, false},
    {V4L2_PIX_FMT_NV42, AV_PIX_FMT_NV42, 1, false},
    {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, 1, false},
    {V4L2_PIX_FMT_YVU420, AV_PIX_FMT_YUV420P, 1, true},
    {V4L2_PIX_FMT_YUV420M, AV_PIX_FMT_YUV420P, 3, false},
    {V4L2_PIX_FMT_YVU420M, AV_PIX_FMT_YUV420P, 3, true},
    {V4L2_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P, 1, false},
    {V4L2_PIX_FMT_XBGR32, AV_PIX_FMT_BGR0, 1, false},
    {V4L2_PIX_FMT_ABGR32, AV_PIX_FMT_BGRA, 1, false},
    {V4L2_PIX_FMT_BGR32, AV_PIX_FMT_BGR0, 1, false},
    {V4L2_PIX_FMT_XRGB32, AV_PIX_FMT_0RGB, 1, false},
    {V4L2_PIX_FMT_ARGB32, AV_PIX_FMT_ARGB, 1, false},
    {V4L2_PIX_FMT_RGB32, AV_PIX_FMT_0RGB, 1, false},
    {V4L2_PIX_FMT_RGBX32, AV_PIX_FMT_RGB0, 1, false},
    {V4L2_PIX_FMT_RGBA32, AV_PIX_FMT_RGBA, 1, false},
    {V4L2_PIX_FMT_BGRX32, AV_PIX_FMT_0BGR, 1, false},
    {V4L2_PIX_FMT_BGRA32, AV_PIX_FMT_ABGR, 1, false},
    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 1, false},
    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, 1, false},
    {V4L2_PIX_FMT_RGB565, AV_PIX_FMT_RGB565LE, 1, false},
    {V4L2_PIX_FMT_RGB555, AV_PIX_FMT_RGB555LE, 1, false},
    {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8, 1, false},
};

// Formats that libv4lconvert decodes into RGB24 first.
constexpr std::uint32_t kDecodedFormats[] = {
    V4L2_PIX_FMT_MJPEG,   V4L2_PIX_FMT_JPEG,     V4L2_PIX_FMT_PJPG,    V4L2_PIX_FMT_SBGGR8,
    V4L2_PIX_FMT_SGBRG8,  V4L2_PIX_FMT_SGRBG8,   V4L2_PIX_FMT_SRGGB8,  V4L2_PIX_FMT_SPCA501,
    V4L2_PIX_FMT_SPCA505, V4L2_PIX_FMT_SPCA508,  V4L2_PIX_FMT_SPCA561, V4L2_PIX_FMT_SN9C10X,
    V4L2_PIX_FMT_PAC207,  V4L2_PIX_FMT_MR97310A, V4L2_PIX_FMT_SQ905C,  V4L2_PIX_FMT_HM12,
    V4L2_PIX_FMT_OV511,   V4L2_PIX_FMT_OV518,    V4L2_PIX_FMT_CPIA1,
};

// The table's entry for a format that the installed libswscale reads too; the table says how
// V4L2 lays the format out, the library which formats it can read in this build.
const RawFormat* findRaw(std::uint32_t pixelFormat) {
    for (const RawFormat& raw : kRawFormats) {
        if (raw.pixelFormat == pixelFormat) {
            return sws_isSupportedInput(raw.avFormat) > 0 ? &raw : nullptr;
        }
    }
    return nullptr;
}

int decodedIndex(std::uint32_t pixelFormat) {
    const auto* end = std::end(kDecodedFormats);
    const auto* found = std::find(std::begin(kDecodedFormats), end, pixelFormat);
    return found == end ? -1 : static_cast<int>(found - std::begin(kDecodedFormats));
}

// libv4lconvert asks the node about itself; its calls go through our seam
// too, in the C library's convention of -1 and errno.
int decoderIoctl(void* /*priv*/, int fd, unsigned long request, void* arg) {
    const int result = systemCalls().ioctl(fd, request, arg);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

ssize_t decoderNoRead(void* /*priv*/, int /*fd*/, void* /*buffer*/, std::size_t /*n*/) {
    errno = EINVAL;
    return -1;
}

ssize_t decoderNoWrite(void* /*priv*/, int /*fd*/, const void* /*buffer*/, std::size_t /*n*/) {
    errno = EINVAL;
    return -1;
}

const libv4l_dev_ops kDecoderOps = {
    nullptr, nullptr, decoderIoctl, decoderNoRead, decoderNoWrite, nullptr,
    nullptr, nullptr, nullptr,      nullptr,       nullptr,        nullptr,
};

int colourMatrix(const FrameFormat& format) {
    switch (format.ycbcrEncoding) {
        case V4L2_YCBCR_ENC_709:
            return SWS_CS_ITU709;
        case V4L2_YCBCR_ENC_BT2020:
            return SWS_CS_BT2020;
        case V4L2_YCBCR_ENC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case V4L2_YCBCR_ENC_DEFAULT:
            // The colour space implies the matrix: HD video is BT.709,
            // everything a webcam sends is BT.601.
            return format.colorspace == V4L2_COLORSPACE_REC709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        default:
            return SWS_CS_ITU601;
    }
}

}  // namespace

std::size_t jpegLength(const unsigned char* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    std::size_t at = 2;
    while (at < size) {
        if (data[at] != 0xFF) return 0;              // a marker was due: not a JPEG, or damaged
        while (at < size && data[at] == 0xFF) ++at;  // fill bytes before a marker
        if (at >= size) return 0;
        const unsigned char marker = data[at++];
        if (marker == 0xD9) return at;                                       // end of image
        if (marker == 0x00 || marker == 0xD8) return 0;                      // no marker here
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
        if (size - at < 2) return 0;
        const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
        if (length < 2 || length > size - at) return 0;
        at += length;
        if (marker != 0xDA) continue;
        // After a start of scan comes its coded data, up to the next marker: 0xFF followed by
        // anything but a stuffed 0 or a restart marker.
        for (;;) {
            const void* found = std::memchr(data + at, 0xFF, size - at);
            if (found == nullptr) return 0;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
            if (size - at < 2) return 0;
            const unsigned char next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
                continue;
            }
            if (next == 0xFF) {
                ++at;  // a fill byte; the marker follows
                continue;
            }
            break;
        }
    }
    return 0;
}

namespace {

bool isJpeg(std::uint32_t pixelFormat) {
    return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

// 8-bit Bayer: libv4lconvert reads `height` rows of `width` bytes, bytesperline apart.
bool isBayer(std::uint32_t pixelFormat) {
    return pixelFormat == V4L2_PIX_FMT_SBGGR8 || pixelFormat == V4L2_PIX_FMT_SGBRG8 ||
           pixelFormat == V4L2_PIX_FMT_SGRBG8 || pixelFormat == V4L2_PIX_FMT_SRGGB8;
}

static_assert(std::uint64_t{kMaxFrameSide} * kMaxFrameSide * 4 <= INT_MAX,
              "a frame of the largest side fits an int, decoded or as 32-bit words");

}  // namespace

void FrameConverter::DecoderDeleter::operator()(v4lconvert_data* decoder) const {
    v4lconvert_destroy(decoder);
}

void FrameConverter::JpegDeleter::operator()(void* decoder) const { tjDestroy(decoder); }

bool FrameConverter::decodeJpeg(const unsigned char* data, std::size_t size,
                                std::uint32_t* target) {
    // What follows the end-of-image marker (the zeros or other bytes some cameras fill their
    // payload with) is no part of the picture.
    size = jpegLength(data, size);
    if (size == 0) return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(jpeg_.get(), data, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colourspace) != 0 ||
        width != static_cast<int>(source_.width) || height != static_cast<int>(source_.height)) {
        return false;
    }
    // Any warning (corrupt data, a premature end) drops the frame.
    if (target == nullptr) {
        return tjDecompress2(jpeg_.get(), data, static_cast<unsigned long>(size), decoded_.data(),
                             width, width * 3, height, TJPF_RGB, TJFLAG_STOPONWARNING) == 0;
    }
    // Straight into the words 0x00RRGGBB: their bytes in memory order, the top one last on a
    // little-endian machine. TurboJPEG fills that byte with 0xFF.
    constexpr int kWordOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? TJPF_BGRX : TJPF_XRGB;
    if (tjDecompress2(jpeg_.get(), data, static_cast<unsigned long>(size),
                      reinterpret_cast<unsigned char*>(target), width, width * 4, height,
                      kWordOrder, TJFLAG_STOPONWARNING) != 0) {
        return false;
    }
    const std::size_t count = std::size_t{source_.width} * source_.height;
    for (std::size_t i = 0; i < count; ++i) target[i] &= 0x00FFFFFFU;
    return true;
}

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

bool FrameConverter::supports(std::uint32_t pixelFormat) {
    return findRaw(pixelFormat) != nullptr || decodedIndex(pixelFormat) >= 0;
}

int FrameConverter::rank(std::uint32_t pixelFormat) {
    const RawFormat* raw = findRaw(pixelFormat);
    if (raw != nullptr) return static_cast<int>(raw - std::begin(kRawFormats));
    return static_cast<int>(std::size(kRawFormats)) + std::max(0, decodedIndex(pixelFormat));
}

bool FrameConverter::configureScaler(int avFormat, const FrameFormat& colour, camera::Size target) {
    const camera::YuvColour yuv{colourMatrix(colour),
                                colour.quantization == V4L2_QUANTIZATION_FULL_RANGE};
    target_ = target;
    if (!scaler_.configure(avFormat, crop_, target, yuv)) {
        error_ = "the scaler refuses this size or format";
        return false;
    }
    return true;
}

RawLayout rawLayout(const FrameFormat& source, CropRect crop) {
    RawLayout layout;
    const RawFormat* raw = findRaw(source.pixelFormat);
    if (raw == nullptr) {
        layout.error = "no conversion from " + fourccText(source.pixelFormat);
        return layout;
    }
    if (source.planeCount != raw->memoryPlanes) {
        layout.error = "unexpected number of buffer planes";
        return layout;
    }
    const AVPixelFormat format = raw->avFormat;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const int imagePlanes = av_pix_fmt_count_planes(format);
    const auto width = static_cast<int>(source.width);
    const int lumaRow = av_image_get_linesize(format, width, 0);
    // All in 64 bits, so nothing wraps in a 32-bit size_t; no V4L2 buffer exceeds 32 bits.
    std::uint64_t required[VIDEO_MAX_PLANES] = {};
    std::uint64_t planeStart = 0;  // where the plane begins in a one-buffer layout
    for (int p = 0; p < imagePlanes; ++p) {
        const bool chroma = p > 0 && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        const std::uint32_t shiftY = chroma ? desc->log2_chroma_h : 0;
        const std::uint32_t rows = (source.height + (1U << shiftY) - 1) >> shiftY;
        const int rowBytes = av_image_get_linesize(format, width, p);
        if (rowBytes <= 0 || lumaRow <= 0) {
            layout.error = "unexpected image layout";
            return layout;
        }
        RawLayout::Plane plane;
        std::uint64_t stride;
        std::uint64_t start = 0;
        if (raw->memoryPlanes == 1) {
            // One buffer: bytesperline describes the first plane (0: rows as long as the
            // picture's); the others follow it, their strides scaled alike.
            const std::uint32_t luma = source.planes[0].bytesPerLine != 0
                                           ? source.planes[0].bytesPerLine
                                           : static_cast<std::uint32_t>(lumaRow);
            stride = std::uint64_t{luma} * static_cast<unsigned>(rowBytes) /
                     static_cast<unsigned>(lumaRow);
            start = planeStart;
        } else {
            stride = source.planes[p].bytesPerLine != 0 ? source.planes[p].bytesPerLine
                                                        : static_cast<std::uint32_t>(rowBytes);
            plane.memoryPlane = static_cast<std::uint32_t>(p);
        }
        if (stride < static_cast<std::uint64_t>(rowBytes) || stride > INT_MAX / 2) {
            layout.error = "bytesperline shorter than a row";
            return layout;
        }
        plane.stride = static_cast<int>(stride);
        const int cropBytes =
            crop.x == 0 ? 0 : av_image_get_linesize(format, static_cast<int>(crop.x), p);
        const std::uint64_t offset = start + std::uint64_t{crop.y >> shiftY} * stride +
                                     static_cast<std::uint64_t>(std::max(0, cropBytes));
        const std::uint64_t end =
            start + stride * (rows - 1) + static_cast<std::uint64_t>(rowBytes);
        if (end > UINT32_MAX) {
            layout.error = "frame larger than a buffer can hold";
            return layout;
        }
        plane.offset = static_cast<std::size_t>(offset);
        required[plane.memoryPlane] = std::max(required[plane.memoryPlane], end);
        planeStart += stride * rows;
        layout.planes.push_back(plane);
    }
    if (raw->swapChroma && layout.planes.size() == 3) {
        std::swap(layout.planes[1], layout.planes[2]);
    }
    for (std::uint32_t m = 0; m < VIDEO_MAX_PLANES; ++m) {
        layout.required[m] = static_cast<std::size_t>(required[m]);
    }
    return layout;
}

bool FrameConverter::configure(const FrameFormat& source, camera::Size target, int deviceFd) {
    error_.clear();
    scaler_.reset();
    decoder_.reset();
    jpeg_.reset();
    planes_.clear();
    std::fill(std::begin(required_), std::end(required_), 0);
    for (camera::GuardedBuffer& copy : copies_) copy.reset();
    decoderStride_ = 0;
    decoderInput_ = 0;
    decodedBytes_ = 0;
    decodeIntoTarget_ = false;
    decoded_.reset();
    source_ = source;
    deviceFd_ = deviceFd;
    // Every size product below stays far inside an int and a 32-bit size_t, whatever the driver
    // claims, and the caller's picture is one it can hold.
    if (source.width == 0 || source.height == 0 || source.width > kMaxFrameSide ||
        source.height > kMaxFrameSide || target.width == 0 || target.height == 0 ||
        target.width > INT_MAX / 4 || std::uint64_t{target.width} * target.height > SIZE_MAX / 4) {
        error_ = "empty or oversized frame";
        return false;
    }
    if (const RawFormat* raw = findRaw(source.pixelFormat)) {
        return configureRaw(raw->avFormat, target);
    }
    if (decodedIndex(source.pixelFormat) >= 0) return configureDecoder(target);
    error_ = "no conversion from " + fourccText(source.pixelFormat);
    return false;
}

void FrameConverter::cropFor(int avFormat, camera::Size target) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(avFormat));
    crop_ = centreCrop({source_.width, source_.height}, target, 1U << desc->log2_chroma_w,
                       1U << desc->log2_chroma_h);
}

bool FrameConverter::configureRaw(int avFormat, camera::Size target) {
    cropFor(avFormat, target);
    RawLayout layout = rawLayout(source_, crop_);
    if (!layout.error.empty()) {
        error_ = layout.error;
        return false;
    }
    if (!configureScaler(avFormat, source_, target)) return false;
    planes_ = std::move(layout.planes);
    std::copy(std::begin(layout.required), std::end(layout.required), std::begin(required_));
    for (std::uint32_t m = 0; m < VIDEO_MAX_PLANES; ++m) {
        if (required_[m] == 0) continue;
        copies_[m] = camera::GuardedBuffer(required_[m] + kScalerOverread);
        if (!copies_[m].valid()) {
            error_ = "no memory for a frame";
            return false;
        }
    }
    return true;
}

bool FrameConverter::configureDecoder(camera::Size target) {
    if (source_.planeCount != 1) {
        error_ = "unexpected number of buffer planes";
        return false;
    }
    // The row length handed to libv4lconvert: the driver's, or when it leaves bytesperline 0
    // (as the V4L2 API lets it), the picture's natural one: a byte a pixel for Bayer and for
    // the vendor formats' luma. Compressed formats have no rows.
    decoderStride_ = source_.planes[0].bytesPerLine;
    if (decoderStride_ == 0 && !isJpeg(source_.pixelFormat) &&
        source_.pixelFormat != V4L2_PIX_FMT_PJPG) {
        decoderStride_ = source_.width;
    }
    if (isBayer(source_.pixelFormat)) {
        // libv4lconvert's demosaic works on 2x2 cells and writes past a picture of 1 pixel a
        // side; every Bayer sensor has even sides.
        if (source_.width % 2 != 0 || source_.height % 2 != 0) {
            error_ = "a Bayer frame of odd sides";
            return false;
        }
        // It also reads past a frame 2 pixels wide, whatever its row length; no sensor is.
        if (source_.width < 4) {
            error_ = "a Bayer frame narrower than 4 pixels";
            return false;
        }
        if (decoderStride_ < source_.width || decoderStride_ > INT_MAX / kMaxFrameSide) {
            error_ = "bytesperline shorter than a row";
            return false;
        }
        // The last row needs only its own bytes.
        decoderInput_ = std::size_t{decoderStride_} * (source_.height - 1) + source_.width;
    } else {
        decoderInput_ = 1;
    }
    if (isJpeg(source_.pixelFormat)) {
        // JPEG through TurboJPEG, which can stop at the first warning: libjpeg warns of data
        // lost inside a frame (a lost USB packet) and would go on to fill the rest grey.
        jpeg_.reset(tjInitDecompress());
        if (!jpeg_) {
            error_ = "TurboJPEG cannot be set up";
            return false;
        }
    } else {
        decoder_.reset(v4lconvert_create_with_dev_ops(deviceFd_, nullptr, &kDecoderOps));
        if (!decoder_) {
            error_ = "libv4lconvert cannot be set up";
            return false;
        }
    }
    cropFor(AV_PIX_FMT_RGB24, target);
    // A JPEG frame of the requested size is decoded straight into the caller's words: no
    // decoded copy, and no second pass over the picture to widen it to words.
    decodeIntoTarget_ = jpeg_ && target.width == source_.width && target.height == source_.height;
    decodedBytes_ = std::size_t{source_.width} * source_.height * 3;  // < INT_MAX, as checked
    if (!decodeIntoTarget_) {
        decoded_ = camera::GuardedBuffer(decodedBytes_ + kScalerOverread);
        if (!decoded_.valid()) {
            error_ = "no memory for a decoded frame";
            return false;
        }
    }
    return configureScaler(AV_PIX_FMT_RGB24, source_, target);
}

std::size_t FrameConverter::requiredBytes(std::uint32_t plane) const {
    if (plane >= VIDEO_MAX_PLANES) return 0;
    if (decoder_ || jpeg_) return plane == 0 ? decoderInput_ : 0;
    return required_[plane];
}

bool FrameConverter::scale(const unsigned char* const* planes, const int* strides,
                           std::uint32_t* target) {
    return scaler_.scale(planes, strides, target);
}

bool FrameConverter::convert(const FramePlanes& frame, std::uint32_t* target) {
    if (!scaler_) return false;
    const unsigned char* planes[4] = {};
    int strides[4] = {};

    if (!decoder_ && !jpeg_) {
        const unsigned char* sources[VIDEO_MAX_PLANES] = {};
        for (std::uint32_t m = 0; m < VIDEO_MAX_PLANES; ++m) {
            if (required_[m] == 0) continue;
            if (m >= frame.count || frame.data[m] == nullptr || frame.size[m] < required_[m]) {
                return false;  // a short frame: part of the picture is missing
            }
            sources[m] = frame.data[m];
            // Mostly the mapping's last page has room to spare; when the frame ends too near it
            // (a frame of whole pages), the scaler reads a copy instead.
            if (std::max(frame.readable[m], frame.size[m]) < required_[m] + kScalerOverread) {
                std::memcpy(copies_[m].data(), frame.data[m], required_[m]);
                sources[m] = copies_[m].data();
            }
        }
        for (std::size_t p = 0; p < planes_.size(); ++p) {
            planes[p] = sources[planes_[p].memoryPlane] + planes_[p].offset;
            strides[p] = planes_[p].stride;
        }
        return scale(planes, strides, target);
    }

    // A frame shorter than its rows is dropped: libv4lconvert would read past it.
    if (frame.count < 1 || frame.data[0] == nullptr || frame.size[0] < decoderInput_) return false;
    if (jpeg_) {
        if (decodeIntoTarget_) return decodeJpeg(frame.data[0], frame.size[0], target);
        if (!decodeJpeg(frame.data[0], frame.size[0], nullptr)) return false;
        return scaleDecoded(target);
    }
    v4l2_format from{};
    from.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    from.fmt.pix.width = source_.width;
    from.fmt.pix.height = source_.height;
    from.fmt.pix.pixelformat = source_.pixelFormat;
    from.fmt.pix.field = V4L2_FIELD_NONE;
    from.fmt.pix.bytesperline = decoderStride_;
    from.fmt.pix.sizeimage = source_.planes[0].sizeImage;
    v4l2_format to = from;
    to.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    to.fmt.pix.bytesperline = source_.width * 3;
    to.fmt.pix.sizeimage = static_cast<std::uint32_t>(decodedBytes_);
    const int bytes =
        v4lconvert_convert(decoder_.get(), &from, &to, const_cast<unsigned char*>(frame.data[0]),
                           static_cast<int>(std::min<std::size_t>(frame.size[0], INT_MAX)),
                           decoded_.data(), static_cast<int>(decodedBytes_));
    if (bytes < 0 || static_cast<std::size_t>(bytes) < decodedBytes_) {
        // A frame that does not decode (a broken MJPEG frame) is dropped. The
        // decoder can be left mid-frame by it and refuse the good frames
        // after, so the next frame gets a fresh one.
        decoder_.reset(v4lconvert_create_with_dev_ops(deviceFd_, nullptr, &kDecoderOps));
        if (!decoder_) scaler_.reset();
        return false;
    }
    return scaleDecoded(target);
}

bool FrameConverter::scaleDecoded(std::uint32_t* target) {
    const unsigned char* planes[4] = {};
    int strides[4] = {};
    const int rowBytes = static_cast<int>(source_.width * 3);
    planes[0] = decoded_.data() + std::size_t{crop_.y} * static_cast<std::size_t>(rowBytes) +
                std::size_t{crop_.x} * 3;
    strides[0] = rowBytes;
    return scale(planes, strides, target);
}

}  // namespace linuxcam
