// Format choice, buffer layout and frame timing for capture through PipeWire.
#include "linux_camera/pipewire/pipewire_format.h"

#include <spa/buffer/buffer.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <cstring>

namespace linuxcam {
namespace {

// A SPA raw video format and the V4L2 fourcc with the same byte layout.
struct FormatPair {
    std::uint32_t spaFormat;
    std::uint32_t pixelFormat;
};

// The raw formats whose bytes PipeWire and V4L2 lay out alike (as PipeWire's own V4L2 source
// pairs them): SPA names the bytes in memory order, V4L2's 32-bit codes likewise.
constexpr FormatPair kRawPairs[] = {
    {SPA_VIDEO_FORMAT_YUY2, V4L2_PIX_FMT_YUYV},    {SPA_VIDEO_FORMAT_UYVY, V4L2_PIX_FMT_UYVY},
    {SPA_VIDEO_FORMAT_YVYU, V4L2_PIX_FMT_YVYU},    {SPA_VIDEO_FORMAT_NV12, V4L2_PIX_FMT_NV12},
    {SPA_VIDEO_FORMAT_NV21, V4L2_PIX_FMT_NV21},    {SPA_VIDEO_FORMAT_NV16, V4L2_PIX_FMT_NV16},
    {SPA_VIDEO_FORMAT_I420, V4L2_PIX_FMT_YUV420},  {SPA_VIDEO_FORMAT_YV12, V4L2_PIX_FMT_YVU420},
    {SPA_VIDEO_FORMAT_Y42B, V4L2_PIX_FMT_YUV422P}, {SPA_VIDEO_FORMAT_BGRx, V4L2_PIX_FMT_XBGR32},
    {SPA_VIDEO_FORMAT_BGRA, V4L2_PIX_FMT_ABGR32},  {SPA_VIDEO_FORMAT_xRGB, V4L2_PIX_FMT_XRGB32},
    {SPA_VIDEO_FORMAT_ARGB, V4L2_PIX_FMT_ARGB32},  {SPA_VIDEO_FORMAT_RGBx, V4L2_PIX_FMT_RGBX32},
    {SPA_VIDEO_FORMAT_RGBA, V4L2_PIX_FMT_RGBA32},  {SPA_VIDEO_FORMAT_xBGR, V4L2_PIX_FMT_BGRX32},
    {SPA_VIDEO_FORMAT_ABGR, V4L2_PIX_FMT_BGRA32},  {SPA_VIDEO_FORMAT_RGB, V4L2_PIX_FMT_RGB24},
    {SPA_VIDEO_FORMAT_BGR, V4L2_PIX_FMT_BGR24},    {SPA_VIDEO_FORMAT_RGB16, V4L2_PIX_FMT_RGB565},
    {SPA_VIDEO_FORMAT_RGB15, V4L2_PIX_FMT_RGB555}, {SPA_VIDEO_FORMAT_GRAY8, V4L2_PIX_FMT_GREY},
};

// A frame rate as frames per second, and the faster of two (0/x is no rate).
bool faster(const spa_fraction& a, const spa_fraction& b) {
    // A rate with a zero part never wins, and any real rate beats one, so a search starting from
    // 0/1 takes the first real value.
    if (a.num == 0 || a.denom == 0) return false;
    if (b.num == 0 || b.denom == 0) return true;
    // Cross-multiplied in 64 bits, which two 32-bit factors cannot overflow: 30/1 against 60/2
    // gives 60 against 60, so neither is faster.
    return std::uint64_t{a.num} * b.denom > std::uint64_t{b.num} * a.denom;
}

// The values of a property: one, or a choice's values (its default first). Each is checked to
// be of `type` and `size` bytes; empty when it is not.
template <typename T>
std::vector<T> propertyValues(const spa_pod* object, std::uint32_t key, std::uint32_t type,
                              std::uint32_t* choice) {
    std::vector<T> values;
    *choice = SPA_CHOICE_None;
    // An absent property gives no values, with `choice` left at None.
    const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
    if (prop == nullptr) return values;
    // spa_pod_get_values trusts a choice's size: one too short for a choice's own header would
    // make it count values that are not there.
    if (prop->value.type == SPA_TYPE_Choice && !spa_pod_is_choice(&prop->value)) return values;
    std::uint32_t count = 0;
    // `count` is 1 for a plain value; for a choice it counts the default and the alternatives
    // alike.
    const spa_pod* first = spa_pod_get_values(&prop->value, &count, choice);
    // The type and size must match T exactly, so a fraction is never read as a rectangle and no
    // copy reads more than a value holds.
    if (first == nullptr || first->type != type || first->size != sizeof(T)) return values;
    // A choice's children are `count` bodies of `size` bytes each, inside the property.
    const std::uint32_t bodySize = SPA_POD_BODY_SIZE(&prop->value);
    // The division avoids overflowing a product. Example: a Range of rectangles counts 3 and needs
    // 16 bytes of choice header plus 3 times 8.
    if (*choice != SPA_CHOICE_None &&
        (bodySize < sizeof(spa_pod_choice_body) ||
         (bodySize - sizeof(spa_pod_choice_body)) / sizeof(T) < count)) {
        return values;
    }
    // Values lie back to back after the first pod's header, and each is copied out rather than
    // read in place.
    const auto* body = static_cast<const unsigned char*>(SPA_POD_BODY_CONST(first));
    for (std::uint32_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, body + std::size_t{i} * sizeof(T), sizeof(T));
        values.push_back(value);
    }
    return values;
}

// A range or step gives one size, the nearest to `request`; a single value or enumeration gives
// each valid size in order.
std::vector<camera::Size> offeredSizes(const spa_pod* object, camera::Size request) {
    std::uint32_t choice = SPA_CHOICE_None;
    const auto values =
        propertyValues<spa_rectangle>(object, SPA_FORMAT_VIDEO_size, SPA_TYPE_Rectangle, &choice);
    std::vector<camera::Size> sizes;
    if (values.empty()) return sizes;
    auto add = [&](camera::Size size) {
        // Sizes with a zero side or a side over kMaxFrameSide are dropped, and so are repeats,
        // such as an enumeration's default repeated among its values.
        if (size.width == 0 || size.height == 0 || size.width > kMaxFrameSide ||
            size.height > kMaxFrameSide) {
            return;
        }
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    };
    if ((choice == SPA_CHOICE_Range && values.size() >= 3) ||
        (choice == SPA_CHOICE_Step && values.size() >= 4)) {
        // Values are default, minimum, maximum and, for Step, the step; the default is not used
        // here.
        camera::SizeRange range{
            {values[1].width, values[1].height}, {values[2].width, values[2].height}, {1, 1}};
        if (choice == SPA_CHOICE_Step) range.step = {values[3].width, values[3].height};
        // A zero step becomes 1, and a plain Range steps by 1.
        range.step.width = std::max<std::uint32_t>(range.step.width, 1);
        range.step.height = std::max<std::uint32_t>(range.step.height, 1);
        // An inverted range gives no size at all.
        if (range.min.width <= range.max.width && range.min.height <= range.max.height) {
            add(camera::nearestInRange(range, request));
        }
        return sizes;
    }
    // One size, or an enumeration (whose default is one of its values).
    for (const spa_rectangle& value : values) add({value.width, value.height});
    return sizes;
}

// The fastest rate offered, as a frame interval; 0/0 when none is.
camera::Fraction fastestOffered(const spa_pod* object) {
    std::uint32_t choice = SPA_CHOICE_None;
    const auto values = propertyValues<spa_fraction>(object, SPA_FORMAT_VIDEO_framerate,
                                                     SPA_TYPE_Fraction, &choice);
    spa_fraction best{0, 1};
    if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && values.size() >= 3) {
        // The maximum is taken as the fastest, without comparing the values.
        best = values[2];  // the top of the range
    } else {
        for (const spa_fraction& value : values) {
            if (faster(value, best)) best = value;
        }
    }
    if (best.num == 0 || best.denom == 0) return {};
    // The rate turned into an interval: 30/1 frames per second becomes 1/30.
    return {best.denom, best.num};
}

