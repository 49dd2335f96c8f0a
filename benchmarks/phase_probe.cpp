// A preload library that times the phases of one snapshot run: it wraps the
// capture library's doCapture and isCaptureDone (handed out through dlsym) and
// sf::Image::saveToFile, and writes CLOCK_MONOTONIC stamps to $PHASE_PROBE_OUT.
#include <dlfcn.h>
#include <time.h>

#include <SFML/Graphics/Image.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using DlsymFn = void* (*)(void*, const char*);
using DeviceFn = void (*)(unsigned int);
using DoneFn = int (*)(unsigned int);
using SaveFn = bool (*)(const sf::Image*, const std::string&);

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Plain counters only: the stamps are written once, when the process ends.
struct Stamps {
    long long loaded = 0;        // this library's constructor: the program's libraries are in
    long long firstRequest = 0;  // first doCapture
    long long waiting = 0;       // sum of doCapture -> isCaptureDone != 0
    long long lastFrame = 0;     // the tenth frame reported done
    long long saveStart = 0;
    long long saveEnd = 0;
    long long requestStart = 0;
    int frames = 0;
} stamps;

DeviceFn realDoCapture = nullptr;
DoneFn realIsCaptureDone = nullptr;

void probeDoCapture(unsigned int device) {
    stamps.requestStart = nowNs();
    if (stamps.firstRequest == 0) stamps.firstRequest = stamps.requestStart;
    realDoCapture(device);
}

int probeIsCaptureDone(unsigned int device) {
    const int done = realIsCaptureDone(device);
    if (done != 0 && stamps.requestStart != 0) {
        stamps.lastFrame = nowNs();
        stamps.waiting += stamps.lastFrame - stamps.requestStart;
        stamps.requestStart = 0;
        ++stamps.frames;
    }
    return done;
}

DlsymFn realDlsym() {
    static const auto fn = reinterpret_cast<DlsymFn>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
    return fn;
}

__attribute__((constructor)) void onLoad() { stamps.loaded = nowNs(); }

__attribute__((destructor)) void onUnload() {
    // Only the process that captured reports, not a launcher that inherited the preload.
    const char* path = std::getenv("PHASE_PROBE_OUT");
    if (path == nullptr || stamps.frames == 0) return;
    if (std::FILE* out = std::fopen(path, "w")) {
        std::fprintf(out,
                     "loaded %lld\nfirst_request %lld\nwaiting %lld\nlast_frame %lld\n"
                     "save_start %lld\nsave_end %lld\nframes %d\nexit %lld\n",
                     stamps.loaded, stamps.firstRequest, stamps.waiting, stamps.lastFrame,
                     stamps.saveStart, stamps.saveEnd, stamps.frames, nowNs());
        std::fclose(out);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle, const char* name) {
    void* symbol = realDlsym()(handle, name);
    if (symbol == nullptr) return symbol;
    if (std::strcmp(name, "doCapture") == 0) {
        realDoCapture = reinterpret_cast<DeviceFn>(symbol);
        return reinterpret_cast<void*>(&probeDoCapture);
    }
    if (std::strcmp(name, "isCaptureDone") == 0) {
        realIsCaptureDone = reinterpret_cast<DoneFn>(symbol);
        return reinterpret_cast<void*>(&probeIsCaptureDone);
    }
    return symbol;
}

// Takes the place of the image library's own entry point and calls it.
__attribute__((visibility("default"))) bool sf::Image::saveToFile(
    const std::string& filename) const {
    static const auto real = reinterpret_cast<SaveFn>(realDlsym()(
        RTLD_NEXT,
        "_ZNK2sf5Image10saveToFileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
    stamps.saveStart = nowNs();
    const bool saved = real(this, filename);
    stamps.saveEnd = nowNs();
    return saved;
}
