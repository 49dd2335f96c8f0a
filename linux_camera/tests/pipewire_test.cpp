// Tests of the PipeWire back end's pure parts: the format and size asked of a node from what it
// offers, the negotiated format, where a buffer's frame lies (read from guarded memory, so a
// read past it faults), the begun-after-request rule, camera numbering and the setting.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camera_common/guarded_buffer.h"
#include "linux_camera/backend.h"
#include "linux_camera/pipewire/pipewire_api.h"
#include "linux_camera/pipewire/pipewire_cameras.h"
#include "linux_camera/pipewire/pipewire_format.h"
#include "linux_camera/pipewire/pipewire_session.h"
#include "platform/unique_fd.h"
#include "test_support.h"

namespace linuxcam::testing {
namespace {

using camera::GuardedBuffer;

// Pods built into memory the test owns, as a node's EnumFormat params arrive.
class Pods {
  public:
    Pods() {
        spa_pod_builder_init(&builder_, memory_.data(), static_cast<std::uint32_t>(memory_.size()));
    }

    // One raw format at sizes and rates given as lists: one value is a plain value, more an
    // enumeration (the first also the default), as PipeWire's V4L2 source offers them.
    const spa_pod* raw(std::vector<std::uint32_t> formats, std::vector<spa_rectangle> sizes,
                       std::vector<spa_fraction> rates) {
        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder_, &frame, SPA_TYPE_OBJECT_Format,
                                    SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&builder_, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
        spa_pod_builder_prop(&builder_, SPA_FORMAT_VIDEO_format, 0);
        list(formats, [&](std::uint32_t f) { spa_pod_builder_id(&builder_, f); });
        spa_pod_builder_prop(&builder_, SPA_FORMAT_VIDEO_size, 0);
        list(sizes,
             [&](spa_rectangle r) { spa_pod_builder_rectangle(&builder_, r.width, r.height); });
        if (!rates.empty()) {
            spa_pod_builder_prop(&builder_, SPA_FORMAT_VIDEO_framerate, 0);
            list(rates,
                 [&](spa_fraction f) { spa_pod_builder_fraction(&builder_, f.num, f.denom); });
        }
        return pop(&frame);
    }

    // A stepwise size range (default, min, max, step) and a rate range (default, min, max).
    const spa_pod* stepwise(std::uint32_t format, spa_rectangle min, spa_rectangle max,
                            spa_rectangle step, spa_fraction maxRate) {
        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder_, &frame, SPA_TYPE_OBJECT_Format,
                                    SPA_PARAM_EnumFormat);
        const spa_fraction minRate{1, 1};
        spa_pod_builder_add(&builder_, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                            SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_STEP_Rectangle(&min, &min, &max, &step),
                            SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&minRate, &minRate, &maxRate), 0);
        return pop(&frame);
    }

    const spa_pod* mjpg(spa_rectangle size, spa_fraction rate) {
        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder_, &frame, SPA_TYPE_OBJECT_Format,
                                    SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&builder_, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg),
                            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
        return pop(&frame);
    }

    // A negotiated raw format, as param_changed hands it over.
    const spa_pod* negotiated(std::uint32_t format, spa_rectangle size, spa_fraction rate,
                              std::uint32_t range = SPA_VIDEO_COLOR_RANGE_UNKNOWN) {
        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder_, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
        spa_pod_builder_add(&builder_, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                            SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
                            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_Fraction(&rate), 0);
        if (range != SPA_VIDEO_COLOR_RANGE_UNKNOWN) {
            spa_pod_builder_add(&builder_, SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(range), 0);
        }
        return pop(&frame);
    }

    spa_pod_builder* builder() { return &builder_; }

  private:
    template <typename T, typename Add>
    void list(const std::vector<T>& values, Add add) {
        if (values.size() == 1) {
            add(values[0]);
            return;
        }
        spa_pod_frame choice;
        spa_pod_builder_push_choice(&builder_, &choice, SPA_CHOICE_Enum, 0);
        add(values[0]);
        for (const T& value : values) add(value);
        spa_pod_builder_pop(&builder_, &choice);
    }

    const spa_pod* pop(spa_pod_frame* frame) {
        const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder_, frame));
        EXPECT_NE(pod, nullptr) << "the test's pod memory is too small";
        return pod;
    }

    std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(16384);
    spa_pod_builder builder_{};
};

// A pod's bytes, to be reshaped as a server might send them.
std::vector<std::uint8_t> podBytes(const spa_pod* pod) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(pod);
    return std::vector<std::uint8_t>(first, first + SPA_POD_SIZE(pod));
}

// The first `end` bytes of `bytes`, in memory that ends with them: a read past them faults.
camera::GuardedBuffer endingAfter(const std::vector<std::uint8_t>& bytes, std::size_t end) {
    camera::GuardedBuffer copy = camera::GuardedBuffer::mustHave(end);
    std::memcpy(copy.data(), bytes.data(), end);
    return copy;
}

// vivid as PipeWire offers it: YUY2 and RGB at its webcam sizes, each size with its rates.
std::vector<const spa_pod*> vividOffer(Pods& pods) {
    return {
        pods.raw({SPA_VIDEO_FORMAT_YUY2}, {{640, 360}}, {{1, 1}, {30, 1}, {60, 1}}),
        pods.raw({SPA_VIDEO_FORMAT_YUY2}, {{640, 480}}, {{1, 1}, {15, 1}, {25, 1}}),
        pods.raw({SPA_VIDEO_FORMAT_YUY2}, {{1280, 720}}, {{1, 1}, {10, 1}}),
        pods.raw({SPA_VIDEO_FORMAT_RGB}, {{640, 480}}, {{1, 1}, {25, 1}}),
        // A format the converter cannot read is never offered on.
        pods.raw({SPA_VIDEO_FORMAT_v210}, {{640, 480}}, {{1, 1}, {50, 1}}),
    };
}