std::vector<std::uint32_t> offeredFourccs(const spa_pod* object, std::uint32_t subtype) {
    std::vector<std::uint32_t> fourccs;
    // MJPEG gives its fourcc without the format property being read; subtypes other than raw and
    // MJPEG give none.
    if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
        fourccs.push_back(V4L2_PIX_FMT_MJPEG);
        return fourccs;
    }
    if (subtype != SPA_MEDIA_SUBTYPE_raw) return fourccs;
    std::uint32_t choice = SPA_CHOICE_None;
    for (std::uint32_t format :
         propertyValues<std::uint32_t>(object, SPA_FORMAT_VIDEO_format, SPA_TYPE_Id, &choice)) {
        // Formats that fourccForSpaFormat maps to 0 (unknown or unconvertible) are dropped, and so
        // are repeats such as an enumeration's default.
        const std::uint32_t fourcc = fourccForSpaFormat({subtype, format});
        if (fourcc != 0 && std::find(fourccs.begin(), fourccs.end(), fourcc) == fourccs.end()) {
            fourccs.push_back(fourcc);
        }
    }
    return fourccs;
}

// An enum field that SPA's parser filled from a server's number: read as the number, since a
// value outside the enum's list is no value of the C++ enum type.
template <typename Enum>
std::uint32_t numberOf(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(std::uint32_t), "SPA's enums are 32 bits");
    std::uint32_t number = 0;
    std::memcpy(&number, &field, sizeof number);
    return number;
}

