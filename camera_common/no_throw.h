// The exception barrier of the capture libraries' entry points: their C callers cannot catch a
// C++ exception, and one that leaves an entry point aborts the program. Whatever is thrown
// (std::bad_alloc when a large frame meets a full address space) counts as failure.
#pragma once

#include <utility>

namespace camera {

// `body()`, or `failure` when it throws.
template <typename Body>
auto noThrow(decltype(std::declval<Body>()()) failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// `body()`, ignoring what it throws.
template <typename Body>
void noThrow(Body body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace camera
