// height widened to 64 bits: the record grows from 12 bytes to 16.
#include <cstdint>

struct Params {
    std::uint32_t* targetBuffer;
    std::int32_t width;
    std::int64_t height;
};
#include "with_params.h"