// Whether a property that is a choice holds at least one whole value. SPA's parser takes a
// choice's first value without looking whether the choice's body holds it: a choice of no
// values would make it read past the property.
bool holdsAValue(const spa_pod_prop& prop) {
    if (prop.value.type != SPA_TYPE_Choice) return true;
    // spa_pod_is_choice comes first, so the choice's fields are only read from a pod big enough to
    // hold its header.
    return spa_pod_is_choice(&prop.value) && SPA_POD_CHOICE_VALUE_SIZE(&prop.value) != 0 &&
           SPA_POD_CHOICE_N_VALUES(&prop.value) != 0;
}

// Whether every choice among the object's properties holds a value, for SPA's parser to read
// the whole object.
bool choicesHoldTheirValues(const spa_pod* param) {
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop = nullptr;
    // Stops at the first property that fails; a Format object holding no property at all passes.
    SPA_POD_OBJECT_FOREACH(object, prop) {
        if (!holdsAValue(*prop)) return false;
    }
    return true;
}

bool isVideoFormat(const spa_pod* param, std::uint32_t* subtype) {
    // Only Format objects; an absent mediaType or mediaSubtype is left for spa_format_parse to
    // refuse.
    if (param == nullptr || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)) return false;
    // The two properties spa_format_parse reads; the others are read value by value.
    for (const std::uint32_t key : {SPA_FORMAT_mediaType, SPA_FORMAT_mediaSubtype}) {
        const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, key);
        if (prop != nullptr && !holdsAValue(*prop)) return false;
    }
    std::uint32_t mediaType = 0;
    // A parse that succeeds still fails for any media type but video; `subtype` is written by the
    // parse.
    return spa_format_parse(param, &mediaType, subtype) >= 0 && mediaType == SPA_MEDIA_TYPE_video;
}

}  // namespace

std::uint32_t fourccForSpaFormat(SpaVideoFormat format) {
    // MJPEG maps whatever `format` holds; a raw format not in kRawPairs, or whose fourcc
    // FrameConverter cannot convert, gives 0, so callers treat both alike.
    if (format.subtype == SPA_MEDIA_SUBTYPE_mjpg) return V4L2_PIX_FMT_MJPEG;
    if (format.subtype != SPA_MEDIA_SUBTYPE_raw) return 0;
    for (const FormatPair& pair : kRawPairs) {
        if (pair.spaFormat == format.format) {
            return FrameConverter::supports(pair.pixelFormat) ? pair.pixelFormat : 0;
        }
    }
    return 0;
}

std::optional<SpaVideoFormat> spaFormatForFourcc(std::uint32_t pixelFormat) {
    // The reverse mapping, without the FrameConverter check; MJPEG has no raw format, so 0 fills
    // it.
    if (pixelFormat == V4L2_PIX_FMT_MJPEG) return SpaVideoFormat{SPA_MEDIA_SUBTYPE_mjpg, 0};
    for (const FormatPair& pair : kRawPairs) {
        if (pair.pixelFormat == pixelFormat) {
            return SpaVideoFormat{SPA_MEDIA_SUBTYPE_raw, pair.spaFormat};
        }
    }
    return std::nullopt;
}

// Each video param gives every pairing of its convertible fourccs and its sizes, all with the
// param's fastest interval. Example: a raw param enumerating YUY2 and NV12 at 640x480 and 1280x720
// gives four options when both convert; params with no convertible format are skipped.
std::vector<camera::FormatOption> offeredOptions(const std::vector<const spa_pod*>& params,
                                                 camera::Size request) {
    std::vector<camera::FormatOption> options;
    for (const spa_pod* param : params) {
        std::uint32_t subtype = 0;
        if (!isVideoFormat(param, &subtype)) continue;
        const std::vector<std::uint32_t> fourccs = offeredFourccs(param, subtype);
        if (fourccs.empty()) continue;
        const std::vector<camera::Size> sizes = offeredSizes(param, request);
        const camera::Fraction interval = fastestOffered(param);
        for (std::uint32_t fourcc : fourccs) {
            for (const camera::Size& size : sizes) {
                options.push_back({fourcc, size, interval, FrameConverter::rank(fourcc)});
            }
        }
    }
    return options;
}

