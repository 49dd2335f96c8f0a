// A 16-bit field before width: width and height move on by 4 bytes (2 and
// padding), so the library would read them from the wrong place.
#include <cstdint>

struct Params {
    std::uint32_t* targetBuffer;
    std::int16_t tag;
    std::int32_t width;
    std::int32_t height;
};
#include "with_params.h"
