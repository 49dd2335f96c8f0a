// End-to-end cases of the reasons on standard error: the built program against the V4L2
// capture library over its in-memory driver (and against the virtual camera, and no library
// at all). Standard output stays the program's own fixed lines; standard error holds one line
// with the reason for each failure, and nothing on success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "case_table.h"
#include "program_runner.h"

namespace {

using e2e::operator<<;
using e2e::Sandbox;
using e2e::Target;

using e2e::kBusy;
using e2e::kInitFailure;
using e2e::kUsage;
const std::string kEcho = "Args: shot.png - 0\n";

// The program's name as the library gives it: the file it was started from.
std::string programName() {
    const std::string& path = Target::current().program;
    return path.substr(path.find_last_of('/') + 1);
}

// This test process's own name, as another program holding the node.
std::string ownName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Where a case's fake camera node is listed, and what it needs besides.
struct Place {
    std::string nodes;  // the folder of the fake node video0
    std::string node() const { return nodes + "/video0"; }
};

struct ReasonCase {
    std::string name;
    std::string library;  // "fake" (the V4L2 library over the fake driver), "virtual", "none"
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool holdNode = false;  // this process holds a real file at the node's path open
    std::string expectedOutput;
    int expectedStatus;
    // The one line on standard error (without the program's name and line end), given the
    // place; empty for none.
    std::function<std::string(const Place&)> reason;
};

std::string noReason(const Place&) { return ""; }

std::vector<ReasonCase> reasonCases() {
    return {
        {"PermissionDeniedUsage",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "no-permission"}},
         {},
         false,
         kUsage + "   0\n",
         1,
         [](const Place& p) {
             return p.node() + ": Permission denied (is the user in the \"video\" group?)";
         }},
        {"PermissionDenied",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "no-permission"}},
         {"shot.png", "0"},
         false,
         kEcho + kInitFailure,
         2,
         [](const Place& p) {
             return p.node() + ": Permission denied (is the user in the \"video\" group?)";
         }},
        {"BeyondTheCount",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "camera"}},
         {"shot.png", "5"},
         false,
         "Args: shot.png - 5\n" + kBusy,
         2,
         [](const Place&) { return std::string("camera 5 requested, 1 present"); }},
        {"BusyWithAKnownHolder",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "busy"}},
         {"shot.png", "0"},
         true,
         kEcho + kBusy,
         2,
         [](const Place& p) {
             return p.node() + " is in use by process " + std::to_string(getpid()) + " (" +
                    ownName() + ")";
         }},
        {"BusyWithNoHolderSeen",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "busy"}},
         {"shot.png", "0"},
         false,
         kEcho + kBusy,
         2,
         [](const Place& p) { return p.node() + " is in use (busy)"; }},
        {"NoConvertibleFormat",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "h264"}},
         {"shot.png", "0"},
         false,
         kEcho + kBusy,
         2,
         [](const Place& p) {
             return p.node() + ": offers no pixel format that can be converted (H264 only)";
         }},
        {"NoCameraNode",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "none"}},
         {"shot.png", "0"},
         false,
         kEcho + kInitFailure,
         2,
         [](const Place& p) { return "no camera found in " + p.nodes; }},
        // No library: none to say why, and the program itself stays silent.
        {"NoLibrary", "none", {}, {"shot.png", "0"}, false, kEcho + kInitFailure, 2, noReason},
        {"NoLibraryUsage", "none", {}, {}, false, kUsage + "   0\n", 1, noReason},
        {"Success",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "camera"}},
         {"shot.png", "0"},
         false,
         kEcho,
         0,
         noReason},
        {"SuccessUsage",
         "fake",
         {{"ESCAPI_FAKE_V4L2", "camera"}},
         {},
         false,
         kUsage + "   1\n",
         1,
         noReason},
        {"VirtualCameraSuccess",
         "virtual",
         {{"VCAM_NO_DELAY", "1"}},
         {"shot.png", "0"},
         false,
         kEcho,
         0,
         noReason},
    };
}

class Reasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, OneLineOnStandardErrorAndStandardOutputAsItIs) {
    const ReasonCase& c = GetParam();
    if (!Target::current().runsNatively() || Target::current().libraryName != "libescapi.so") {
        GTEST_SKIP() << "the V4L2 library's cases run against the Linux build only";
    }
    Sandbox box;
    const Place place{box.workPath("dev")};
    ASSERT_EQ(mkdir(place.nodes.c_str(), 0755), 0);
    if (c.library == "fake") box.installLibraryFile(SNAPSHOT_E2E_FAKE_V4L2_LIBRARY);
    if (c.library == "virtual") box.installLibrary();
    box.setEnv("ESCAPI_FAKE_V4L2_NODES", place.nodes);
    for (const auto& [name, value] : c.env) box.setEnv(name, value);
    int held = -1;
    if (c.holdNode) {
        held = open(place.node().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
    }
    const e2e::RunResult result = box.run(c.args);
    if (held >= 0) close(held);

    EXPECT_EQ(result.output, c.expectedOutput);
    EXPECT_EQ(result.status, c.expectedStatus);
    const std::string reason = c.reason(place);
    EXPECT_EQ(result.errors, reason.empty() ? "" : programName() + ": " + reason + "\n");
    EXPECT_EQ(box.exists("shot.png"), c.expectedStatus == 0 && !c.args.empty());
    if (c.name == "Success") {
        // The fake camera's red frames, through the real library's conversion.
        sf::Image image;
        ASSERT_TRUE(image.loadFromFile(box.workPath("shot.png")));
        ASSERT_EQ(image.getSize(), sf::Vector2u(320, 240));
        const sf::Color centre = image.getPixel(160, 120);
        EXPECT_GT(centre.r, 240);
        EXPECT_LT(centre.g, 16);
        EXPECT_LT(centre.b, 16);
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, Reasons, testing::ValuesIn(reasonCases()), e2e::ByCaseName());

}  // namespace
