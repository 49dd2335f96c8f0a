// libFuzzer target: one data block of a PipeWire buffer as a server might hand it over, whatever
// it claims, read and converted as the PipeWire session does it (readBlock, then
// StridedConverter). A memory block lies in guarded memory that ends with the block; a file
// block is a memfd of its own size, whatever its mapoffset, maxsize and chunk claim, so that a
// read past the file's end faults (SIGBUS) and a read past the memory faults too.
//
// Input: a 36-byte header, then the bytes of the block (the rest of the file or memory is 0).
//   0  u8  type: 0 MemPtr, 1 MemFd, 2 DmaBuf (a memfd labelled so), others MemId
//   1  u8  bit 0: the memfd sealed against shrinking; bit 1: it shrinks to `shrinkTo` while
//          the frame is read; bit 2: the chunk is marked corrupted
//   2  u8  format: an index into kFormats
//   3  u8  unused
//   4  u16 width, u16 height (each taken modulo 257, 0 as 1)
//   8  u32 file size (memfd) or memory size (MemPtr), taken modulo 2 MiB + 1
//   12 u32 mapoffset, 16 u32 maxsize, 20 u32 chunk offset, 24 u32 chunk size, 28 i32 stride
//   32 u32 shrinkTo
// All little-endian.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <spa/buffer/buffer.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera_common/guarded_buffer.h"
#include "linux_camera/pipewire/pipewire_session.h"
#include "platform/unique_fd.h"

namespace {

constexpr std::uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_RGB24,
                                      V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUV420};
constexpr std::size_t kHeader = 36;
constexpr std::uint32_t kMaxBytes = 2U << 20;

std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Where the sum of the bytes read goes, so that the reads are not left out.
volatile unsigned gSink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) return 0;
    const std::uint8_t type = data[0];
    const std::uint8_t flags = data[1];
    const std::uint32_t fourcc = kFormats[data[2] % (sizeof kFormats / sizeof kFormats[0])];
    std::uint32_t width = u16(data + 4) % 257, height = u16(data + 6) % 257;
    width = width == 0 ? 1 : width;
    height = height == 0 ? 1 : height;
    const std::uint32_t bytes = u32(data + 8) % (kMaxBytes + 1);
    const std::uint8_t* content = data + kHeader;
    const std::size_t contentSize = std::min<std::size_t>(size - kHeader, bytes);

    spa_chunk chunk{u32(data + 20), u32(data + 24), static_cast<std::int32_t>(u32(data + 28)),
                    (flags & 4) != 0 ? static_cast<std::int32_t>(SPA_CHUNK_FLAG_CORRUPTED) : 0};
    spa_data block{};
    block.mapoffset = u32(data + 12);
    block.maxsize = u32(data + 16);
    block.chunk = &chunk;
    block.fd = -1;
    platform::UniqueFd file;  // the memfd of a file block
    camera::GuardedBuffer memory;
    if (type == 0) {
        // The memory a MemPtr block points at is all its maxsize: as large as it claims.
        block.type = SPA_DATA_MemPtr;
        block.maxsize = std::min(block.maxsize, kMaxBytes);
        if (block.maxsize == 0) return 0;
        memory = camera::GuardedBuffer::mustHave(block.maxsize);
        std::memset(memory.data(), 0, memory.size());
        std::memcpy(memory.data(), content, std::min<std::size_t>(contentSize, memory.size()));
        block.data = memory.data();
    } else if (type == 1 || type == 2) {
        block.type = type == 1 ? SPA_DATA_MemFd : SPA_DATA_DmaBuf;
        file.reset(memfd_create("escapi-fuzz-block", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!file || ftruncate(file.get(), bytes) != 0) __builtin_trap();
        if (contentSize > 0 &&
            pwrite(file.get(), content, contentSize, 0) != static_cast<ssize_t>(contentSize)) {
            __builtin_trap();
        }
        if ((flags & 1) != 0 && fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
            __builtin_trap();
        }
        block.fd = file.get();
    } else {
        block.type = SPA_DATA_MemId;
        block.fd = 0;
    }

    linuxcam::FrameFormat format;
    format.width = width;
    format.height = height;
    format.pixelFormat = fourcc;
    linuxcam::StridedConverter converter;
    const camera::Size target{16, 12};
    if (!converter.configure(format, target)) return 0;
    camera::GuardedBuffer picture =
        camera::GuardedBuffer::mustHave(std::size_t{target.width} * target.height * 4);
    const std::uint32_t shrinkTo = u32(data + 32) % (kMaxBytes + 1);
    linuxcam::readBlock(block, [&](const linuxcam::FramePlanes& planes, std::uint32_t stride) {
        if (planes.count != 1 || planes.data[0] == nullptr || planes.size[0] == 0 ||
            planes.size[0] > planes.readable[0]) {
            __builtin_trap();
        }
        // A server that shrinks its unsealed file under the read (a sealed one refuses).
        if ((flags & 2) != 0 && file && (flags & 1) == 0 && ftruncate(file.get(), shrinkTo) != 0) {
            __builtin_trap();
        }
        // Every byte it says may be read is read.
        unsigned sum = 0;
        for (std::size_t i = 0; i < planes.readable[0]; ++i) sum += planes.data[0][i];
        gSink = sum;
        auto* words = reinterpret_cast<std::uint32_t*>(picture.data());
        return converter.convert(planes, stride, words);
    });
    return 0;
}