struct ChoiceCase {
    const char* name;
    camera::Size request;
    std::uint32_t fourcc;
    camera::Size size;
    camera::Fraction interval;
};

class FormatChoiceFromOffer : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FormatChoiceFromOffer, PicksTheSizeThenTheFastestRateThere) {
    const ChoiceCase& c = GetParam();
    Pods pods;
    const auto options = offeredOptions(vividOffer(pods), c.request);
    const std::optional<camera::FormatOption> choice = camera::chooseFormat(options, c.request);
    ASSERT_TRUE(choice);
    EXPECT_EQ(fourccText(choice->pixelFormat), fourccText(c.fourcc));
    EXPECT_EQ(choice->size.width, c.size.width);
    EXPECT_EQ(choice->size.height, c.size.height);
    EXPECT_EQ(choice->fastestInterval.numerator, c.interval.numerator);
    EXPECT_EQ(choice->fastestInterval.denominator, c.interval.denominator);
}

INSTANTIATE_TEST_SUITE_P(
    Vivid, FormatChoiceFromOffer,
    ::testing::Values(
        // Both formats offer 640x480 at 25/s; YUYV converts cheaper.
        ChoiceCase{"exact", {640, 480}, V4L2_PIX_FMT_YUYV, {640, 480}, {1, 25}},
        ChoiceCase{"wide", {1280, 720}, V4L2_PIX_FMT_YUYV, {1280, 720}, {1, 10}},
        // No square size: the one that covers it and loses the least of the view (4:3).
        ChoiceCase{"square", {360, 360}, V4L2_PIX_FMT_YUYV, {640, 480}, {1, 25}},
        ChoiceCase{"small", {320, 240}, V4L2_PIX_FMT_YUYV, {640, 480}, {1, 25}},
        ChoiceCase{"huge", {4000, 3000}, V4L2_PIX_FMT_YUYV, {1280, 720}, {1, 10}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PipeWireOffer, StepwiseSizesGiveTheNearestOnTheGridAndTheTopRate) {
    Pods pods;
    const auto options = offeredOptions(
        {pods.stepwise(SPA_VIDEO_FORMAT_NV12, {16, 16}, {1920, 1080}, {16, 8}, {30, 1})},
        {650, 487});
    ASSERT_EQ(options.size(), 1U);
    EXPECT_EQ(options[0].pixelFormat, V4L2_PIX_FMT_NV12);
    EXPECT_EQ(options[0].size.width % 16, 0U);
    EXPECT_EQ(options[0].size.height % 8, 0U);
    EXPECT_LE(
        options[0].size.width > 650 ? options[0].size.width - 650 : 650 - options[0].size.width,
        8U);
    EXPECT_EQ(options[0].fastestInterval.numerator, 1U);
    EXPECT_EQ(options[0].fastestInterval.denominator, 30U);
}

TEST(PipeWireOffer, EnumeratedFormatsMjpegAndOtherParamsAreReadOrLeftOut) {
    Pods pods;
    const auto options = offeredOptions(
        {pods.raw({SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_v210},
                  {{320, 240}, {640, 480}}, {{30, 1}}),
         pods.mjpg({1280, 720}, {30, 1}),
         // Not video: left out.
         nullptr},
        {640, 480});
    // Two convertible raw formats at two sizes, and one MJPEG size.
    ASSERT_EQ(options.size(), 5U);
    int mjpeg = 0;
    for (const camera::FormatOption& option : options) {
        EXPECT_NE(option.pixelFormat, 0U);
        mjpeg += option.pixelFormat == V4L2_PIX_FMT_MJPEG;
        EXPECT_EQ(option.fastestInterval.denominator, 30U);
    }
    EXPECT_EQ(mjpeg, 1);
}

TEST(PipeWireOffer, NothingConvertibleOffersNothing) {
    Pods pods;
    EXPECT_TRUE(
        offeredOptions({pods.raw({SPA_VIDEO_FORMAT_v210}, {{640, 480}}, {{30, 1}})}, {640, 480})
            .empty());
    // A size of 0 or beyond the largest side is no size.
    EXPECT_TRUE(
        offeredOptions({pods.raw({SPA_VIDEO_FORMAT_YUY2}, {{0, 480}, {20000, 20000}}, {{30, 1}})},
                       {640, 480})
            .empty());
}

// An EnumFormat object whose size property is a choice too short for a choice's header: as a
// server could send it, in memory that ends with the object.
TEST(PipeWireOffer, MalformedChoiceIsLeftOutWithoutReadingPastIt) {
    Pods pods;
    const spa_pod* good = pods.raw({SPA_VIDEO_FORMAT_YUY2}, {{640, 480}}, {{25, 1}});
    ASSERT_NE(good, nullptr);
    std::vector<std::uint8_t> bytes = podBytes(good);
    // The object's last property is the frame rate; make it a 4-byte choice and cut the object
    // there.
    auto* object = reinterpret_cast<spa_pod_object*>(bytes.data());
    spa_pod_prop* last = nullptr;
    spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop) { last = prop; }
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->key, static_cast<std::uint32_t>(SPA_FORMAT_VIDEO_framerate));
    last->value.type = SPA_TYPE_Choice;
    last->value.size = 4;
    const std::size_t end = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(&last->value) +
                                                     sizeof(spa_pod) + 8 - bytes.data());
    object->pod.size = static_cast<std::uint32_t>(end - sizeof(spa_pod));
    const camera::GuardedBuffer copy = endingAfter(bytes, end);
    const auto options =
        offeredOptions({reinterpret_cast<const spa_pod*>(copy.data())}, {640, 480});
    // The format and size are read; the rate is not.
    ASSERT_EQ(options.size(), 1U);
    EXPECT_FALSE(options[0].fastestInterval.known());
}

