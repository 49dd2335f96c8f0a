// Tests of camera discovery: which nodes count, their order, their names.
#include "linux_camera/v4l2/device_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera_common/library_functions.h"
#include "fake_v4l2.h"

namespace linuxcam::testing {
namespace {

// The cases below count a node only for single- or multi-planar video capture; metadata nodes and
// output nodes stay out even though each kind also carries the streaming bit.
constexpr std::uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kMplane = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kMeta = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kOutput = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
// What a device with several kinds of nodes claims for all of them together.
constexpr std::uint32_t kDeviceWide = kCapture | kMeta | kOutput;

// One fake node. When reportsDeviceCaps is false, the node models a driver that fills only the
// device-wide capabilities field. An empty busInfo means the node gives no bus info, and it then
// sorts after nodes that have it.
struct Node {
    std::string name;
    std::uint32_t deviceCaps;
    bool reportsDeviceCaps;
    std::string busInfo = "";
};

// The others field lists names added as non-camera nodes of the fake system. The expected field
// lists node names without the "/dev/" prefix.
struct DiscoveryCase {
    const char* name;
    std::vector<Node> nodes;
    std::vector<std::string> others;
    std::vector<std::string> expected;  // node names, in device number order
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, CountsCaptureNodesInOrder) {
    const DiscoveryCase& c = GetParam();
    FakeSystem fake;
    for (const Node& node : c.nodes) {
        FakeCamera& camera = fake.addCamera(node.name);
        camera.card = "card of " + node.name;
        camera.deviceCaps = node.deviceCaps;
        camera.reportsDeviceCaps = node.reportsDeviceCaps;
        // With per-node caps reported, capabilities holds kDeviceWide, which includes video
        // capture even for a metadata or output node. Discovery must therefore go by deviceCaps,
        // or video1 in UvcWebcamWithMetadataNode would count. Without per-node caps, capabilities
        // is the node's own set.
        camera.capabilities = node.reportsDeviceCaps ? kDeviceWide : node.deviceCaps;
        camera.busInfo = node.busInfo;
    }
    for (const std::string& other : c.others) fake.addOtherNode(other);

    const std::vector<CameraNode> cameras = listCameras();
    std::vector<std::string> found;
    for (const CameraNode& camera : cameras) {
        // No device folder is set here, so paths are expected under /dev/. strlen gives 5, and
        // "/dev/video0" becomes "video0".
        found.push_back(camera.path.substr(std::strlen("/dev/")));
        // Each card was set as "card of " plus its own node name, so a card read from a
        // neighbouring node would fail here.
        EXPECT_EQ(camera.card, "card of " + found.back());
    }
    EXPECT_EQ(found, c.expected);
    // countCameras must agree with the length of the listing for every case.
    EXPECT_EQ(countCameras(), static_cast<int>(c.expected.size()));
    // Every node opened while probing must be closed again. Any nonzero count is a descriptor left
    // open.
    EXPECT_EQ(fake.openFds(), 0);
}

// In NumericNotTextOrder, video2 must come before video10, which text order would reverse. In
// ByBusInfo, the ports 1.4, 2 and 10 sort as numbers. video2 and video6 share port 2 and keep node
// order, and video4 has no bus info, so it goes last.
INSTANTIATE_TEST_SUITE_P(
    Nodes, Discovery,
    ::testing::ValuesIn(std::vector<DiscoveryCase>{
        {"None", {}, {}, {}},
        {"UvcWebcamWithMetadataNode",
         {{"video0", kCapture, true}, {"video1", kMeta, true}},
         {},
         {"video0"}},
        {"OutputNodeIsNoCamera",
         {{"video0", kOutput, true}, {"video1", kCapture, true}},
         {},
         {"video1"}},
        {"MultiplanarCaptureCounts", {{"video0", kMplane, true}}, {}, {"video0"}},
        {"OldDriverWithoutDeviceCaps", {{"video0", kCapture, false}}, {}, {"video0"}},
        {"NumericNotTextOrder",
         {{"video10", kCapture, true}, {"video2", kCapture, true}, {"video1", kMeta, true}},
         {},
         {"video2", "video10"}},
        // Numbered by where they are plugged in, ports in numeric order, the nodes of one
        // device in node order; a camera without bus info after those with it.
        {"ByBusInfo",
         {{"video0", kCapture, true, "usb-0000:00:14.0-10"},
          {"video2", kCapture, true, "usb-0000:00:14.0-2"},
          {"video4", kCapture, true},
          {"video6", kCapture, true, "usb-0000:00:14.0-2"},
          {"video8", kCapture, true, "usb-0000:00:14.0-1.4"}},
         {},
         {"video8", "video2", "video6", "video0", "video4"}},
        // Example failure is node-order numbering: the same two cameras in the same ports,
        // plugged in the other order, swapped numbers.
        {"SamePortsPluggedInTheOtherOrder",
         {{"video0", kCapture, true, "usb-0000:00:14.0-10"},
          {"video2", kCapture, true, "usb-0000:00:14.0-2"}},
         {},
         {"video2", "video0"}},
        {"OtherNodesIgnored",
         {{"video0", kCapture, true}},
         {"media0", "v4l-touch0", "vbi0", "videox", "video", "radio0"},
         {"video0"}},
    }),
    [](const ::testing::TestParamInfo<DiscoveryCase>& c) { return c.param.name; });

// The scripted EACCES makes the first open fail. Listing must skip that node and go on to video1
// rather than stop, so the single camera found has video1's card "second".
TEST(DiscoveryFaults, NodeThatCannotBeOpenedIsSkipped) {
    FakeSystem fake;
    fake.addCamera("video0");
    fake.addCamera("video1").card = "second";
    fake.scriptOpens({EACCES});
    const std::vector<CameraNode> cameras = listCameras();
    ASSERT_EQ(cameras.size(), 1U);
    EXPECT_EQ(cameras[0].card, "second");
}

TEST(DiscoveryFaults, NodesAreOpenedNonBlockingAndCloseOnExec) {
    FakeSystem fake;
    fake.addCamera("video0");
    ASSERT_EQ(countCameras(), 1);
    // O_NONBLOCK keeps probing from blocking on a node, and O_CLOEXEC keeps the descriptor out of
    // programs the process executes. Both bits must be set.
    EXPECT_EQ(fake.lastOpenFlags & (O_NONBLOCK | O_CLOEXEC), O_NONBLOCK | O_CLOEXEC);
}

// length is the buffer size passed to cameraName, terminator included.
struct NameCase {
    const char* name;
    unsigned int device;
    int length;
    std::string expected;
};

class DeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, IsTheCardNameCutAndTerminated) {
    const NameCase& c = GetParam();
    FakeSystem fake;
    fake.addCamera("video0").card = "Integrated Camera";
    char name[64];
    // The 'x' fill shows which bytes the call leaves untouched. The check of name[c.length] needs
    // every length below 64.
    std::memset(name, 'x', sizeof name);
    cameraName(c.device, name, c.length);
    EXPECT_EQ(std::string(name), c.expected);
    // Nothing written past the given length.
    EXPECT_EQ(name[c.length], 'x');
}

// With length 5 there is room for four characters and the terminator, giving "Inte". Length 1
// holds only the terminator. Device 3 does not exist, yet the buffer still gets an empty string.
INSTANTIATE_TEST_SUITE_P(Names, DeviceName,
                         ::testing::ValuesIn(std::vector<NameCase>{
                             {"Whole", 0, 32, "Integrated Camera"},
                             {"Cut", 0, 5, "Inte"},
                             {"OnlyTheTerminator", 0, 1, ""},
                             {"NoSuchDevice", 3, 32, ""},
                         }),
                         [](const ::testing::TestParamInfo<NameCase>& c) { return c.param.name; });

TEST(DeviceNameEdge, ZeroLengthWritesNothing) {
    FakeSystem fake;
    fake.addCamera("video0");
    char name[4] = {'a', 'b', 'c', '\0'};
    // Length 0 must leave the buffer untouched, not even writing a terminator. A null buffer with
    // a nonzero length must be returned from without writing.
    cameraName(0, name, 0);
    cameraName(0, nullptr, 10);
    EXPECT_STREQ(name, "abc");
}

}  // namespace
}  // namespace linuxcam::testing
