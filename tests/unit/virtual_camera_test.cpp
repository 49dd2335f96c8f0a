// The virtual camera refuses what it cannot serve, and writes exactly one frame.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "capture/capture_library.h"

namespace {

// The virtual camera, loaded by path so no other capture library can stand in.
class VirtualCamera : public testing::Test {
  protected:
    // The variables are set before the library is loaded, so it sees them whenever it reads them;
    // with two devices, 0 and 1 open and 2 is refused below.
    static void SetUpTestSuite() {
        setenv("VCAM_NO_DELAY", "1", 1);
        setenv("VCAM_DEVICES", "2", 1);
        // RTLD_NOW resolves every symbol at load, so a library missing one fails here rather than
        // at a later call.
        handle_ = dlopen(SNAPSHOT_VIRTUAL_CAMERA, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        // The handle is null when loading failed, and then there is nothing to close.
        if (handle_ != nullptr) dlclose(handle_);
    }
    template <typename Fn>
    static Fn entry(const char* name) {
        // Casts whatever the library exports under that name to the caller's function type, which
        // must match its declaration.
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    // One handle for the whole suite, shared with RefusesInitCapture through inheritance.
    static void* handle_;
};

void* VirtualCamera::handle_ = nullptr;

struct RefusedCase {
    const char* name;
    unsigned device;
    // nullRecord passes no record at all, while nullBuffer passes a record whose picture pointer
    // is null.
    bool nullRecord, nullBuffer;
    int width, height;
};

class RefusesInitCapture : public VirtualCamera, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusesInitCapture, ReturnsZeroAndWritesNothing) {
    const RefusedCase& c = GetParam();
    // Sentinel words: any word the camera writes no longer reads 0xDEADBEEF.
    std::vector<std::uint32_t> buffer(16, 0xDEADBEEF);
    CaptureParams params{c.nullBuffer ? nullptr : buffer.data(), c.width, c.height};
    auto initCapture = entry<InitCaptureFn>("initCapture");
    ASSERT_EQ(initCapture(c.device, c.nullRecord ? nullptr : &params), 0);
    // Requests on a device that did not open deliver nothing.
    entry<DoCaptureFn>("doCapture")(c.device);
    EXPECT_EQ(entry<IsCaptureDoneFn>("isCaptureDone")(c.device), 0);
    entry<DeinitCaptureFn>("deinitCapture")(c.device);
    // The first word changed by a refused device stops the test.
    for (std::uint32_t word : buffer) ASSERT_EQ(word, 0xDEADBEEFu);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusesInitCapture,
                         testing::Values(RefusedCase{"NullRecord", 0, true, false, 2, 2},
                                         RefusedCase{"NullBuffer", 0, false, true, 2, 2},
                                         RefusedCase{"ZeroWidth", 0, false, false, 0, 2},
                                         RefusedCase{"ZeroHeight", 0, false, false, 2, 0},
                                         RefusedCase{"NegativeWidth", 0, false, false, -2, 2},
                                         RefusedCase{"NegativeHeight", 0, false, false, 2, -8},
                                         RefusedCase{"DeviceBeyondCount", 2, false, false, 2, 2},
                                         RefusedCase{"NegativeDevice", 0xFFFFFFFFu, false, false, 2,
                                                     2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(VirtualCamera, WritesExactlyTheRequestedFrame) {
    // A 3 x 2 frame inside a larger buffer: the words after it stay untouched.
    std::vector<std::uint32_t> buffer(10, 0xDEADBEEF);
    CaptureParams params{buffer.data(), 3, 2};
    ASSERT_NE(entry<InitCaptureFn>("initCapture")(1, &params), 0);
    entry<DoCaptureFn>("doCapture")(1);
    EXPECT_NE(entry<IsCaptureDoneFn>("isCaptureDone")(1), 0);
    entry<DeinitCaptureFn>("deinitCapture")(1);
    // A 3 x 2 frame fills words 0 to 5, so words 6 to 9 must keep the sentinel.
    for (std::size_t i = 6; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xDEADBEEFu) << i;
    // Each written pixel has a zero top byte, unlike the sentinel's 0xDE, so all six words were
    // written.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(buffer[i] >> 24, 0u) << i;
}

TEST_F(VirtualCamera, NamesItsDevicesWithinTheGivenLength) {
    auto getName = entry<GetCaptureDeviceNameFn>("getCaptureDeviceName");
    char name[32];
    getName(1, name, sizeof name);
    EXPECT_STREQ(name, "Virtual Camera 1");
    char shortName[8] = "xxxxxxx";
    // A length of 4 leaves room for three letters and the terminator; shortName[4] keeping its 'x'
    // shows nothing past that length was written.
    getName(0, shortName, 4);
    EXPECT_STREQ(shortName, "Vir");
    EXPECT_EQ(shortName[4], 'x');
}

}  // namespace
