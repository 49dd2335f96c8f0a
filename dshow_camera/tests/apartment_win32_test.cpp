// The DirectShow escapi.dll and the COM apartment of the thread that calls it,
// under Wine (scripts/windows/wine.sh apartment-case), one case a run:
//
//   dshow_apartment_tests CASE      exit 0 when it holds, 1 when not
//
// A thread with no apartment has none afterwards, a thread in the MTA has its
// own initialisation only (each of the library's balanced), and a thread in
// an STA keeps it while the library's COM work runs on a thread of its own.
#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "capture_interface/capture_interface.h"

namespace {

int failures = 0;

void check(bool holds, const char* what, int line, long detail) {
    if (holds) return;
    ++failures;
    std::printf("line %d: %s (0x%08lx)\n", line, what, static_cast<unsigned long>(detail));
}
#define CHECK_HR(condition, result) check((condition), #condition, __LINE__, (result))

using CountCall = int(CAPTURE_CALL*)();
using InitCall = int(CAPTURE_CALL*)(unsigned int, CaptureParams*);
using DeinitCall = void(CAPTURE_CALL*)(unsigned int);
using NameCall = void(CAPTURE_CALL*)(unsigned int, char*, int);

struct Library {
    HMODULE module = LoadLibraryA("escapi.dll");
    template <typename Call>
    Call get(const char* name) const {
        return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

// Every entry point that uses COM, once: no camera is needed for that.
void useEveryComEntryPoint(const Library& library) {
    library.get<CountCall>("countCaptureDevices")();
    char name[64];
    library.get<NameCall>("getCaptureDeviceName")(0, name, sizeof name);
    std::uint32_t frame[4 * 4];
    CaptureParams params{frame, 4, 4};
    library.get<InitCall>("initCapture")(7, &params);
    library.get<DeinitCall>("deinitCapture")(7);
}

std::string readLog() {
    std::fflush(stderr);
    FILE* log = std::fopen("library.log", "r");
    if (log == nullptr) return {};
    char text[4096] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, log);
    std::fclose(log);
    return std::string(text, got);
}

void noApartment(const Library& library) {
    useEveryComEntryPoint(library);
    // The library left no apartment behind: an STA can be had.
    const HRESULT after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CHECK_HR(after == S_OK, after);
    if (SUCCEEDED(after)) CoUninitialize();
}

void multithreaded(const Library& library) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CHECK_HR(joined == S_OK, joined);
    useEveryComEntryPoint(library);
    CoUninitialize();
    // Only this thread's own initialisation was left: after its
    // CoUninitialize the thread is in no apartment.
    const HRESULT after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CHECK_HR(after == S_OK, after);
    if (SUCCEEDED(after)) CoUninitialize();
}

void singleThreaded(const Library& library) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CHECK_HR(joined == S_OK, joined);
    useEveryComEntryPoint(library);
    // Still this thread's STA, its count untouched (S_FALSE: one more).
    const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CHECK_HR(again == S_FALSE, again);
    CoUninitialize();
    CoUninitialize();
    const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CHECK_HR(after == S_OK, after);
    if (SUCCEEDED(after)) CoUninitialize();
    const std::string log = readLog();
    CHECK_HR(log.find("the calling thread is in a single-threaded apartment") != std::string::npos,
             0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string wanted = argc > 1 ? argv[1] : "";
    void (*run)(const Library&) = wanted == "no-apartment"      ? noApartment
                                  : wanted == "multithreaded"   ? multithreaded
                                  : wanted == "single-threaded" ? singleThreaded
                                                                : nullptr;
    if (run == nullptr) {
        std::printf("no-apartment\nmultithreaded\nsingle-threaded\n");
        return wanted.empty() ? 0 : 2;
    }
    // The library's log (ESCAPI_DSHOW_LOG) into a file: the library shares this C runtime.
    _putenv("ESCAPI_DSHOW_LOG=1");
    if (std::freopen("library.log", "w", stderr) == nullptr) return 2;
    const Library library;
    if (library.module == nullptr) {
        std::printf("escapi.dll does not load: %lu\n", GetLastError());
        return 1;
    }
    // Each case on a thread of its own, which starts in no apartment.
    std::thread([&] { run(library); }).join();
    std::printf("%s: %s\n", wanted.c_str(), failures == 0 ? "holds" : "FAILED");
    return failures == 0 ? 0 : 1;
}
