// The exception barrier of the capture libraries' entry points: their C callers cannot catch a
// C++ exception, and one that leaves an entry point aborts the program. Whatever is thrown
// (std::bad_alloc when a large frame meets a full address space) counts as failure. The
// exported entry points stand behind it (capture_exports.h), and so do the library functions
// that the tests and fuzzers call directly.
#pragma once

#include <utility>

namespace camera {

// `body()`, or `onThrow()` when it throws; `onThrow` itself must not throw.
template <typename Body, typename OnThrow>
auto noThrowOr(Body body, OnThrow onThrow) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return onThrow();
    }
}

// `body()`, or `failure` when it throws.
template <typename Body>
auto noThrow(decltype(std::declval<Body>()()) failure, Body body) noexcept {
    return noThrowOr(std::move(body), [&failure] { return failure; });
}

// `body()`, ignoring what it throws.
template <typename Body>
void noThrow(Body body) noexcept {
    noThrowOr(std::move(body), [] {});
}

}  // namespace camera
