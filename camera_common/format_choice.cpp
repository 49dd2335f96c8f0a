// Frame size and pixel format choice; pure functions, no device access.
#include "camera_common/format_choice.h"

#include <algorithm>
#include <tuple>

namespace camera {
namespace {

// The product is taken in 64 bits before the conversion, so two 32-bit sides cannot overflow.
double area(Size size) { return static_cast<double>(std::uint64_t{size.width} * size.height); }

// Lower is better; the tuple compares the class (the steps of chooseFrameSize) first, then the
// tie-breakers.
std::tuple<int, double, double, double> sizeCost(Size size, Size request) {
    // Class 0: nothing beats the exact size.
    if (size == request) return {0, 0, 0, 0};
    const SizeFit fit = sizeFit(size, request);
    // For 800x600 from 640x480 and 1280x720: 640x480 loses nothing and is scaled up 1.25 (class
    // 2); 1280x720 keeps 960x720, loses 25% and covers (class 3); so 640x480 wins.
    const bool ownAspect = fit.viewLost <= kToleratedViewLoss;
    const bool covers = fit.upscale <= 1;
    if (ownAspect && covers) return {1, area(size), fit.viewLost, 0};
    if (ownAspect && fit.upscale <= kToleratedUpscale) return {2, fit.upscale, fit.viewLost, 0};
    if (fit.upscale <= kToleratedUpscale) {
        // Within class 3 the least view lost decides first, then covering sizes (0) before the
        // others (1), then the smallest covering area or the least upscale.
        return {3, fit.viewLost, covers ? 0 : 1, covers ? area(size) : fit.upscale};
    }
    return {4, fit.upscale, fit.viewLost, 0};
}

// The clamp raises max to min when the range is inverted. The value is rounded to the nearest step
// counted from min, then stepped back while above max. For min 16, step 8, max 30 and value 30:
// (14 + 4) / 8 = 2 gives 32, which steps back to 24.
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

Size keptPart(Size source, Size target) {
    Size kept = source;
    if (source.width == 0 || source.height == 0 || target.width == 0 || target.height == 0) {
        return kept;
    }
    const std::uint64_t sourceByTarget = std::uint64_t{source.width} * target.height;
    const std::uint64_t targetBySource = std::uint64_t{target.width} * source.height;
    // The aspect ratios are compared by cross-multiplying in 64 bits. For 1280x720 against
    // 800x600: 768000 > 576000, so the width becomes (576000 + 300) / 600 = 960.
    if (sourceByTarget > targetBySource) {
        // Wider than asked: keep the full height, cut the sides.
        kept.width = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (targetBySource + target.height / 2) / target.height));
    } else if (sourceByTarget < targetBySource) {
        // Taller than asked: the full width is kept, and the height is rounded to the nearest
        // pixel.
        kept.height = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (sourceByTarget + target.width / 2) / target.width));
    }
    return kept;
}

SizeFit sizeFit(Size size, Size request) {
    SizeFit fit;
    fit.kept = keptPart(size, request);
    // With a zero side the fit keeps its defaults: nothing lost and an upscale of 0.
    if (size.width == 0 || size.height == 0 || request.width == 0 || request.height == 0) {
        return fit;
    }
    fit.viewLost = 1 - area(fit.kept) / area(size);
    // The larger ratio of the two sides. keptPart never returns a zero side here, so neither
    // division is by zero.
    fit.upscale = std::max(static_cast<double>(request.width) / fit.kept.width,
                           static_cast<double>(request.height) / fit.kept.height);
    return fit;
}

bool shorterInterval(const Fraction& a, const Fraction& b) {
    if (!a.known()) return false;
    if (!b.known()) return true;
    // The intervals are cross-multiplied in 64 bits: 1/30 against 1/15 gives 15 < 30, so 1/30 is
    // shorter.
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
        // The comparison is strict, so among sizes of equal cost the first one offered stays.
        if (!best || sizeCost(size, request) < sizeCost(*best, request)) best = size;
    }
    return best;
}

std::optional<FormatOption> chooseFormat(const std::vector<FormatOption>& options, Size request) {
    std::vector<Size> sizes;
    // One size may appear under several formats; each format's size enters the choice, and
    // duplicates do not change it.
    for (const FormatOption& option : options) sizes.push_back(option.size);
    const std::optional<Size> size = chooseFrameSize(sizes, request);
    if (!size) return std::nullopt;
    std::optional<FormatOption> best;
    for (const FormatOption& option : options) {
        if (!(option.size == *size)) continue;
        // A faster rate replaces the current best; at an equal or unknown-equal rate, only a
        // strictly lower rank does, so the earlier option wins ties.
        if (!best || shorterInterval(option.fastestInterval, best->fastestInterval) ||
            (!shorterInterval(best->fastestInterval, option.fastestInterval) &&
             option.rank < best->rank)) {
            best = option;
        }
    }
    return best;
}

}  // namespace camera
