// The pure parts of capture through PipeWire: which format and size to ask a camera node for,
// given what it offers; the format that came back as the converter takes it; where a buffer's
// bytes lie; and whether a frame began after it was requested. No server is needed for any of
// it: the SPA pod helpers are header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "camera_common/format_choice.h"
#include "linux_camera/frame_converter.h"
#include "linux_camera/v4l2/v4l2_device.h"

struct spa_pod;
struct spa_pod_builder;

namespace linuxcam {

// A PipeWire video format: media subtype (SPA_MEDIA_SUBTYPE_raw or _mjpg) and, for raw video,
// the spa_video_format.
struct SpaVideoFormat {
    std::uint32_t subtype = 0;
    std::uint32_t format = 0;
};

// The V4L2 pixel format of the same bytes, 0 when the converter takes no such format.
std::uint32_t fourccForSpaFormat(SpaVideoFormat format);
// The reverse, for the formats fourccForSpaFormat knows.
std::optional<SpaVideoFormat> spaFormatForFourcc(std::uint32_t pixelFormat);

// What a node's EnumFormat params offer, one option per convertible format and size, with the
// fastest frame interval offered there. A stepwise or continuous size range stands for its size
// nearest to `request`; params that are not video, or that cannot be read, are left out.
std::vector<camera::FormatOption> offeredOptions(const std::vector<const spa_pod*>& params,
                                                 camera::Size request);

// The EnumFormat params a stream connects with, in order of preference: the chosen format,
// size and fastest rate when there is a choice (an idle camera takes it), then any convertible
// format at any size and rate (what a camera already streaming to another client runs). False
// when the builder's memory is too small.
bool buildFormatRequests(spa_pod_builder* builder,
                         const std::optional<camera::FormatOption>& choice,
                         std::vector<const spa_pod*>* params);

// The negotiated format as the converter takes it (bytesperline 0: rows as long as the
// picture's; each buffer's stride comes with the buffer), and the frame interval (0/0 when the
// rate is variable or unknown). False when the param is not a convertible video format.
bool frameFormatFromParam(const spa_pod* param, FrameFormat* format, camera::Fraction* interval);

// One data block of a buffer as it was mapped: `base` is the start of the block's memory,
// `readable` the bytes that may be read from there (a mapping's whole pages), the rest as
// spa_data and its spa_chunk give it.
struct BufferData {
    const unsigned char* base = nullptr;
    std::size_t readable = 0;
    std::uint32_t maxSize = 0;
    std::uint32_t chunkOffset = 0;
    std::uint32_t chunkSize = 0;
    std::int32_t chunkStride = 0;
    std::int32_t chunkFlags = 0;
};

// The frame's bytes for the converter, and its row stride (0 when the chunk names none).
// False for a block that holds no usable frame: no memory, an empty or corrupted chunk, a
// chunk outside the block, a negative stride. The frame is cut to what lies inside both the
// block and its mapping, so a chunk that claims more is never read past.
bool framePlanesFromData(const BufferData& data, FramePlanes* planes, std::uint32_t* stride);

// When a frame began, in CLOCK_MONOTONIC nanoseconds: its presentation time (PipeWire's V4L2
// source stamps a buffer with the driver's time, taken when the frame ended) or, with no usable
// stamp (none, or one later than its arrival: another clock), its arrival; less one frame
// interval either way.
std::int64_t frameBeganNs(bool stamped, std::int64_t ptsNs, std::int64_t arrivalNs,
                          std::int64_t intervalNs);

}  // namespace linuxcam
