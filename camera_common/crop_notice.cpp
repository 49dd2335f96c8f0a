// The crop line on standard error.
#include "camera_common/crop_notice.h"

#include <algorithm>
#include <cstdio>

namespace camera {

std::string cropNotice(Size size, Size request) {
    const SizeFit fit = sizeFit(size, request);
    // At or below the tolerated loss the crop stays silent and the line is empty, so reportCrop
    // prints nothing.
    if (fit.viewLost <= kToleratedViewLoss) return {};
    // Only one pair of sides is ever cut, since keptPart keeps either the full height or the full
    // width: a narrower kept width means the sides went, otherwise the top and bottom.
    const bool sides = fit.kept.width < size.width;
    // The share of that one side, e.g. 1280x720 for 800x600 keeps 960x720: 1 - 960/1280 = 0.25,
    // printed as 25%.
    const double lost = sides ? 1 - static_cast<double>(fit.kept.width) / size.width
                              : 1 - static_cast<double>(fit.kept.height) / size.height;
    // Never "100%": something is always kept.
    const unsigned percent = std::min(99U, static_cast<unsigned>(lost * 100 + 0.5));
    char scaled[48] = "";
    // The scaling clause is added only when the kept part still differs from the request.
    if (!(fit.kept == request)) {
        std::snprintf(scaled, sizeof scaled, " and scaled to %ux%u", request.width, request.height);
    }
    char line[192];
    std::snprintf(line, sizeof line,
                  "no %ux%u mode; cropped %ux%u to %ux%u (%u%% of the %s lost)%s", request.width,
                  request.height, size.width, size.height, fit.kept.width, fit.kept.height, percent,
                  sides ? "width" : "height", scaled);
    return line;
}

void reportCrop(const std::string& prefix, Size size, Size request) {
    const std::string line = cropNotice(size, request);
    if (line.empty()) return;
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str());
    std::fflush(stderr);
}

}  // namespace camera
