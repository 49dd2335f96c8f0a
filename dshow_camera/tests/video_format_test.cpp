// The DirectShow subtypes, the layout of sample buffers and the name cut.
#include "dshow_camera/video_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "dshow_camera/video_format.h"

namespace dshowcam {
namespace {

// The subtype GUIDs as Windows' uuids.h publishes them; a wrong digit would
// make a camera's format unknown or read as another.
struct KnownGuid {
    const char* name;
    Guid guid;
};
const KnownGuid kKnown[] = {
    {"RGB24", {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}}},
    {"RGB32", {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}}},
    {"RGB565", {0xe436eb7b, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}}},
    {"RGB555", {0xe436eb7c, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}}},
    {"YUY2", {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}},
    {"NV12", {0x3231564e, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}},
    {"YV12", {0x32315659, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}},
    {"MJPG", {0x47504a4d, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}},
};

TEST(Subtypes, KnowsThePublishedGuids) {
    for (const KnownGuid& known : kKnown) {
        EXPECT_EQ(subtypeName(known.guid), known.name);
    }
    EXPECT_TRUE(kSubtypeRgb24 == kKnown[0].guid);
    EXPECT_TRUE(kSubtypeRgb32 == kKnown[1].guid);
}

TEST(Subtypes, RawFormatsRankBeforeThoseThatNeedADecoder) {
    EXPECT_LT(subtypeRank(fourccSubtype("YUY2")), subtypeRank(fourccSubtype("NV12")));
    EXPECT_LT(subtypeRank(fourccSubtype("NV12")), subtypeRank(kSubtypeRgb24));
    EXPECT_LT(subtypeRank(kSubtypeRgb24), subtypeRank(fourccSubtype("Y800")));
    EXPECT_LT(subtypeRank(fourccSubtype("Y800")), subtypeRank(fourccSubtype("MJPG")));
    // MJPEG, which Windows always decodes, before H.264 and the like, which it may not.
    EXPECT_LT(subtypeRank(fourccSubtype("MJPG")), subtypeRank(fourccSubtype("H264")));
    EXPECT_TRUE(decodable(fourccSubtype("MJPG")));
    EXPECT_FALSE(decodable(fourccSubtype("H264")));
    EXPECT_EQ(findRawSubtype(fourccSubtype("MJPG")), nullptr);
    Guid near = kSubtypeRgb24;
    near.data4[7] ^= 1;
    EXPECT_EQ(findRawSubtype(near), nullptr);
}

struct LayoutCase {
    const char* name;
    VideoFormat format;
    int planes;
    std::uint32_t width, height;
    std::ptrdiff_t topRow[3];
    std::ptrdiff_t stride[3];
    std::size_t required;
};

VideoFormat withTarget(VideoFormat format, std::int32_t left, std::int32_t top, std::int32_t right,
                       std::int32_t bottom) {
    format.left = left;
    format.top = top;
    format.right = right;
    format.bottom = bottom;
    return format;
}

