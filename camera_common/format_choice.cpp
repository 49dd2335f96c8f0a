// Frame size and pixel format choice; pure functions, no device access.
#include "camera_common/format_choice.h"

#include <algorithm>
#include <tuple>

namespace camera {
namespace {

std::uint64_t area(Size size) { return std::uint64_t{size.width} * size.height; }

bool covers(Size size, Size request) {
    return size.width >= request.width && size.height >= request.height;
}

bool sameAspect(Size a, Size b) {
    return std::uint64_t{a.width} * b.height == std::uint64_t{b.width} * a.height;
}

// Lower is better; the tuple compares class first, then the tie-breakers.
std::tuple<int, std::uint64_t> sizeCost(Size size, Size request) {
    if (size == request) return {0, 0};
    if (covers(size, request)) return {sameAspect(size, request) ? 1 : 2, area(size)};
    // Nothing covers: the bigger, the less the picture is blown up.
    return {3, ~area(size)};
}

std::uint32_t snap(std::uint32_t value, std::uint32_t min, std::uint32_t max, std::uint32_t step) {
    value = std::clamp(value, min, std::max(min, max));
    if (step > 1) {
        const std::uint32_t steps = (value - min + step / 2) / step;
        value = min + steps * step;
        while (value > max && value >= min + step) value -= step;
    }
    return value;
}

}  // namespace

bool shorterInterval(const Fraction& a, const Fraction& b) {
    if (!a.known()) return false;
    if (!b.known()) return true;
    return std::uint64_t{a.numerator} * b.denominator < std::uint64_t{b.numerator} * a.denominator;
}

Size nearestInRange(const SizeRange& range, Size request) {
    return {snap(request.width, range.min.width, range.max.width, range.step.width),
            snap(request.height, range.min.height, range.max.height, range.step.height)};
}

std::optional<Size> chooseFrameSize(const std::vector<Size>& offered, Size request) {
    std::optional<Size> best;
    for (const Size& size : offered) {
        if (size.width == 0 || size.height == 0) continue;
        if (!best || sizeCost(size, request) < sizeCost(*best, request)) best = size;
    }
    return best;
}

std::optional<FormatOption> chooseFormat(const std::vector<FormatOption>& options, Size request) {
    std::vector<Size> sizes;
    for (const FormatOption& option : options) sizes.push_back(option.size);
    const std::optional<Size> size = chooseFrameSize(sizes, request);
    if (!size) return std::nullopt;
    std::optional<FormatOption> best;
    for (const FormatOption& option : options) {
        if (!(option.size == *size)) continue;
        if (!best || shorterInterval(option.fastestInterval, best->fastestInterval) ||
            (!shorterInterval(best->fastestInterval, option.fastestInterval) &&
             option.rank < best->rank)) {
            best = option;
        }
    }
    return best;
}

}  // namespace camera
