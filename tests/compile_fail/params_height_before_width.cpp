// height and width swapped: the same size, each field where the other belongs.
#include <cstdint>

struct Params {
    std::uint32_t* targetBuffer;
    std::int32_t height;
    std::int32_t width;
};
#include "with_params.h"