TEST(PipeWireRequest, IdleCameraIsAskedForTheChoiceFirstThenAnythingConvertible) {
    Pods pods;
    std::vector<const spa_pod*> params;
    const camera::FormatOption choice{V4L2_PIX_FMT_YUYV, {640, 480}, {1, 25}, 0};
    ASSERT_TRUE(buildFormatRequests(pods.builder(), choice, &params));
    ASSERT_EQ(params.size(), 3U);
    spa_video_info_raw raw{};
    ASSERT_GE(spa_format_video_raw_parse(params[0], &raw), 0);
    EXPECT_EQ(raw.format, SPA_VIDEO_FORMAT_YUY2);
    EXPECT_EQ(raw.size.width, 640U);
    EXPECT_EQ(raw.size.height, 480U);
    EXPECT_EQ(raw.framerate.num, 25U);
    EXPECT_EQ(raw.framerate.denom, 1U);
    // What a running stream has is taken too: its format is among the fallback's.
    const auto fallback = offeredOptions({params[1]}, {640, 360});
    EXPECT_TRUE(std::any_of(fallback.begin(), fallback.end(), [](const camera::FormatOption& o) {
        return o.pixelFormat == V4L2_PIX_FMT_RGB24 && o.size == camera::Size{640, 360};
    }));
    std::uint32_t type = 0, subtype = 0;
    ASSERT_GE(spa_format_parse(params[2], &type, &subtype), 0);
    EXPECT_EQ(subtype, SPA_MEDIA_SUBTYPE_mjpg);
}

TEST(PipeWireRequest, WithoutChoiceOnlyTheFallbackAndTooLittleMemoryFails) {
    Pods pods;
    std::vector<const spa_pod*> params;
    ASSERT_TRUE(buildFormatRequests(pods.builder(), std::nullopt, &params));
    EXPECT_EQ(params.size(), 2U);
    std::uint8_t tiny[64];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, tiny, sizeof tiny);
    EXPECT_FALSE(buildFormatRequests(&builder, std::nullopt, &params));
}

TEST(PipeWireNegotiated, FormatSizeRateAndRangeAsTheConverterTakesThem) {
    Pods pods;
    FrameFormat format;
    camera::Fraction interval;
    ASSERT_TRUE(frameFormatFromParam(
        pods.negotiated(SPA_VIDEO_FORMAT_BGRx, {1280, 720}, {30, 1}, SPA_VIDEO_COLOR_RANGE_0_255),
        &format, &interval));
    EXPECT_EQ(format.pixelFormat, V4L2_PIX_FMT_XBGR32);
    EXPECT_EQ(format.width, 1280U);
    EXPECT_EQ(format.height, 720U);
    EXPECT_EQ(format.quantization, static_cast<std::uint32_t>(V4L2_QUANTIZATION_FULL_RANGE));
    EXPECT_EQ(format.planes[0].bytesPerLine, 0U);
    EXPECT_EQ(interval.numerator, 1U);
    EXPECT_EQ(interval.denominator, 30U);
    // A variable rate (0/1) is no interval.
    ASSERT_TRUE(frameFormatFromParam(pods.negotiated(SPA_VIDEO_FORMAT_YUY2, {64, 48}, {0, 1}),
                                     &format, &interval));
    EXPECT_EQ(format.pixelFormat, V4L2_PIX_FMT_YUYV);
    EXPECT_FALSE(interval.known());
    EXPECT_FALSE(frameFormatFromParam(pods.negotiated(SPA_VIDEO_FORMAT_v210, {64, 48}, {30, 1}),
                                      &format, &interval));
    EXPECT_FALSE(frameFormatFromParam(pods.negotiated(SPA_VIDEO_FORMAT_YUY2, {0, 48}, {30, 1}),
                                      &format, &interval));
}

// A negotiated raw format whose pixel format is a choice of no values, the object ending
// right after the choice's header, in memory that ends there: refused, nothing read past it.
TEST(PipeWireNegotiated, ChoiceWithoutValuesIsRefusedWithoutReadingPastIt) {
    Pods pods;
    const spa_pod* good = pods.negotiated(SPA_VIDEO_FORMAT_YUY2, {64, 48}, {30, 1});
    ASSERT_NE(good, nullptr);
    std::vector<std::uint8_t> bytes = podBytes(good);
    auto* object = reinterpret_cast<spa_pod_object*>(bytes.data());
    spa_pod_prop* prop = nullptr;
    spa_pod_prop* format = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        if (prop->key == SPA_FORMAT_VIDEO_format) format = prop;
    }
    ASSERT_NE(format, nullptr);
    // The value becomes a choice whose body is its own header and its child's header only:
    // the child claims a 4-byte Id that is not there.
    auto* choice = reinterpret_cast<spa_pod_choice*>(&format->value);
    choice->pod = {sizeof(spa_pod_choice_body), SPA_TYPE_Choice};
    choice->body.type = SPA_CHOICE_None;
    choice->body.flags = 0;
    choice->body.child = {sizeof(std::uint32_t), SPA_TYPE_Id};
    const std::size_t end =
        static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(choice + 1) - bytes.data());
    object->pod.size = static_cast<std::uint32_t>(end - sizeof(spa_pod));
    const camera::GuardedBuffer copy = endingAfter(bytes, end);
    FrameFormat result;
    camera::Fraction interval;
    EXPECT_FALSE(
        frameFormatFromParam(reinterpret_cast<const spa_pod*>(copy.data()), &result, &interval));
}