const LayoutCase kLayouts[] = {
    // A bottom-up DIB: the top row is the buffer's last.
    {"rgb24 bottom-up",
     videoFormat(kSubtypeRgb24, 640, 480, 24),
     1,
     640,
     480,
     {479 * 1920},
     {-1920},
     921600},
    {"rgb24 top-down", videoFormat(kSubtypeRgb24, 640, -480, 24), 1, 640, 480, {0}, {1920}, 921600},
    // Rows padded to 4 bytes: 5 pixels take 15 bytes, stored in 16.
    {"rgb24 padded rows", videoFormat(kSubtypeRgb24, 5, 3, 24), 1, 5, 3, {32}, {-16}, 48},
    {"rgb32 bottom-up", videoFormat(kSubtypeRgb32, 4, 2, 32), 1, 4, 2, {16}, {-16}, 32},
    {"rgb565 padded rows", videoFormat(kKnown[2].guid, 3, 2, 16), 1, 3, 2, {8}, {-8}, 16},
    // YUV rows run top-down whatever biHeight's sign says.
    {"yuy2 positive height",
     videoFormat(fourccSubtype("YUY2"), 640, 480, 16),
     1,
     640,
     480,
     {0},
     {1280},
     614400},
    {"nv12", videoFormat(fourccSubtype("NV12"), 8, 4, 12), 2, 8, 4, {0, 32}, {8, 8}, 48},
    {"i420", videoFormat(fourccSubtype("I420"), 8, 4, 12), 3, 8, 4, {0, 32, 40}, {8, 4, 4}, 48},
    {"yv12 V plane first",
     videoFormat(fourccSubtype("YV12"), 8, 4, 12),
     3,
     8,
     4,
     {0, 40, 32},
     {8, 4, 4},
     48},
    // A target rectangle inside wider rows.
    {"rgb24 target rectangle",
     withTarget(videoFormat(kSubtypeRgb24, 8, 4, 24), 2, 1, 6, 3),
     1,
     4,
     2,
     {2 * 24 + 2 * 3},
     {-24},
     96},
    // An odd picture height: its chroma rows are ceil(h / 2), as libswscale reads them.
    {"i420 odd target height",
     withTarget(videoFormat(fourccSubtype("I420"), 8, 4, 12), 0, 0, 8, 3),
     3,
     8,
     3,
     {0, 32, 40},
     {8, 4, 4},
     48},
    {"nv12 target rectangle",
     withTarget(videoFormat(fourccSubtype("NV12"), 8, 4, 12), 2, 2, 8, 4),
     2,
     6,
     2,
     {18, 32 + 8 + 2},
     {8, 8},
     48},
};

TEST(FrameLayout, PlacesRowsAndPlanes) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.name);
        const std::optional<FrameLayout> layout = frameLayout(c.format);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->planeCount, c.planes);
        EXPECT_EQ(layout->picture.width, c.width);
        EXPECT_EQ(layout->picture.height, c.height);
        EXPECT_EQ(layout->requiredBytes, c.required);
        for (int p = 0; p < c.planes; ++p) {
            EXPECT_EQ(layout->topRow[p], c.topRow[p]) << "plane " << p;
            EXPECT_EQ(layout->stride[p], c.stride[p]) << "plane " << p;
            // Chroma planes hold a row for every two of the picture's, the last perhaps for one.
            EXPECT_EQ(layout->rows[p], p == 0 ? c.height : (c.height + 1) / 2) << "plane " << p;
        }
    }
}

// The largest frames: every size exact (the compiler checks the same for the 32-bit build).
TEST(FrameLayout, SizesAtTheBoundAreExact) {
    const std::pair<VideoFormat, std::size_t> cases[] = {
        {videoFormat(kSubtypeRgb32, 16384, 16384, 32), std::size_t{1} << 30},
        {videoFormat(fourccSubtype("YUY2"), 16384, 16384, 16), std::size_t{1} << 29},
        {videoFormat(fourccSubtype("NV12"), 16384, 16384, 12), std::size_t{402653184}},
        {videoFormat(fourccSubtype("Y800"), 16383, 16384, 8), std::size_t{16383} * 16384},
    };
    for (const auto& [format, bytes] : cases) {
        const std::optional<FrameLayout> layout = frameLayout(format);
        ASSERT_TRUE(layout.has_value()) << subtypeName(format.subtype);
        EXPECT_EQ(layout->requiredBytes, bytes) << subtypeName(format.subtype);
    }
}

