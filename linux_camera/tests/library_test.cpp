// Tests of the built libescapi.so, loaded as the program loads it.
// By dlopen, the eight entry points looked up by name, the version, the device count.
#include <dlfcn.h>
#include <glob.h>
#include <gtest/gtest.h>

#include <memory>

#include "capture_interface/capture_interface.h"

namespace {

// Deleter that lets the unique_ptr below dlclose the handle when each test's fixture is destroyed.
struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};

class BuiltLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here, with
        // dlerror's text, rather than at a later call; RTLD_LOCAL keeps the library's symbols out
        // of later lookups.
        library.reset(dlopen(V4L2_CAMERA_LIBRARY, RTLD_NOW | RTLD_LOCAL));
        ASSERT_TRUE(library) << dlerror();
    }

    template <typename Fn>
    Fn entry(const char* name) {
        // A name the library does not export gives nullptr, and calling that would crash.
        return reinterpret_cast<Fn>(dlsym(library.get(), name));
    }

    std::unique_ptr<void, LibraryCloser> library;
};

TEST_F(BuiltLibrary, OffersAllEightEntryPointsAtVersion0x200) {
    for (const char* name : kCaptureEntryPointNames) {
        EXPECT_NE(dlsym(library.get(), name), nullptr) << name;
    }
    ASSERT_NE(entry<EscapiDllVersionFn>("ESCAPIDLLVersion"), nullptr);
    EXPECT_EQ(entry<EscapiDllVersionFn>("ESCAPIDLLVersion")(), kCaptureInterfaceVersion);
}

TEST_F(BuiltLibrary, WithoutCamerasCountsNoneAndRefusesToOpen) {
    glob_t nodes{};
    // glob returns 0 only when at least one node matches, so a machine with cameras is skipped.
    const bool anyNode = glob("/dev/video*", 0, nullptr, &nodes) == 0;
    globfree(&nodes);
    if (anyNode) GTEST_SKIP() << "this machine has video nodes";
    entry<InitComFn>("initCOM")();
    EXPECT_EQ(entry<CountCaptureDevicesFn>("countCaptureDevices")(), 0);
    std::uint32_t frame[4] = {};
    CaptureParams params{frame, 2, 2};
    EXPECT_EQ(entry<InitCaptureFn>("initCapture")(0, &params), 0);
    entry<DeinitCaptureFn>("deinitCapture")(0);  // harmless for a device not open
    entry<DoCaptureFn>("doCapture")(0);
    EXPECT_EQ(entry<IsCaptureDoneFn>("isCaptureDone")(0), 0);
    // Prefilled so the check shows the call wrote an empty name into the buffer.
    char name[8] = "unset";
    entry<GetCaptureDeviceNameFn>("getCaptureDeviceName")(0, name, sizeof name);
    EXPECT_STREQ(name, "");
}

}  // namespace
