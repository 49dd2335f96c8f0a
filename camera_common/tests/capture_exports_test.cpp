// The exported entry points' exception barrier, over a library whose every function throws.
#include "camera_common/capture_exports.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace throwing {

int calls = 0;

int libraryVersion() { throw std::bad_alloc(); }
void prepareLibrary() {
    ++calls;
    throw std::runtime_error("initCOM");
}
int countCameras() { throw std::bad_alloc(); }
void cameraName(unsigned int, char* name, int) {
    name[0] = 'X';  // a part-written name must not reach the caller
    throw std::bad_alloc();
}
int openCamera(unsigned int, CaptureParams*) { throw std::bad_alloc(); }
void closeCamera(unsigned int) {
    ++calls;
    throw std::bad_alloc();
}
void requestFrame(unsigned int) {
    ++calls;
    throw 42;  // not even a std::exception
}
int frameDone(unsigned int) { throw std::bad_alloc(); }

}  // namespace throwing

DEFINE_CAPTURE_EXPORTS(throwing)

namespace {

// Example failure is std::bad_alloc leaving initCapture: "terminate called after throwing an
// instance of 'std::bad_alloc'" and the program aborts, where it must print its busy line.
TEST(CaptureExports, NothingThrownLeavesAnEntryPoint) {
    throwing::calls = 0;
    EXPECT_EQ(ESCAPIDLLVersion(), 0);
    initCOM();
    EXPECT_EQ(countCaptureDevices(), 0);
    char name[16] = "unchanged";
    getCaptureDeviceName(0, name, sizeof name);
    EXPECT_STREQ(name, "");
    std::uint32_t word = 0;
    CaptureParams params{&word, 1, 1};
    EXPECT_EQ(initCapture(0, &params), 0);
    doCapture(0);
    EXPECT_EQ(isCaptureDone(0), 0);
    deinitCapture(0);
    EXPECT_EQ(throwing::calls, 3);  // the void ones ran, and threw
}

}  // namespace
