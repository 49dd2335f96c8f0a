// No fault: the calling convention and a record as the interface declares them, put in
// through the same means as the faults. It must compile, so that each fault is refused for
// itself and not for the means.
#include <cstdint>

#define CAPTURE_CALL __cdecl

struct Params {
    std::uint32_t* targetBuffer;
    std::int32_t width;
    std::int32_t height;
};
#include "with_params.h"
