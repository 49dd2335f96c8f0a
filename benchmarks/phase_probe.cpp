// A preload library that times the phases of one snapshot run: it wraps the
// capture library's doCapture and isCaptureDone (handed out through dlsym) and
// the C library's fopen and fclose, and writes CLOCK_MONOTONIC stamps to
// $PHASE_PROBE_OUT. SFML's JPEG writer opens its file before it encodes and
// closes it when done, so that span is the encoder's time, whether SFML is a
// shared library or linked into the program.
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using DlsymFn = void* (*)(void*, const char*);
using DeviceFn = void (*)(unsigned int);
using DoneFn = int (*)(unsigned int);
using FopenFn = std::FILE* (*)(const char*, const char*);
using FcloseFn = int (*)(std::FILE*);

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
    long long saveStart = 0;     // the picture file opened for writing after the tenth frame
    long long saveEnd = 0;
    long long requestStart = 0;
    int frames = 0;
} stamps;

std::FILE* pictureFile = nullptr;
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

extern "C" __attribute__((visibility("default"))) std::FILE* fopen(const char* path,
                                                                   const char* mode) {
    static const auto real = reinterpret_cast<FopenFn>(realDlsym()(RTLD_NEXT, "fopen"));
    const long long opened = nowNs();
    std::FILE* file = real(path, mode);
    if (file != nullptr && stamps.frames > 0 && stamps.saveStart == 0 && mode[0] == 'w') {
        stamps.saveStart = opened;
        pictureFile = file;
    }
    return file;
}

extern "C" __attribute__((visibility("default"))) int fclose(std::FILE* file) {
    static const auto real = reinterpret_cast<FcloseFn>(realDlsym()(RTLD_NEXT, "fclose"));
    const int result = real(file);
    if (file == pictureFile && pictureFile != nullptr) {
        stamps.saveEnd = nowNs();
        pictureFile = nullptr;
    }
    return result;
}