bool buildFormatRequests(spa_pod_builder* builder,
                         const std::optional<camera::FormatOption>& choice,
                         std::vector<const spa_pod*>* params) {
    // The pods point into the builder's buffer and stay valid only as long as it does; on a false
    // return, params holds what was built before.
    params->clear();
    // The defaults of the broad requests below; a choice whose fourcc has no SPA format leaves
    // them at 640x480 and 30/1.
    spa_rectangle preferredSize{640, 480};
    spa_fraction preferredRate{30, 1};
    if (choice) {
        const std::optional<SpaVideoFormat> format = spaFormatForFourcc(choice->pixelFormat);
        if (format) {
            preferredSize = {choice->size.width, choice->size.height};
            spa_pod_frame frame;
            spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format,
                                        SPA_PARAM_EnumFormat);
            // A fixed format, single values and no choices, placed first so the chosen option is
            // the first asked for.
            spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                                SPA_FORMAT_mediaSubtype, SPA_POD_Id(format->subtype), 0);
            if (format->subtype == SPA_MEDIA_SUBTYPE_raw) {
                spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_format, SPA_POD_Id(format->format),
                                    0);
            }
            spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&preferredSize),
                                0);
            // A client that names no rate gets the camera's first, 1/1 on some: name the
            // fastest.
            if (choice->fastestInterval.known()) {
                // The interval turned back into a rate, 1/30 into 30/1; it also becomes the
                // default rate of the broad requests.
                preferredRate = {choice->fastestInterval.denominator,
                                 choice->fastestInterval.numerator};
                spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_framerate,
                                    SPA_POD_Fraction(&preferredRate), 0);
            }
            const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
            // Null when the builder's buffer could not hold the object.
            if (pod == nullptr) return false;
            params->push_back(pod);
        }
    }
    // Whatever a running stream has: every convertible raw format, then MJPEG, any size, any
    // rate.
    const spa_rectangle minSize{1, 1}, maxSize{kMaxFrameSide, kMaxFrameSide};
    // Rates from 0/1 to 1000/1, sizes up to kMaxFrameSide on each side.
    const spa_fraction minRate{0, 1}, maxRate{1000, 1};
    for (const std::uint32_t subtype : {SPA_MEDIA_SUBTYPE_raw, SPA_MEDIA_SUBTYPE_mjpg}) {
        spa_pod_frame frame;
        spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(subtype), 0);
        if (subtype == SPA_MEDIA_SUBTYPE_raw) {
            std::vector<std::uint32_t> formats;
            // Only convertible formats, in table order, so the first of them becomes the default.
            for (const FormatPair& pair : kRawPairs) {
                if (FrameConverter::supports(pair.pixelFormat)) formats.push_back(pair.spaFormat);
            }
            // With nothing convertible the raw object is popped and left out, and only the MJPEG
            // request is built.
            if (formats.empty()) {
                spa_pod_builder_pop(builder, &frame);
                continue;
            }
            spa_pod_frame choiceFrame;
            spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_format, 0);
            spa_pod_builder_push_choice(builder, &choiceFrame, SPA_CHOICE_Enum, 0);
            spa_pod_builder_id(builder, formats.front());  // the default
            // An Enum choice holds its default and then all alternatives, so the first format
            // appears twice.
            for (std::uint32_t format : formats) spa_pod_builder_id(builder, format);
            spa_pod_builder_pop(builder, &choiceFrame);
        }
        spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&preferredSize, &minSize, &maxSize),
                            SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&preferredRate, &minRate, &maxRate), 0);
        const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
        if (pod == nullptr) return false;
        params->push_back(pod);
    }
    return true;
}

