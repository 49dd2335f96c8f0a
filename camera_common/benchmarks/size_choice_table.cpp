// Prints, as Markdown, what the frame size choice picks for common cameras and requests, next
// to what the earlier rule (the smallest size that covers the request, of its aspect ratio if
// any, else the largest) picked; and how much detail a picture loses when it is scaled up, so
// that the tolerated upscale can be weighed against the view a crop loses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "camera_common/format_choice.h"
#include "camera_common/frame_scaler.h"

namespace {

using camera::Size;

// The rule the libraries had before: exact, else the smallest covering size of the request's
// aspect ratio, else the smallest covering one, else the largest.
Size earlierChoice(const std::vector<Size>& offered, Size request) {
    auto cost = [&](Size size) {
        const std::uint64_t area = std::uint64_t{size.width} * size.height;
        if (size == request) return std::tuple<int, std::uint64_t>{0, 0};
        if (size.width >= request.width && size.height >= request.height) {
            const bool same = std::uint64_t{size.width} * request.height ==
                              std::uint64_t{request.width} * size.height;
            return std::tuple<int, std::uint64_t>{same ? 1 : 2, area};
        }
        return std::tuple<int, std::uint64_t>{3, ~area};
    };
    Size best = offered.front();
    for (const Size& size : offered) {
        if (cost(size) < cost(best)) best = size;
    }
    return best;
}

// "640x480 up 1.25", "1280x720 down, 25% lost", "800x600".
std::string describe(Size size, Size request) {
    const camera::SizeFit fit = camera::sizeFit(size, request);
    char text[64];
    int used = std::snprintf(text, sizeof text, "%ux%u", size.width, size.height);
    if (fit.upscale > 1.005) {
        used += std::snprintf(text + used, sizeof text - used, " up %.2f", fit.upscale);
    } else if (!(size == request)) {
        used += std::snprintf(text + used, sizeof text - used, " down");
    }
    const int lost = static_cast<int>(std::lround(fit.viewLost * 100));
    if (lost > 0) std::snprintf(text + used, sizeof text - used, ", **%d%% lost**", lost);
    return text;
}

struct Camera {
    const char* name;
    std::vector<Size> sizes;
};

void printChoices() {
    const std::vector<Camera> cameras = {
        {"640x480, 1280x720", {{640, 480}, {1280, 720}}},
        {"160x120, 320x240, 640x480", {{160, 120}, {320, 240}, {640, 480}}},
        {"laptop: 160x120, 176x144, 320x180, 320x240, 352x288, 640x360, 640x480, 1280x720",
         {{160, 120},
          {176, 144},
          {320, 180},
          {320, 240},
          {352, 288},
          {640, 360},
          {640, 480},
          {1280, 720}}},
        {"320x240, 640x480, 800x600, 1280x960", {{320, 240}, {640, 480}, {800, 600}, {1280, 960}}},
        {"640x360, 1280x720, 1920x1080", {{640, 360}, {1280, 720}, {1920, 1080}}},
        {"vivid: 320x180, 640x360, 640x480, 1280x720, 1920x1080, 3840x2160",
         {{320, 180}, {640, 360}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}}},
        {"1280x1024, 1280x720", {{1280, 1024}, {1280, 720}}},
    };
    const std::vector<Size> requests = {{800, 600}, {1024, 768}, {1920, 1080},
                                        {320, 240}, {640, 360},  {100, 100}};
    // One row a camera, one column a request; "earlier → now" where they differ.
    std::printf("| camera sizes |");
    for (const Size& request : requests) std::printf(" %ux%u |", request.width, request.height);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < requests.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const Camera& camera : cameras) {
        std::printf("| %s |", camera.name);
        for (const Size& request : requests) {
            const Size before = earlierChoice(camera.sizes, request);
            const Size now = *camera::chooseFrameSize(camera.sizes, request);
            if (before == now) {
                std::printf(" %s |", describe(now, request).c_str());
            } else {
                std::printf(" ~~%s~~ → %s |", describe(before, request).c_str(),
                            describe(now, request).c_str());
            }
        }
        std::printf("\n");
    }
}

// A picture with the spectrum of a photograph (amplitude falling as 1/frequency, random
// phases), as 0x00RRGGBB words.
std::vector<std::uint32_t> naturalPicture(Size size) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Wave {
        double fx, fy, phase, amplitude;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 150; ++i) {
        const double frequency = std::exp(std::log(0.5) + unit(random) * std::log(0.5 / 0.002));
        const double angle = unit(random) * 2 * M_PI;
        waves.push_back({frequency * std::cos(angle), frequency * std::sin(angle),
                         unit(random) * 2 * M_PI, 0.002 / frequency});
    }
    double norm = 0;
    for (const Wave& wave : waves) norm += wave.amplitude;
    std::vector<std::uint32_t> picture(std::size_t{size.width} * size.height);
    std::vector<double> row(size.width);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::fill(row.begin(), row.end(), 0.0);
        for (const Wave& wave : waves) {
            for (std::uint32_t x = 0; x < size.width; ++x) {
                row[x] +=
                    wave.amplitude * std::sin(2 * M_PI * (wave.fx * x + wave.fy * y) + wave.phase);
            }
        }
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const auto grey =
                static_cast<std::uint32_t>(std::clamp(128 + 127 * 4 * row[x] / norm, 0.0, 255.0));
            picture[std::size_t{y} * size.width + x] = grey * 0x010101U;
        }
    }
    return picture;
}

std::vector<std::uint32_t> scaled(const std::vector<std::uint32_t>& picture, Size from, Size to) {
    camera::FrameScaler scaler;
    std::vector<std::uint32_t> out(std::size_t{to.width} * to.height);
    if (!scaler.configure(AV_PIX_FMT_0RGB32, from, to)) return {};
    const unsigned char* planes[4] = {reinterpret_cast<const unsigned char*>(picture.data()),
                                      nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(from.width * 4), 0, 0, 0};
    if (!scaler.scale(planes, strides, out.data())) return {};
    return out;
}

double psnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i] & 0xFF) - static_cast<double>(b[i] & 0xFF);
        sum += d * d;
    }
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

// The scene taken at 960x720 straight, against the scene taken at 960/f x 720/f and scaled up f
// times (sizes that are whole numbers, so that both pictures cover the same scene exactly).
void printUpscaleLoss() {
    const Size scene{1920, 1440};
    const Size request{960, 720};
    const std::vector<std::uint32_t> original = naturalPicture(scene);
    const std::vector<std::uint32_t> reference = scaled(original, scene, request);
    std::printf(
        "\n| scaled up | camera size | camera pixels a picture pixel | PSNR against 960x720 "
        "itself |\n|---|---|---|---|\n");
    for (const Size small : {Size{800, 600}, Size{768, 576}, Size{640, 480}, Size{600, 450},
                             Size{480, 360}, Size{384, 288}, Size{320, 240}}) {
        const double factor = static_cast<double>(request.width) / small.width;
        const std::vector<std::uint32_t> up =
            scaled(scaled(original, scene, small), small, request);
        std::printf("| %.2fx | %ux%u | %.2f | %.1f dB |\n", factor, small.width, small.height,
                    1 / (factor * factor), psnr(reference, up));
    }
}

}  // namespace

int main() {
    printChoices();
    printUpscaleLoss();
    return 0;
}
