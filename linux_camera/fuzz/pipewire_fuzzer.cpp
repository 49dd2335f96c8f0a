// libFuzzer target: a PipeWire format param as a server might send it, whatever its bytes,
// through the PipeWire back end's parsing of a node's offer and of the negotiated format, and
// the requests built from what was chosen. The param lies in memory that ends at an
// inaccessible page, so a read past it faults.
//
// Input: the param's bytes. Its outer size is cut to the input, as PipeWire's transport does
// when it receives a param; everything inside is as given.
#include <spa/pod/builder.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera_common/guarded_buffer.h"
#include "linux_camera/pipewire/pipewire_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(spa_pod) || size > (1U << 20)) return 0;
    // Pods are 8-byte aligned: the copy is padded to a multiple of 8 and ends at the guard.
    const std::size_t padded = (size + 7) & ~std::size_t{7};
    camera::GuardedBuffer memory = camera::GuardedBuffer::mustHave(padded);
    std::memset(memory.data(), 0, padded);
    std::memcpy(memory.data(), data, size);
    auto* pod = reinterpret_cast<spa_pod*>(memory.data());
    pod->size =
        std::min<std::uint32_t>(pod->size, static_cast<std::uint32_t>(padded - sizeof(spa_pod)));

    for (const camera::Size request : {camera::Size{640, 480}, camera::Size{1, 1}}) {
        const std::vector<camera::FormatOption> options = linuxcam::offeredOptions({pod}, request);
        const std::optional<camera::FormatOption> choice = camera::chooseFormat(options, request);
        std::vector<std::uint8_t> built(4096);
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, built.data(), static_cast<std::uint32_t>(built.size()));
        std::vector<const spa_pod*> params;
        if (linuxcam::buildFormatRequests(&builder, choice, &params) && choice) {
            // What was chosen is asked for first, and reads back as itself.
            const auto again = linuxcam::offeredOptions({params.front()}, request);
            if (again.size() != 1 || again[0].pixelFormat != choice->pixelFormat ||
                !(again[0].size == choice->size)) {
                __builtin_trap();
            }
        }
    }
    linuxcam::FrameFormat format;
    camera::Fraction interval;
    if (linuxcam::frameFormatFromParam(pod, &format, &interval)) {
        if (format.width == 0 || format.height == 0 || format.pixelFormat == 0) __builtin_trap();
    }
    return 0;
}
