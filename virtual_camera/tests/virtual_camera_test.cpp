// The virtual camera refuses what it cannot serve, and writes exactly one frame.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "capture_interface/capture_interface.h"
#include "tests/support/scoped_environment.h"

namespace {

// The virtual camera, loaded by path so no other capture library can stand in.
class VirtualCamera : public testing::Test {
  protected:
    // Set before dlopen, as the library reads its settings once, at its first call. Two devices
    // make 0 and 1 valid and 2 out of range.
    static void SetUpTestSuite() {
        // The library reads its settings once, at its first call.
        environment_ = std::make_unique<testsupport::ScopedEnvironment>();
        environment_->set("VCAM_NO_DELAY", "1");
        environment_->set("VCAM_DEVICES", "2");
        handle_ = dlopen(SNAPSHOT_VIRTUAL_CAMERA, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
        environment_.reset();
    }
    // Looks up an entry point in the loaded library and casts it to the given function type.
    template <typename Fn>
    static Fn entry(const char* name) {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    static void* handle_;
    static std::unique_ptr<testsupport::ScopedEnvironment> environment_;
};

void* VirtualCamera::handle_ = nullptr;
std::unique_ptr<testsupport::ScopedEnvironment> VirtualCamera::environment_;

// One way to call initCapture that must be refused: a bad device, a missing record or buffer, or a
// size that is not positive.
struct RefusedCase {
    const char* name;
    unsigned device;
    bool nullRecord, nullBuffer;
    int width, height;
};

class RefusesInitCapture : public VirtualCamera, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusesInitCapture, ReturnsZeroAndWritesNothing) {
    const RefusedCase& c = GetParam();
    // The sentinel fill shows any write to the buffer, which must not happen for a refused device.
    std::vector<std::uint32_t> buffer(16, 0xDEADBEEF);
    CaptureParams params{c.nullBuffer ? nullptr : buffer.data(), c.width, c.height};
    auto initCapture = entry<InitCaptureFn>("initCapture");
    // Refusal is a return of 0.
    ASSERT_EQ(initCapture(c.device, c.nullRecord ? nullptr : &params), 0);
    // Requests on a device that did not open deliver nothing.
    entry<DoCaptureFn>("doCapture")(c.device);
    EXPECT_EQ(entry<IsCaptureDoneFn>("isCaptureDone")(c.device), 0);
    entry<DeinitCaptureFn>("deinitCapture")(c.device);
    for (std::uint32_t word : buffer) ASSERT_EQ(word, 0xDEADBEEFu);
}

// NegativeDevice passes 0xFFFFFFFF, which is -1 when read as signed.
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

// A 3 x 2 frame fills exactly words 0 to 5.
TEST_F(VirtualCamera, WritesExactlyTheRequestedFrame) {
    // A 3 x 2 frame inside a larger buffer: the words after it stay untouched.
    std::vector<std::uint32_t> buffer(10, 0xDEADBEEF);
    CaptureParams params{buffer.data(), 3, 2};
    ASSERT_NE(entry<InitCaptureFn>("initCapture")(1, &params), 0);
    entry<DoCaptureFn>("doCapture")(1);
    EXPECT_NE(entry<IsCaptureDoneFn>("isCaptureDone")(1), 0);
    entry<DeinitCaptureFn>("deinitCapture")(1);
    for (std::size_t i = 6; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xDEADBEEFu) << i;
    // Each written pixel has its top byte cleared, as none of them keeps the sentinel there.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(buffer[i] >> 24, 0u) << i;
}

// The length counts the terminator: 4 bytes give "Vir" and a NUL, and the fifth byte stays
// untouched.
TEST_F(VirtualCamera, NamesItsDevicesWithinTheGivenLength) {
    auto getName = entry<GetCaptureDeviceNameFn>("getCaptureDeviceName");
    char name[32];
    getName(1, name, sizeof name);
    EXPECT_STREQ(name, "Virtual Camera 1");
    char shortName[8] = "xxxxxxx";
    getName(0, shortName, 4);
    EXPECT_STREQ(shortName, "Vir");
    EXPECT_EQ(shortName[4], 'x');
}

// Example failure is a frame file that is a FIFO: opening it waited for a writer forever, past
// any deadline of the program.
TEST_F(VirtualCamera, FrameFileThatIsNoRegularFileIsRefusedAtOnce) {
    // The process id keeps runs apart, and the unlink clears a FIFO left by an earlier run.
    const std::string fifo = testing::TempDir() + "vcam_frames_fifo_" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const testsupport::ScopedEnvironment frameFile("VCAM_FRAME_FILE", fifo.c_str());
    std::vector<std::uint32_t> buffer(4);
    CaptureParams params{buffer.data(), 2, 2};
    auto initCapture = entry<InitCaptureFn>("initCapture");
    // Run on another thread, so an initCapture blocked in open cannot hang the test past the
    // 5-second wait.
    auto opened = std::async(std::launch::async, [&] { return initCapture(0, &params); });
    const bool answered = opened.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!answered) {
        // Let the blocked open go on, so the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(answered) << "initCapture still waits on the FIFO";
    // A FIFO frame file must be refused, with 0.
    EXPECT_EQ(opened.get(), 0);
    entry<DeinitCaptureFn>("deinitCapture")(0);
    ::unlink(fifo.c_str());
}

// A fresh copy of the library reads VCAM_DEVICES anew; it reports as many devices as open.
int devicesReportedAndOpened(const char* devices, int* opened) {
    // A copy under its own name is loaded afresh rather than reusing the library already loaded,
    // so it reads VCAM_DEVICES anew.
    const std::string copy = testing::TempDir() + "vcam_copy_" + std::to_string(::getpid()) + ".so";
    std::filesystem::copy_file(SNAPSHOT_VIRTUAL_CAMERA, copy,
                               std::filesystem::copy_options::overwrite_existing);
    const testsupport::ScopedEnvironment deviceCount("VCAM_DEVICES", devices);
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Removing the file after dlopen leaves the loaded copy mapped and usable.
    std::filesystem::remove(copy);
    if (handle == nullptr) return -1;
    auto count = reinterpret_cast<CountCaptureDevicesFn>(dlsym(handle, "countCaptureDevices"));
    auto init = reinterpret_cast<InitCaptureFn>(dlsym(handle, "initCapture"));
    auto deinit = reinterpret_cast<DeinitCaptureFn>(dlsym(handle, "deinitCapture"));
    const int reported = count();
    *opened = 0;
    std::vector<std::uint32_t> buffer(4);
    // Trying 100 devices, beyond the reported count, shows any device that opens without being
    // reported.
    for (unsigned device = 0; device < 100; ++device) {
        CaptureParams params{buffer.data(), 2, 2};
        if (init(device, &params) != 0) ++*opened;
        deinit(device);
    }
    dlclose(handle);
    return reported;
}

// Example failure is VCAM_DEVICES=65 reporting 65 devices (4294967297: 1) none of which opened.
TEST(VirtualCameraCount, ReportsTheDevicesThatOpen) {
    // Counts above 64 are held at 64; text that is no number, and the empty string, give one
    // device; "-2" is reported as it is while no device opens.
    const testsupport::ScopedEnvironment noDelay("VCAM_NO_DELAY", "1");
    const struct {
        const char* devices;
        int reported, opened;
    } cases[] = {
        {"3", 3, 3},   {"0", 0, 0}, {"64", 64, 64}, {"65", 64, 64}, {"4294967297", 64, 64},
        {"two", 1, 1}, {"", 1, 1},  {"-2", -2, 0},  // a negative count: a fault the program's tests
                                                    // inject on purpose
    };
    for (const auto& c : cases) {
        int opened = -1;
        EXPECT_EQ(devicesReportedAndOpened(c.devices, &opened), c.reported) << c.devices;
        EXPECT_EQ(opened, c.opened) << c.devices;
    }
}

}  // namespace