TEST(PipeWireFormats, EveryPairedFormatMapsBothWays) {
    for (std::uint32_t spa = 0; spa < 128; ++spa) {
        const std::uint32_t fourcc = fourccForSpaFormat({SPA_MEDIA_SUBTYPE_raw, spa});
        if (fourcc == 0) continue;
        const auto back = spaFormatForFourcc(fourcc);
        ASSERT_TRUE(back) << fourccText(fourcc);
        EXPECT_EQ(back->format, spa) << fourccText(fourcc);
        EXPECT_TRUE(FrameConverter::supports(fourcc));
    }
    EXPECT_EQ(fourccForSpaFormat({SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_YUY2}),
              V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(fourccForSpaFormat({SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_I420}),
              V4L2_PIX_FMT_YUV420);
    EXPECT_EQ(fourccForSpaFormat({SPA_MEDIA_SUBTYPE_h264, 0}), 0U);
}

// ---- buffer layout ------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::size_t readable;
    std::uint32_t maxSize, offset, size;
    std::int32_t stride, flags;
    bool usable;
    std::size_t start, bytes;  // where the frame lies and how long it is, when usable
};

class BufferLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BufferLayout, FrameIsCutToTheBlockAndItsMapping) {
    const LayoutCase& c = GetParam();
    std::vector<unsigned char> memory(8192);
    BufferData data{memory.data(), c.readable, c.maxSize, c.offset, c.size, c.stride, c.flags};
    FramePlanes planes;
    std::uint32_t stride = 99;
    ASSERT_EQ(framePlanesFromData(data, &planes, &stride), c.usable);
    if (!c.usable) return;
    EXPECT_EQ(planes.count, 1U);
    EXPECT_EQ(planes.data[0], memory.data() + c.start);
    EXPECT_EQ(planes.size[0], c.bytes);
    EXPECT_EQ(planes.readable[0], c.readable - c.start);
    EXPECT_EQ(stride, static_cast<std::uint32_t>(c.stride));
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, BufferLayout,
    ::testing::Values(
        LayoutCase{"whole", 4096, 4096, 0, 4096, 128, 0, true, 0, 4096},
        LayoutCase{"offset", 8192, 6000, 100, 4000, 0, 0, true, 100, 4000},
        // The offset is taken modulo the block's size.
        LayoutCase{"offset_wraps", 8192, 6000, 6100, 4000, 0, 0, true, 100, 4000},
        // A chunk claiming more than its block, or than was mapped, is cut.
        LayoutCase{"size_beyond_block", 8192, 5000, 1000, 9000, 0, 0, true, 1000, 4000},
        LayoutCase{"size_beyond_mapping", 3000, 5000, 1000, 4000, 0, 0, true, 1000, 2000},
        LayoutCase{"offset_beyond_mapping", 3000, 5000, 3500, 100, 0, 0, false, 0, 0},
        LayoutCase{"empty", 4096, 4096, 0, 0, 0, 0, false, 0, 0},
        LayoutCase{"no_block", 4096, 0, 0, 100, 0, 0, false, 0, 0},
        LayoutCase{"corrupted", 4096, 4096, 0, 4096, 0, SPA_CHUNK_FLAG_CORRUPTED, false, 0, 0},
        LayoutCase{"negative_stride", 4096, 4096, 0, 4096, -128, 0, false, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// A block of red YUYV pixels in guarded memory that ends with the block: one byte read past
// it faults.
camera::GuardedBuffer yuyvBlock(std::size_t blockSize) {
    camera::GuardedBuffer block = camera::GuardedBuffer::mustHave(blockSize);
    for (std::size_t i = 0; i + 3 < blockSize; i += 4) {
        block.data()[i] = 81;  // red: Y U Y V
        block.data()[i + 1] = 90;
        block.data()[i + 2] = 81;
        block.data()[i + 3] = 239;
    }
    return block;
}

struct GuardedCase {
    const char* name;
    std::uint32_t width, height;
    std::int32_t stride;      // the chunk's
    std::size_t blockSize;    // what was mapped and the block's maxsize
    std::uint32_t chunkSize;  // what the chunk claims
    bool converts;
};

class GuardedFrames : public ::testing::TestWithParam<GuardedCase> {};

TEST_P(GuardedFrames, ConvertWithoutReadingPastTheBlock) {
    const GuardedCase& c = GetParam();
    camera::GuardedBuffer block = yuyvBlock(c.blockSize);
    BufferData data{block.data(),
                    c.blockSize,
                    static_cast<std::uint32_t>(c.blockSize),
                    0,
                    c.chunkSize,
                    c.stride,
                    0};
    FramePlanes planes;
    std::uint32_t stride = 0;
    ASSERT_TRUE(framePlanesFromData(data, &planes, &stride));
    FrameFormat format;
    format.width = c.width;
    format.height = c.height;
    format.pixelFormat = V4L2_PIX_FMT_YUYV;
    format.planes[0].bytesPerLine = stride;
    FrameConverter converter;
    const camera::Size target{32, 24};
    ASSERT_TRUE(converter.configure(format, target, -1)) << converter.error();
    camera::GuardedBuffer picture =
        camera::GuardedBuffer::mustHave(std::size_t{target.width} * target.height * 4);
    auto* words = reinterpret_cast<std::uint32_t*>(picture.data());
    ASSERT_EQ(converter.convert(planes, words), c.converts);
    if (c.converts) {
        EXPECT_LE(colourDistance(words[0], bt601(81, 90, 239)), 3);
        EXPECT_LE(colourDistance(words[target.width * target.height - 1], bt601(81, 90, 239)), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, GuardedFrames,
    ::testing::Values(
        // Rows packed, the frame ends exactly at the guard page.
        GuardedCase{"packed", 64, 48, 128, 64 * 48 * 2, 64 * 48 * 2, true},
        // The stride comes with the buffer: padded rows, the last one unpadded.
        GuardedCase{"padded", 64, 48, 256, 256 * 47 + 128, 256 * 47 + 128, true},
        // A chunk claiming more than the block: cut to the block, and still whole.
        GuardedCase{"claims_more", 64, 48, 128, 64 * 48 * 2, 1U << 30, true},
        // A stride that would put rows past the block: the frame is short, dropped, not read.
        GuardedCase{"lying_stride", 64, 48, 4096, 64 * 48 * 2, 64 * 48 * 2, false},
        // A chunk shorter than the frame: dropped.
        GuardedCase{"short", 64, 48, 128, 64 * 48 * 2, 64 * 47 * 2, false}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- blocks PipeWire leaves unmapped ---------------------------------------------------------

// A memfd of `pages` whole pages, holding red YUYV pixels, standing for the fd of a MemFd or
// DMA-BUF block: its mapping ends at a page end, and a read past it faults.
class FdBlock {
  public:
    explicit FdBlock(std::size_t pages) : size_(pages * camera::pageSize()) {
        fd_.reset(memfd_create("escapi-test-block", MFD_CLOEXEC));
        if (!fd_ || ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0) return;
        std::vector<unsigned char> bytes(size_);
        for (std::size_t i = 0; i + 3 < size_; i += 4) {
            bytes[i] = 81;
            bytes[i + 1] = 90;
            bytes[i + 2] = 81;
            bytes[i + 3] = 239;
        }
        if (pwrite(fd_.get(), bytes.data(), size_, 0) != static_cast<ssize_t>(size_)) fd_.reset();
    }
    int fd() const { return fd_.get(); }
    std::size_t size() const { return size_; }

  private:
    platform::UniqueFd fd_;
    std::size_t size_;
};

struct FdCase {
    const char* name;
    std::uint32_t type;  // SPA_DATA_MemFd or SPA_DATA_DmaBuf
    std::uint32_t mapOffset, chunkOffset, chunkSize;
    std::int32_t stride;
    bool converts;
};

class UnmappedBlocks : public ::testing::TestWithParam<FdCase> {};

TEST_P(UnmappedBlocks, AreMappedReadAndLetGo) {
    const FdCase& c = GetParam();
    // 64x48 YUYV is 6144 bytes: it ends exactly at the end of two 4 KiB pages (or more).
    const std::size_t frameBytes = 64 * 48 * 2;
    FdBlock file((frameBytes + c.mapOffset + camera::pageSize() - 1) / camera::pageSize());
    ASSERT_GE(file.fd(), 0) << std::strerror(errno);
    spa_chunk chunk{c.chunkOffset, c.chunkSize, c.stride, 0};
    spa_data block{};
    block.type = c.type;
    block.fd = file.fd();
    block.mapoffset = c.mapOffset;
    block.maxsize = static_cast<std::uint32_t>(file.size() - c.mapOffset);
    block.chunk = &chunk;
    FrameFormat format;
    format.width = 64;
    format.height = 48;
    format.pixelFormat = V4L2_PIX_FMT_YUYV;
    FrameConverter converter;
    std::vector<std::uint32_t> picture(32 * 24);
    bool used = false;
    const bool converted = readBlock(block, [&](const FramePlanes& planes, std::uint32_t stride) {
        used = true;
        format.planes[0].bytesPerLine = stride;
        return converter.configure(format, {32, 24}, -1) &&
               converter.convert(planes, picture.data());
    });
    EXPECT_EQ(converted, c.converts);
    // The block's mapping is gone once it has been read.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        EXPECT_EQ(line.find("escapi-test-block"), std::string::npos) << line;
    }
    if (c.converts) {
        EXPECT_TRUE(used);
        EXPECT_LE(colourDistance(picture.front(), bt601(81, 90, 239)), 3);
        EXPECT_LE(colourDistance(picture.back(), bt601(81, 90, 239)), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fds, UnmappedBlocks,
    ::testing::Values(
        // The frame ends where the mapping does; the converter must not read beyond.
        FdCase{"memfd_to_the_end", SPA_DATA_MemFd, 0, 0, 64 * 48 * 2, 128, true},
        // A DMA-BUF (here a memfd, which takes no sync: the read goes on without it).
        FdCase{"dmabuf", SPA_DATA_DmaBuf, 0, 0, 64 * 48 * 2, 128, true},
        // The block starts inside the mapping.
        FdCase{"map_offset", SPA_DATA_DmaBuf, 256, 0, 64 * 48 * 2, 128, true},
        // A chunk that claims more than the block, at an offset: cut, the frame short, dropped.
        FdCase{"lying_chunk", SPA_DATA_MemFd, 0, 4000, 1U << 30, 128, false},
        // A stride that puts the rows beyond the block: dropped, not read.
        FdCase{"lying_stride", SPA_DATA_DmaBuf, 0, 0, 64 * 48 * 2, 8192, false},
        // A type that cannot be read in this process.
        FdCase{"mem_id", SPA_DATA_MemId, 0, 0, 64 * 48 * 2, 128, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Buffers bring their own stride: one that cannot be converted costs its frame, and the next
// buffer, with a stride that can, is converted.
TEST(PipeWireStride, UnconvertibleStrideDropsOnlyItsFrame) {
    camera::GuardedBuffer block = yuyvBlock(256 * 48);
    FrameFormat format;
    format.width = 64;
    format.height = 48;
    format.pixelFormat = V4L2_PIX_FMT_YUYV;
    StridedConverter converter;
    ASSERT_TRUE(converter.configure(format, {32, 24})) << converter.error();
    std::vector<std::uint32_t> picture(32 * 24);
    FramePlanes planes;
    planes.count = 1;
    planes.data[0] = block.data();
    planes.size[0] = planes.readable[0] = block.size();
    struct Step {
        std::uint32_t stride;
        bool converts;
    };
    // Rows shorter than a row of pixels, then packed, then rows past the block, then padded.
    for (const Step step :
         {Step{64, false}, Step{128, true}, Step{64, false}, Step{1U << 20, false}, Step{256, true},
          Step{3, false}, Step{128, true}}) {
        std::fill(picture.begin(), picture.end(), 0xDEADBEEF);
        EXPECT_EQ(converter.convert(planes, step.stride, picture.data()), step.converts)
            << "stride " << step.stride << ": " << converter.error();
        if (step.converts) {
            EXPECT_LE(colourDistance(picture.back(), bt601(81, 90, 239)), 3) << step.stride;
        } else {
            EXPECT_FALSE(converter.error().empty());
        }
    }
}

// ---- blocks that claim more than their file ------------------------------------------------

// A memfd of `size` bytes of red YUYV pixels, sealed against shrinking (as PipeWire's own are)
// or not; none when it cannot be made.
platform::UniqueFd yuyvFile(std::size_t size, bool sealed) {
    platform::UniqueFd fd(memfd_create("escapi-test-file", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return fd;
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i + 3 < size; i += 4) {
        bytes[i] = 81;
        bytes[i + 1] = 90;
        bytes[i + 2] = 81;
        bytes[i + 3] = 239;
    }
    if ((size > 0 && pwrite(fd.get(), bytes.data(), size, 0) != static_cast<ssize_t>(size)) ||
        (sealed && fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)) {
        fd.reset();
    }
    return fd;
}

struct ClaimCase {
    const char* name;
    std::uint32_t type;
    std::size_t fileSize;
    std::uint32_t mapOffset, maxSize, chunkOffset, chunkSize;
    bool sealed;
    bool converts;
};

class ClaimingBlocks : public ::testing::TestWithParam<ClaimCase> {};

// Reads the block as the session does, converting a 64x48 YUYV frame (6144 bytes); in a child
// process, so that a fault (SIGBUS past the file's end) fails the case instead of the run.
TEST_P(ClaimingBlocks, AreReadOnlyAsFarAsTheFileGoes) {
    const ClaimCase& c = GetParam();
    auto read = [&c] {
        const platform::UniqueFd fd = yuyvFile(c.fileSize, c.sealed);
        if (!fd) std::_Exit(3);
        spa_chunk chunk{c.chunkOffset, c.chunkSize, 128, 0};
        spa_data block{};
        block.type = c.type;
        block.fd = fd.get();
        block.mapoffset = c.mapOffset;
        block.maxsize = c.maxSize;
        block.chunk = &chunk;
        FrameFormat format;
        format.width = 64;
        format.height = 48;
        format.pixelFormat = V4L2_PIX_FMT_YUYV;
        format.planes[0].bytesPerLine = 128;
        FrameConverter converter;
        if (!converter.configure(format, {32, 24}, -1)) std::_Exit(4);
        std::vector<std::uint32_t> picture(32 * 24);
        const bool converted = readBlock(block, [&](const FramePlanes& planes, std::uint32_t) {
            // A sealed file is mapped (a write to the file shows in it); any other is copied,
            // and may shrink under the read.
            const unsigned char before = planes.data[0][0];
            const auto poke = static_cast<unsigned char>(before ^ 0xFF);
            if (pwrite(fd.get(), &poke, 1, c.mapOffset) != 1) std::_Exit(5);
            if ((planes.data[0][0] == poke) != c.sealed) std::_Exit(5);
            if (pwrite(fd.get(), &before, 1, c.mapOffset) != 1) std::_Exit(5);
            if (!c.sealed && ftruncate(fd.get(), 0) != 0) std::_Exit(6);
            return converter.convert(planes, picture.data());
        });
        if (converted && colourDistance(picture.back(), bt601(81, 90, 239)) > 3) std::_Exit(7);
        std::_Exit(converted ? 1 : 0);
    };
    EXPECT_EXIT(read(), ::testing::ExitedWithCode(c.converts ? 1 : 0), "");
}

constexpr std::uint32_t kFrame = 64 * 48 * 2;

INSTANTIATE_TEST_SUITE_P(
    Files, ClaimingBlocks,
    ::testing::Values(
        // The five shapes that faulted: a 4096-byte memfd whose block claims 8192; a chunk at
        // 64 KiB of a 1 MiB claim; mapoffset past the end; an empty file; a memfd labelled
        // DMA-BUF.
        ClaimCase{"claims_twice_the_file", SPA_DATA_MemFd, 4096, 0, 8192, 0, kFrame, true, false},
        ClaimCase{"chunk_far_into_a_large_claim", SPA_DATA_MemFd, 4096, 0, 1U << 20, 64U << 10,
                  kFrame, true, false},
        ClaimCase{"map_offset_past_the_end", SPA_DATA_MemFd, 8192, 16384, 8192, 0, kFrame, true,
                  false},
        ClaimCase{"empty_file", SPA_DATA_MemFd, 0, 0, 8192, 0, kFrame, true, false},
        ClaimCase{"memfd_labelled_dmabuf", SPA_DATA_DmaBuf, 4096, 0, 8192, 0, kFrame, false, false},
        // mapoffset + maxsize past 4 GiB: a 32-bit size_t would wrap to a small mapping.
        ClaimCase{"sum_past_4_gib", SPA_DATA_MemFd, 8192, 0xFFFFF000U, 0x2000, 0, kFrame, true,
                  false},
        // What fits is read: from a mapping when sealed, else from a copy, also when the file
        // shrinks to nothing during the read.
        ClaimCase{"sealed_whole", SPA_DATA_MemFd, kFrame, 0, kFrame, 0, kFrame, true, true},
        ClaimCase{"sealed_claims_more", SPA_DATA_MemFd, kFrame, 0, 1U << 20, 0, kFrame, true, true},
        ClaimCase{"sealed_at_an_offset", SPA_DATA_MemFd, kFrame + 4096 + 100, 4096 + 100, kFrame, 0,
                  kFrame, true, true},
        ClaimCase{"unsealed_shrinking", SPA_DATA_MemFd, kFrame + 300, 300, 1U << 20, 0, kFrame,
                  false, true},
        ClaimCase{"dmabuf_labelled_shrinking", SPA_DATA_DmaBuf, kFrame, 0, kFrame, 0, kFrame, false,
                  true}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- frames begun after the request -------------------------------------------------------

struct TimingCase {
    const char* name;
    bool stamped;
    std::int64_t pts, arrival, interval, request;
    int stale;
    bool taken;
};

class BegunAfterRequest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(BegunAfterRequest, OnlyFramesBegunAfterTheRequestAnswerIt) {
    const TimingCase& c = GetParam();
    // The first request after the stream started: nothing taken before it.
    const FrameFreshness first;
    EXPECT_EQ(first.fresh(frameBeganNs(c.stamped, c.pts, c.arrival, c.interval), c.request,
                          c.interval, c.stale),
              c.taken);
}

constexpr std::int64_t kMs = 1000000;

INSTANTIATE_TEST_SUITE_P(
    Stamps, BegunAfterRequest,
    ::testing::Values(
        // Stamped when it ended, 40 ms a frame: it began 40 ms before its stamp.
        TimingCase{"began_after", true, 150 * kMs, 155 * kMs, 40 * kMs, 100 * kMs, 0, true},
        TimingCase{"ended_after_began_before", true, 130 * kMs, 135 * kMs, 40 * kMs, 100 * kMs, 0,
                   false},
        TimingCase{"before", true, 90 * kMs, 150 * kMs, 40 * kMs, 100 * kMs, 0, false},
        // No stamp, or one from another clock (later than its arrival): the arrival counts.
        TimingCase{"unstamped_late", false, 0, 150 * kMs, 40 * kMs, 100 * kMs, 0, true},
        TimingCase{"unstamped_early", false, 0, 120 * kMs, 40 * kMs, 100 * kMs, 0, false},
        TimingCase{"future_stamp", true, 900 * kMs, 120 * kMs, 40 * kMs, 100 * kMs, 0, false},
        TimingCase{"zero_stamp", true, 0, 150 * kMs, 40 * kMs, 100 * kMs, 0, true},
        // A variable rate has no interval: the stamp itself.
        TimingCase{"no_interval", true, 101 * kMs, 150 * kMs, 0, 100 * kMs, 0, true},
        // After kMaxStaleFrames refused in a row, the stamps are not trusted.
        TimingCase{"stale_limit", true, 10 * kMs, 150 * kMs, 40 * kMs, 100 * kMs, kMaxStaleFrames,
                   true},
        TimingCase{"below_stale_limit", true, 10 * kMs, 150 * kMs, 40 * kMs, 100 * kMs,
                   kMaxStaleFrames - 1, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Example failure is a frame that the camera began while the one before was converted, before
// the next request: refused as older, it made every frame cost two intervals.
TEST(BegunAfterRequest, LaterRequestsTakeANewerFrameBegunUpToAnIntervalBefore) {
    FrameFreshness rule;
    // Stamped at its end, 40 ms a frame: began at 60 ms, after the first request at 50 ms.
    const std::int64_t first = frameBeganNs(true, 100 * kMs, 101 * kMs, 40 * kMs);
    ASSERT_TRUE(rule.fresh(first, 50 * kMs, 40 * kMs, 0));
    rule.taken(first, 0);
    // Converted until 135 ms; the next frame began at 100 ms, during the conversion.
    EXPECT_TRUE(
        rule.fresh(frameBeganNs(true, 140 * kMs, 141 * kMs, 40 * kMs), 135 * kMs, 40 * kMs, 0));
    // Not the same frame again, nor one begun more than an interval before the request.
    EXPECT_FALSE(rule.fresh(first, 135 * kMs, 40 * kMs, 0));
    EXPECT_FALSE(
        rule.fresh(frameBeganNs(true, 180 * kMs, 181 * kMs, 40 * kMs), 185 * kMs, 40 * kMs, 0));
    // After a conversion of 30 ms, a frame begun up to 70 ms before the request.
    rule.taken(first, 30 * kMs);
    EXPECT_TRUE(
        rule.fresh(frameBeganNs(true, 180 * kMs, 181 * kMs, 40 * kMs), 185 * kMs, 40 * kMs, 0));
    EXPECT_FALSE(
        rule.fresh(frameBeganNs(true, 150 * kMs, 151 * kMs, 40 * kMs), 185 * kMs, 40 * kMs, 0));
}

// ---- numbering ----------------------------------------------------------------------------

PipeWireCamera node(std::uint32_t id, const char* bus, const char* path, const char* name) {
    PipeWireCamera camera;
    camera.id = id;
    camera.busInfo = bus;
    camera.objectPath = path;
    camera.name = name;
    return camera;
}

TEST(PipeWireNumbering, AsTheV4l2LibraryNumbersThenCamerasWithoutBusInfo) {
    std::vector<PipeWireCamera> cameras = {
        node(50, "", "libcamera:/base/soc/i2c0", "libcamera one"),
        node(40, "usb-0000:00:14.0-10", "v4l2:/dev/video0", "port 10"),
        node(41, "usb-0000:00:14.0-2", "v4l2:/dev/video4", "port 2, second node"),
        node(42, "usb-0000:00:14.0-2", "v4l2:/dev/video2", "port 2, first node"),
        node(30, "", "v4l2:/dev/video6", "no bus info"),
    };
    orderCameras(&cameras);
    std::vector<std::string> names;
    for (const auto& camera : cameras) names.push_back(camera.name);
    EXPECT_EQ(names, (std::vector<std::string>{"port 2, first node", "port 2, second node",
                                               "port 10", "no bus info", "libcamera one"}));
    EXPECT_EQ(devicePathOf(cameras[0]), "/dev/video2");
    EXPECT_EQ(devicePathOf(cameras[4]), "");
}

TEST(PipeWireNumbering, BusyV4l2CameraFindsItsNode) {
    const std::vector<PipeWireCamera> cameras = {
        node(40, "platform:vivid-000", "v4l2:/dev/video0", "a"),
        node(41, "platform:vivid-001", "v4l2:/dev/video1", "b"),
        node(42, "", "v4l2:/dev/video7", "c"),
    };
    const PipeWireCamera* found =
        matchingCamera(cameras, {"/dev/video1", "vivid", "platform:vivid-001"});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 41U);
    // The same bus info under another node path (a namespace's own /dev): by bus info.
    found = matchingCamera(cameras, {"/dev/video9", "vivid", "platform:vivid-000"});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 40U);
    found = matchingCamera(cameras, {"/dev/video7", "x", ""});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 42U);
    EXPECT_EQ(matchingCamera(cameras, {"/dev/video3", "x", "usb-3"}), nullptr);
}

// ---- the setting and the server ------------------------------------------------------------

TEST(BackendSetting, TakesItsThreeWordsOnly) {
    EXPECT_EQ(parseBackend(nullptr), Backend::Auto);
    EXPECT_EQ(parseBackend(""), Backend::Auto);
    EXPECT_EQ(parseBackend("auto"), Backend::Auto);
    EXPECT_EQ(parseBackend("v4l2"), Backend::V4l2);
    EXPECT_EQ(parseBackend("pipewire"), Backend::PipeWire);
    for (const char* bad : {"PipeWire", "V4L2", "pipewire ", "1", "none"}) {
        EXPECT_FALSE(parseBackend(bad)) << bad;
    }
}

// ---- the direct path loads nothing more ----------------------------------------------------

// libpipewire is in this process only when something loaded it.
bool pipeWireLoaded() {
    void* handle = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

class DirectPath : public CameraTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pipeWireLoaded()) << "an earlier test loaded libpipewire";
        // No server to be reached, whatever this machine runs.
        saveAndUnset("XDG_RUNTIME_DIR");
        saveAndUnset("PIPEWIRE_REMOTE");
        saveAndUnset("ESCAPI_BACKEND");
    }
    void TearDown() override {
        CameraTest::TearDown();
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    void saveAndUnset(const char* name) {
        if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        unsetenv(name);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DirectPath, OpenCountAndCaptureLeaveLibpipewireUnloaded) {
    EXPECT_EQ(countCameras(), 1);
    ASSERT_EQ(open(64, 48), 1);
    script(81, 90, 239);
    ASSERT_TRUE(takeFrame());
    EXPECT_FALSE(pipeWireLoaded());
}

TEST_F(DirectPath, BusyCameraWithoutServerIsRefusedWithoutLoadingIt) {
    fake.failIoctl(VIDIOC_REQBUFS, EBUSY);
    EXPECT_EQ(open(64, 48), 0);
    EXPECT_FALSE(pipeWireLoaded());
}

TEST_F(DirectPath, UnknownBackendIsRefused) {
    setenv("ESCAPI_BACKEND", "pipewir", 1);
    EXPECT_EQ(countCameras(), 0);
    EXPECT_EQ(open(64, 48), 0);
    unsetenv("ESCAPI_BACKEND");
    EXPECT_EQ(countCameras(), 1);
}

TEST_F(DirectPath, ForcedV4l2FindsTheBusyCameraBusy) {
    setenv("ESCAPI_BACKEND", "v4l2", 1);
    fake.failIoctl(VIDIOC_S_FMT, EBUSY);
    EXPECT_EQ(open(64, 48), 0);
    EXPECT_FALSE(pipeWireLoaded());
    unsetenv("ESCAPI_BACKEND");
}

}  // namespace
}  // namespace linuxcam::testing