TEST(FrameLayout, RefusesFieldsThatDescribeNoPicture) {
    const std::pair<const char*, VideoFormat> refused[] = {
        {"mjpg", videoFormat(fourccSubtype("MJPG"), 640, 480, 24)},
        {"bit count of another format", videoFormat(kSubtypeRgb24, 640, 480, 32)},
        {"zero width", videoFormat(kSubtypeRgb24, 0, 480, 24)},
        {"negative width", videoFormat(kSubtypeRgb24, -640, 480, 24)},
        {"zero height", videoFormat(kSubtypeRgb24, 640, 0, 24)},
        {"huge width", videoFormat(kSubtypeRgb32, 0x40000000, 2, 32)},
        // Sides above 16384, as the V4L2 library refuses them; on 32-bit Windows these sizes
        // wrapped: 4 GiB read as 0 bytes, 4 GiB + 128 KiB as 128 KiB.
        {"a side above 16384", videoFormat(kSubtypeRgb32, 16385, 2, 32)},
        {"a height above 16384", videoFormat(kSubtypeRgb24, 2, -16385, 24)},
        {"rgb32 65536x16384", videoFormat(kSubtypeRgb32, 65536, 16384, 32)},
        {"yuy2 65536x32769", videoFormat(fourccSubtype("YUY2"), 65536, 32769, 16)},
        {"nv12 65536x43692", videoFormat(fourccSubtype("NV12"), 65536, 43692, 12)},
        {"odd nv12", videoFormat(fourccSubtype("NV12"), 7, 4, 12)},
        {"target beyond the rows", withTarget(videoFormat(kSubtypeRgb24, 8, 4, 24), 0, 0, 9, 4)},
        {"empty target", withTarget(videoFormat(kSubtypeRgb24, 8, 4, 24), 4, 0, 4, 4)},
        {"odd chroma offset", withTarget(videoFormat(fourccSubtype("NV12"), 8, 4, 12), 1, 0, 7, 4)},
        {"odd yuy2 offset", withTarget(videoFormat(fourccSubtype("YUY2"), 8, 4, 16), 1, 0, 7, 4)},
    };
    for (const auto& [name, format] : refused) {
        EXPECT_FALSE(frameLayout(format).has_value()) << name;
    }
}

StreamCap cap(const Guid& subtype, std::int32_t width, std::int32_t height, std::int64_t interval) {
    return {videoFormat(subtype, width, height, 24), interval, {}};
}

// What Wine's capture filter offers for vivid: RGB24 only, no frame rate.
std::vector<StreamCap> vividUnderWine() {
    std::vector<StreamCap> caps;
    for (const Size& s : {Size{320, 180}, Size{640, 360}, Size{640, 480}, Size{1280, 720},
                          Size{1920, 1080}, Size{3840, 2160}}) {
        caps.push_back(cap(kSubtypeRgb24, std::int32_t(s.width), std::int32_t(s.height), 0));
    }
    return caps;
}

TEST(ChooseStreamCap, PicksTheSizeAsTheV4l2LibraryDoes) {
    const std::vector<StreamCap> caps = vividUnderWine();
    const std::pair<Size, std::size_t> cases[] = {
        {{640, 480}, 2},    // exact
        {{320, 240}, 2},    // the smallest that covers it at 4:3
        {{1280, 720}, 3},   // exact
        {{400, 225}, 1},    // the smallest covering 16:9 one, not 640x480
        {{800, 600}, 2},    // 640x480 scaled up 1.25 times, rather than 1280x720 cropped
        {{1024, 768}, 4},   // 640x480 is 1.6 times too small: 1920x1080, cropped
        {{5000, 5000}, 5},  // nothing covers: the largest
    };
    for (const auto& [request, expected] : cases) {
        const std::optional<std::size_t> chosen = chooseStreamCap(caps, request);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(*chosen, expected) << request.width << "x" << request.height;
    }
    EXPECT_FALSE(chooseStreamCap({}, {640, 480}).has_value());
}

TEST(ChooseStreamCap, PrefersTheFastestThenRawFormatsAtTheChosenSize) {
    const Guid mjpg = fourccSubtype("MJPG"), yuy2 = fourccSubtype("YUY2");
    // A typical USB webcam: YUY2 is slow at large sizes, MJPEG fast.
    const std::vector<StreamCap> caps =
        {
            cap(mjpg, 1280, 720, 333333), cap(yuy2, 1280, 720, 1000000),
            cap(mjpg, 640, 480, 333333),  cap(yuy2, 640, 480, 333333),
            cap(yuy2, 640, -480, 0),  // a top-down entry counts by its size
        };
    EXPECT_EQ(chooseStreamCap(caps, {1280, 720}), std::optional<std::size_t>(0));
    EXPECT_EQ(chooseStreamCap(caps, {640, 480}), std::optional<std::size_t>(3));
    EXPECT_EQ(chooseStreamCap(caps, {320, 240}), std::optional<std::size_t>(3));
}