bool frameFormatFromParam(const spa_pod* param, FrameFormat* format, camera::Fraction* interval) {
    std::uint32_t subtype = 0;
    // Every choice is checked before the full parse below reads the object's properties.
    if (!isVideoFormat(param, &subtype) || !choicesHoldTheirValues(param)) return false;
    FrameFormat result;
    spa_fraction rate{0, 1};
    if (subtype == SPA_MEDIA_SUBTYPE_raw) {
        spa_video_info_raw raw{};
        if (spa_format_video_raw_parse(param, &raw) < 0) return false;
        // An unknown or unconvertible raw format gives 0 here, refused below.
        result.pixelFormat = fourccForSpaFormat({subtype, numberOf(raw.format)});
        result.width = raw.size.width;
        result.height = raw.size.height;
        rate = raw.framerate;
        switch (numberOf(raw.color_range)) {
            case SPA_VIDEO_COLOR_RANGE_0_255:
                result.quantization = V4L2_QUANTIZATION_FULL_RANGE;
                break;
            case SPA_VIDEO_COLOR_RANGE_16_235:
                result.quantization = V4L2_QUANTIZATION_LIM_RANGE;
                break;
            default:
                break;  // unknown: YUV from a camera is limited range
        }
        // Any other matrix, unknown ones included, is taken as BT.601.
        switch (numberOf(raw.color_matrix)) {
            case SPA_VIDEO_COLOR_MATRIX_BT709:
                result.ycbcrEncoding = V4L2_YCBCR_ENC_709;
                break;
            case SPA_VIDEO_COLOR_MATRIX_SMPTE240M:
                result.ycbcrEncoding = V4L2_YCBCR_ENC_SMPTE240M;
                break;
            case SPA_VIDEO_COLOR_MATRIX_BT2020:
                result.ycbcrEncoding = V4L2_YCBCR_ENC_BT2020;
                break;
            default:
                result.ycbcrEncoding = V4L2_YCBCR_ENC_601;
                break;
        }
    } else if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
        spa_video_info_mjpg mjpg{};
        if (spa_format_video_mjpg_parse(param, &mjpg) < 0) return false;
        result.pixelFormat = V4L2_PIX_FMT_MJPEG;
        result.width = mjpg.size.width;
        result.height = mjpg.size.height;
        rate = mjpg.framerate;
    } else {
        return false;
    }
    // The outputs are only written after this check, so on every false return format and interval
    // keep what the caller had; a rate of 30/1 gives an interval of 1/30, a zero rate an unknown
    // interval.
    if (result.pixelFormat == 0 || result.width == 0 || result.height == 0) return false;
    *format = result;
    *interval = rate.num != 0 && rate.denom != 0 ? camera::Fraction{rate.denom, rate.num}
                                                 : camera::Fraction{};
    return true;
}

// planes and stride are reset first, so every false return leaves no plane and a stride of 0.
bool framePlanesFromData(const BufferData& data, FramePlanes* planes, std::uint32_t* stride) {
    *planes = FramePlanes{};
    *stride = 0;
    // Refused: no mapping, an empty block, a chunk flagged corrupted, or a negative stride.
    if (data.base == nullptr || data.maxSize == 0 ||
        (data.chunkFlags & static_cast<std::int32_t>(SPA_CHUNK_FLAG_CORRUPTED)) != 0 ||
        data.chunkStride < 0) {
        return false;
    }
    // The chunk's offset is taken modulo the block's size, and its size clamped to the block.
    const std::size_t offset = data.chunkOffset % data.maxSize;
    // Example: maxSize 1000, chunk offset 1200 and size 900 give offset 200 and size min(900, 800)
    // = 800.
    std::size_t size = std::min<std::size_t>(data.chunkSize, data.maxSize - offset);
    if (offset >= data.readable) return false;
    // Then bounded by the readable bytes: readable 600 cuts that size to 400, and an offset at or
    // past readable refuses the buffer.
    size = std::min(size, data.readable - offset);
    if (size == 0) return false;
    planes->count = 1;
    planes->data[0] = data.base + offset;
    planes->size[0] = size;
    // The readable bytes from the plane's start, which may be more than the chunk's size.
    planes->readable[0] = data.readable - offset;
    *stride = static_cast<std::uint32_t>(data.chunkStride);
    return true;
}

std::int64_t frameBeganNs(bool stamped, std::int64_t ptsNs, std::int64_t arrivalNs,
                          std::int64_t intervalNs) {
    // The frame's end is its presentation time when stamped, positive and not after arrival; else
    // arrival. One interval before that is taken as its start, a negative interval counting as 0.
    // Example: pts 1,000,000,000, arrival 1,010,000,000, interval 33,333,333 give 966,666,667.
    const std::int64_t ended = stamped && ptsNs > 0 && ptsNs <= arrivalNs ? ptsNs : arrivalNs;
    return ended - std::max<std::int64_t>(intervalNs, 0);
}

}  // namespace linuxcam
