// width narrowed to 16 bits, padded so that every offset and the size stay: the library
// would still read 32 bits, the upper half of them padding.
#include <cstdint>

struct Params {
    std::uint32_t* targetBuffer;
    std::int16_t width;
    std::int16_t padding;
    std::int32_t height;
};
#include "with_params.h"