// Example failure is H.264 at 60 fps chosen over MJPEG at 30 and YUY2: after SetFormat(H264)
// the pin offers only H.264, which many systems cannot decode. Every entry is tried in turn,
// the undecodable ones last.
TEST(RankStreamCaps, TriesEveryEntryUndecodableOnesLast) {
    const Guid mjpg = fourccSubtype("MJPG"), yuy2 = fourccSubtype("YUY2"),
               h264 = fourccSubtype("H264"), hevc = fourccSubtype("HEVC");
    const std::vector<StreamCap> caps = {
        cap(h264, 1280, 720, 166666), cap(mjpg, 1280, 720, 333333), cap(yuy2, 1280, 720, 333333),
        cap(yuy2, 640, 480, 333333),  cap(hevc, 640, 480, 166666),  cap(mjpg, 640, 480, 333333),
    };
    const std::vector<StreamChoice> ranked = rankStreamCaps(caps, {1280, 720});
    std::vector<std::size_t> order;
    for (const StreamChoice& choice : ranked) order.push_back(choice.index);
    // The size first, then the rate, then raw before MJPEG; H.264 and HEVC at the end.
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 1, 3, 5, 0, 4}));
    EXPECT_EQ(chooseStreamCap(caps, {1280, 720}), std::optional<std::size_t>(2));
    // MJPEG ties with nothing else: ranked right after the raw formats, before H.264.
    EXPECT_EQ(
        chooseStreamCap({cap(h264, 640, 480, 166666), cap(mjpg, 640, 480, 333333)}, {640, 480}),
        std::optional<std::size_t>(1));
    // Only an undecodable format: it is still tried (Windows may have a decoder).
    EXPECT_EQ(chooseStreamCap({cap(h264, 640, 480, 0)}, {640, 480}), std::optional<std::size_t>(0));
}

// Example failure is a range of sizes read as its default size only: the camera scaled
// 640x480 where it can deliver the size asked for.
TEST(RankStreamCaps, SnapsARangeOfSizesToTheRequest) {
    StreamCap ranged = cap(fourccSubtype("YUY2"), 640, 480, 333333);
    ranged.sizes = {{160, 120}, {1920, 1080}, {8, 4}};
    const std::pair<Size, Size> cases[] = {
        {{1000, 600}, {1000, 600}},
        {{1001, 601}, {1000, 600}},    // onto the granularity
        {{100, 50}, {160, 120}},       // clamped into the range
        {{5000, 5000}, {1920, 1080}},  // the largest it has
    };
    for (const auto& [request, expected] : cases) {
        const std::vector<StreamChoice> choices = rankStreamCaps({ranged}, request);
        ASSERT_EQ(choices.size(), 1U);
        EXPECT_EQ(choices[0].size, expected) << request.width << "x" << request.height;
    }
    // The range's size competes with the fixed ones like any other: an exact fixed size beats a
    // range that ends below the request, the range's exact size beats a larger fixed one.
    ranged.sizes.max = {1000, 600};
    const StreamCap fixed = cap(fourccSubtype("YUY2"), 1280, 720, 333333);
    EXPECT_EQ(chooseStreamCap({ranged, fixed}, {1280, 720}), std::optional<std::size_t>(1));
    EXPECT_EQ(chooseStreamCap({ranged, fixed}, {800, 448}), std::optional<std::size_t>(0));
}

TEST(CutUtf8, NeverSplitsACharacter) {
    const std::string name = "Kam\xC3\xA9ra \xE2\x82\xAC";  // "Kaméra €"
    const std::pair<std::size_t, std::string> cuts[] = {
        {100, name},          {name.size(), name},
        {4, "Kam"},                                   // the 2-byte é would be split
        {5, "Kam\xC3\xA9"},   {9, "Kam\xC3\xA9ra "},  // the 3-byte € would be split
        {7, "Kam\xC3\xA9ra"}, {0, ""},
    };
    for (const auto& [bytes, expected] : cuts) {
        EXPECT_EQ(cutUtf8(name, bytes), expected) << bytes;
    }
}

}  // namespace
}  // namespace dshowcam
