// End-to-end cases: the built program against the virtual camera, checking
// standard output, the exit status, the camera's call log and the picture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SFML/Graphics/Image.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "capture_interface/capture_interface.h"
#include "case_table.h"
#include "program_runner.h"

namespace {

using e2e::operator<<;
using e2e::Sandbox;
using e2e::Target;
using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

using e2e::kBusy;
using e2e::kInitFailure;
using e2e::kUsage;
// The log of a run whose library version is accepted and that only counts devices, in call order;
// UsageReport compares logs with EXPECT_EQ, so a call in a different order also fails.
const Lines kAccepted = {"ESCAPIDLLVersion", "initCOM", "countCaptureDevices"};
// Every entry point that a run calls: none of them may be called for a refused argument.
const Lines kAnyCall = {"ESCAPIDLLVersion", "initCOM",   "countCaptureDevices",
                        "initCapture",      "doCapture", "getCaptureDeviceName"};

// Compared as a string in setUp: a case whose library is "none" gets no capture library at all,
// while "" installs the full one and "without_NAME" the variant without that entry point.
constexpr const char* kNoLibrary = "none";

// Must run before box.run so that the run finds the library and the variables. The map sets the
// variables in key order, and a later setEnv of the same name in a test body overrides the value
// set here.
void setUp(Sandbox& box, const std::string& library, const Env& env) {
    // Any other value, "" included, is passed on to installLibrary.
    if (library != kNoLibrary) box.installLibrary(library);
    for (const auto& [name, value] : env) box.setEnv(name, value);
}

// rfind(prefix, 0) only matches at position 0, so "initCapture" matches "initCapture 0 320x240"
// but not "deinitCapture 0". An empty prefix matches any line, and an empty log never matches.
bool hasLinePrefix(const Lines& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Channels go through std::to_string, so each 8-bit channel prints as a number and not as a
// character. For example, {18, 52, 86, 255} prints "(18, 52, 86, 255)".
std::string describe(sf::Color c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ", " + std::to_string(c.a) + ")";
}

// ---------------------------------------------------------------------------
// Usage report: too few arguments.

struct UsageCase {
    std::string name;
    Lines args;
    std::string library;  // kNoLibrary, "" (full) or "without_NAME"
    Env env;
    // The number the program prints after the usage text and three spaces. A negative device count
    // from the camera is printed unchanged, so -2 is expected as "   -2".
    int expectedCount;
    // The whole call log, compared in order. An empty list means nothing in the library was
    // called, including the version query.
    Lines expectedLog;
    // The case is skipped unless the target runs natively; the test body shows the reason for the
    // skip.
    bool nativeOnly = false;
    // The full library goes into the current work folder instead; the library field is then not
    // used.
    bool libraryInWorkFolder = false;
};

// The full library reports one device unless VCAM_DEVICES says otherwise, so OneDevice expects 1.
// Whenever the library is missing or its version is refused, the count is 0. Both 0x1FF and 0x201
// are refused after the version query alone, so no other call is logged.
std::vector<UsageCase> usageCases() {
    std::vector<UsageCase> cases = {
        {"NoArgumentsNoLibrary", {}, kNoLibrary, {}, 0, {}},
        {"FileNameOnlyNoLibrary", {"out.png"}, kNoLibrary, {}, 0, {}},
        {"OneDevice", {}, "", {}, 1, kAccepted},
        {"ThreeDevices", {"out.png"}, "", {{"VCAM_DEVICES", "3"}}, 3, kAccepted},
        {"AcceptedButNoDevice", {}, "", {{"VCAM_DEVICES", "0"}}, 0, kAccepted},
        {"NegativeCountPrintedAsIs", {}, "", {{"VCAM_DEVICES", "-2"}}, -2, kAccepted},
        {"Version1FFRefused", {}, "", {{"VCAM_VERSION", "0x1FF"}}, 0, {"ESCAPIDLLVersion"}},
        {"Version201Refused", {}, "", {{"VCAM_VERSION", "0x201"}}, 0, {"ESCAPIDLLVersion"}},
        {"Version0Refused", {"out.png"}, "", {{"VCAM_VERSION", "0"}}, 0, {"ESCAPIDLLVersion"}},
        {"LibraryOnlyInCurrentFolderIsNotLoaded", {}, "", {}, 0, {}, true, true},
        // Help asked for, whatever follows: the report, never a picture named --help.
        {"HelpOnly", {"--help"}, "", {}, 1, kAccepted},
        {"HelpBeforeArguments", {"--help", "0"}, "", {}, 1, kAccepted},
        {"ShortHelpBeforeArguments", {"-h", "out.png", "0", "640", "480"}, "", {}, 1, kAccepted},
        // "--" ends the options; what follows it is still too few arguments.
        {"EndOfOptionsAlone", {"--"}, "", {}, 1, kAccepted},
        {"EndOfOptionsThenFileNameOnly", {"--", "out.png"}, "", {}, 1, kAccepted},
    };
    // One case for each name in kCaptureEntryPointNames, each installing the library that lacks
    // that one entry point. Every one of these cases expects a count of 0 and an empty log.
    for (const char* entry : kCaptureEntryPointNames) {
        // Nothing of an incomplete library is called, not even its version.
        cases.push_back(
            {std::string("Without_") + entry, {}, std::string("without_") + entry, {}, 0, {}});
    }
    return cases;
}

class UsageReport : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageReport, PrintsUsageAndDeviceCountAndExitsOne) {
    const UsageCase& c = GetParam();
    // Under a non-native target the case is skipped, not failed.
    if (c.nativeOnly && !Target::current().runsNatively()) {
        GTEST_SKIP() << "Wine still searches the current folder for DLLs";
    }
    Sandbox box;
    // setUp is bypassed because a library value of "" would also install the full library beside
    // the program, and then the load from the current folder would never be tested.
    if (c.libraryInWorkFolder) {
        box.installLibrary("", true);
        for (const auto& [name, value] : c.env) box.setEnv(name, value);
    } else {
        setUp(box, c.library, c.env);
    }
    const auto result = box.run(c.args);
    // For example, ThreeDevices expects kUsage + "   3\n". The usage report goes to standard
    // output, so its text is compared with the same EXPECT_EQ as the count.
    EXPECT_EQ(result.output, kUsage + "   " + std::to_string(c.expectedCount) + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(box.callLog(), c.expectedLog);
    // This holds for cases that pass "out.png" as their only argument too: the usage path never
    // writes a picture.
    EXPECT_FALSE(box.exists("out.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageReport, testing::ValuesIn(usageCases()), e2e::ByCaseName());

// The library only in a folder of the loader's search path (LD_LIBRARY_PATH,
// or PATH for a Windows program): found there, neither beside the program nor
// in the current folder.
TEST(UsageReportSearch, LibraryPathVariableIsHonoured) {
    // An empty name means there is no variable to test on this target, so the test is skipped.
    const std::string variable = Target::current().librarySearchVariable();
    if (variable.empty()) GTEST_SKIP() << "the POSIX loader natively, or Wine's PATH";
    Sandbox box;
    // The folder returned by installLibraryElsewhere becomes the variable's value, so the loader
    // can only find the library through the variable.
    box.setEnv(variable, box.installLibraryElsewhere());
    // Four devices tells this library apart from the others: the default library reports 1 and no
    // library reports 0.
    box.setEnv("VCAM_DEVICES", "4");
    const auto result = box.run({});
    EXPECT_EQ(result.output, kUsage + "   4\n");
    EXPECT_EQ(result.status, 1);
}

// Windows leaves the current folder out of the DLL search after the program's
// SetDllDirectoryA(""); Wine 8 takes "" as "unset" and still searches it. So
// under Wine the library only in the current folder is either not loaded
// (Windows' count, 0) or loaded and called as beside the program; the count
// seen is shown. Natively: UsageReport.LibraryOnlyInCurrentFolderIsNotLoaded.
TEST(UsageReportSearch, LibraryOnlyInCurrentFolderUnderWine) {
    // Only a Windows program running under Wine can take either branch below.
    if (!Target::current().isWindowsProgram()) GTEST_SKIP() << "Windows programs under Wine only";
    Sandbox box;
    box.installLibrary("", true);
    box.setEnv("VCAM_DEVICES", "3");
    const auto result = box.run({});
    // A count of 3 can only come from the library in the current folder, so this output decides
    // which outcome the run took.
    const bool loaded = result.output == kUsage + "   3\n";
    if (!loaded) {
        EXPECT_EQ(result.output, kUsage + "   0\n");
    }
    EXPECT_EQ(result.status, 1);
    // The log must match the outcome: the accepted calls when the library was loaded, and no calls
    // at all when it was not.
    EXPECT_EQ(box.callLog(), loaded ? kAccepted : Lines{});
    const std::string count = loaded ? "3" : "0";
    // Puts the observed count into the test's report, so each run records which outcome it saw.
    RecordProperty("device_count", count);
    std::cout << "escapi.dll only in the current folder gives device count " << count
              << " under Wine (Windows: 0)\n";
}

// ---------------------------------------------------------------------------
// Failed snapshots: one line after the echo, exit status 2, no picture left.

struct FailureCase {
    std::string name;
    Lines args;
    std::string library;
    Env env;
    // The whole standard output: the echo line followed by the single failure line.
    std::string expectedOutput;
    Lines mustCall;           // each of these calls appears in the log
    Lines mustNotCallPrefix;  // no call in the log starts with any of these
};

std::vector<FailureCase> failureCases() {
    // The echo the program prints first: "Args: " and then the arguments joined by " - ".
    const std::string echo = "Args: out.png - 0\n";
    // Some cases show how arguments are converted. Device -1 reaches initCapture as 4294967295,
    // its unsigned 32-bit form. "abc" as a width reads as 0. 99999999999 is reported as
    // 2147483647. Device 1 with the single default device is reported busy after initCapture 1.
    // The cases that expect kAnyCall check that nothing in the library is called.
    return {
        {"NoLibrary", {"out.png", "0"}, kNoLibrary, {}, echo + kInitFailure, {}, {}},
        {"NoDevice",
         {"out.png", "0"},
         "",
         {{"VCAM_DEVICES", "0"}},
         echo + kInitFailure,
         kAccepted,
         {"initCapture"}},
        {"VersionRefused",
         {"out.png", "0"},
         "",
         {{"VCAM_VERSION", "0x201"}},
         echo + kInitFailure,
         {"ESCAPIDLLVersion"},
         {"initCOM", "countCaptureDevices"}},
        {"MissingUnusedEntryPoint",
         {"out.png", "0"},
         "without_getCaptureDeviceName",
         {},
         echo + kInitFailure,
         {},
         {"ESCAPIDLLVersion", "initCapture"}},
        {"DeviceBusy",
         {"out.png", "0"},
         "",
         {{"VCAM_BUSY", "1"}},
         echo + kBusy,
         {"initCapture 0 320x240"},
         {"doCapture", "deinitCapture"}},
        {"DeviceBeyondCount",
         {"out.png", "1"},
         "",
         {},
         "Args: out.png - 1\n" + kBusy,
         {"initCapture 1 320x240"},
         {"doCapture", "deinitCapture"}},
        {"NegativeDevice",
         {"out.png", "-1"},
         "",
         {},
         "Args: out.png - -1\n" + kBusy,
         {"initCapture 4294967295 320x240"},
         {"deinitCapture"}},
        {"NonNumericWidth",
         {"out.png", "0", "abc", "480"},
         "",
         {},
         "Args: out.png - 0 - abc - 480\nCannot capture a frame of 0 x 480 pixels.\n",
         kAccepted,
         {"initCapture"}},
        {"ZeroHeight",
         {"out.png", "0", "640", "0"},
         "",
         {},
         "Args: out.png - 0 - 640 - 0\nCannot capture a frame of 640 x 0 pixels.\n",
         kAccepted,
         {"initCapture"}},
        {"NegativeHeight",
         {"out.png", "0", "640", "-480"},
         "",
         {},
         "Args: out.png - 0 - 640 - -480\nCannot capture a frame of 640 x -480 pixels.\n",
         kAccepted,
         {"initCapture"}},
        {"FrameBeyondFourGigabytes",
         {"out.png", "0", "70000", "70000"},
         "",
         {},
         "Args: out.png - 0 - 70000 - 70000\nCannot capture a frame of 70000 x 70000 pixels.\n",
         kAccepted,
         {"initCapture"}},
        {"PictureBeyondWhatEncodersWrite",
         {"out.bmp", "0", "32768", "16385"},
         "",
         {},
         "Args: out.bmp - 0 - 32768 - 16385\nCannot capture a frame of 32768 x 16385 pixels.\n",
         kAccepted,
         {"initCapture"}},
        {"SideBeyondSixteenBits",
         {"out.jpg", "0", "65536", "1"},
         "",
         {},
         "Args: out.jpg - 0 - 65536 - 1\nCannot capture a frame of 65536 x 1 pixels.\n",
         kAccepted,
         {"initCapture"}},
        {"HugeWidthClamped",
         {"out.png", "0", "99999999999", "1"},
         "",
         {},
         "Args: out.png - 0 - 99999999999 - 1\n"
         "Cannot capture a frame of 2147483647 x 1 pixels.\n",
         kAccepted,
         {"initCapture"}},
        {"FrameNeverArrives",
         {"out.png", "0"},
         "",
         {{"VCAM_STALL_FRAME", "3"}, {"VCAM_NO_DELAY", "1"}},
         echo + "Capture failed - no frame from device 0 within 5 seconds.\n",
         {"initCapture 0 320x240", "deinitCapture 0"},
         {}},
        {"UnsupportedExtension",
         {"out.xyz", "0"},
         "",
         {{"VCAM_NO_DELAY", "1"}},
         "Args: out.xyz - 0\n" + e2e::couldNotSave("out.xyz", e2e::kNoFormatReason),
         {"deinitCapture 0"},
         {}},
        {"NoExtension",
         {"picture", "0"},
         "",
         {{"VCAM_NO_DELAY", "1"}},
         "Args: picture - 0\n" + e2e::couldNotSave("picture", e2e::kNoFormatReason),
         {"deinitCapture 0"},
         {}},
        {"MissingFolder",
         {"nowhere/out.png", "0"},
         "",
         {{"VCAM_NO_DELAY", "1"}},
         "Args: nowhere/out.png - 0\n" + e2e::couldNotSave("nowhere/out.png", ENOENT),
         {"deinitCapture 0"},
         {}},
        {"EmptyFileName",
         {"", "0"},
         "",
         {{"VCAM_NO_DELAY", "1"}},
         "Args:  - 0\n" + e2e::couldNotSave("", e2e::kNoFormatReason),
         {"deinitCapture 0"},
         {}},
        // A device that is no number would read as 0: another camera's picture. It is
        // refused before the capture library is loaded, with three cameras there to take.
        {"DeviceIsAName",
         {"out.png", "cam"},
         "",
         {{"VCAM_DEVICES", "3"}},
         "Args: out.png - cam\n" + e2e::notADevice("cam"),
         {},
         kAnyCall},
        {"DeviceIsANodePath",
         {"out.png", "/dev/video2"},
         "",
         {{"VCAM_DEVICES", "3"}},
         "Args: out.png - /dev/video2\n" + e2e::notADevice("/dev/video2"),
         {},
         kAnyCall},
        {"DeviceIsANameWithSize",
         {"out.png", "video2", "640", "480"},
         "",
         {{"VCAM_DEVICES", "3"}},
         "Args: out.png - video2 - 640 - 480\n" + e2e::notADevice("video2"),
         {},
         kAnyCall},
        {"DeviceIsEmpty",
         {"out.png", ""},
         "",
         {},
         "Args: out.png - \n" + e2e::notADevice(""),
         {},
         kAnyCall},
        {"DeviceIsOnlyASign",
         {"out.png", "+"},
         "",
         {},
         "Args: out.png - +\n" + e2e::notADevice("+"),
         {},
         kAnyCall},
        // An option where the file name goes: never a picture saved under "-o".
        {"UnknownOptionFirst",
         {"-o", "out.png", "0"},
         "",
         {},
         "Args: -o - out.png\nUnknown option -o (to save to a file of that name, put -- before "
         "it).\n",
         {},
         kAnyCall},
        {"LoneDashFirst",
         {"-", "0"},
         "",
         {},
         "Args: - - 0\nUnknown option - (to save to a file of that name, put -- before it).\n",
         {},
         kAnyCall},
        {"VersionIsNoOption",
         {"--version", "0"},
         "",
         {},
         "Args: --version - 0\nUnknown option --version (to save to a file of that name, put -- "
         "before it).\n",
         {},
         kAnyCall},
        // After "--" the device is still checked.
        {"EndOfOptionsThenDeviceName",
         {"--", "-o.png", "cam"},
         "",
         {},
         "Args: -o.png - cam\n" + e2e::notADevice("cam"),
         {},
         kAnyCall},
    };
}

class FailedSnapshot : public testing::TestWithParam<FailureCase> {};

// Failure cases share one shape: exit status 2, the exact output, and the call-log rules.
TEST_P(FailedSnapshot, PrintsOneLineExitsTwoAndLeavesNoFile) {
    const FailureCase& c = GetParam();
    Sandbox box;
    setUp(box, c.library, c.env);
    const auto result = box.run(c.args);
    EXPECT_EQ(result.output, c.expectedOutput);
    EXPECT_EQ(result.status, 2);
    const Lines log = box.callLog();
    // Each required call may appear anywhere in the log; neither the order nor the number of calls
    // is checked here.
    for (const auto& call : c.mustCall) {
        EXPECT_NE(std::find(log.begin(), log.end(), call), log.end()) << "missing call " << call;
    }
    for (const auto& prefix : c.mustNotCallPrefix) {
        EXPECT_FALSE(hasLinePrefix(log, prefix)) << "unexpected call " << prefix;
    }
    // Nothing but the camera's own log: no picture, no temporary file.
    const Lines files = box.workFiles();
    // The folder is empty when nothing wrote the camera's log, as in NoLibrary or a refused
    // argument; otherwise it holds only calls.log.
    EXPECT_TRUE(files.empty() || files == Lines{"calls.log"}) << testing::PrintToString(files);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSnapshot, testing::ValuesIn(failureCases()),
                         e2e::ByCaseName());

// ---------------------------------------------------------------------------
// Memory that runs out: a clear line, the device closed if it was opened.

struct MemoryCase {
    std::string name;
    // The same value is passed as both width and height, so "7240" asks for a 7240 x 7240 frame.
    std::string side;  // both width and height
    std::string expectedLine;
    // Whether initCapture and deinitCapture must both appear in the log; when false, neither of
    // them may appear.
    bool opensDevice;
};

class OutOfMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(OutOfMemory, ReportsAndLeavesNoFile) {
#ifdef SNAPSHOT_E2E_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime needs more address space than the cap";
#endif
    // The address-space cap needs POSIX, so a Windows target skips this test.
    if (!Target::current().runsNatively()) GTEST_SKIP() << "address-space cap is POSIX only";
    const MemoryCase& c = GetParam();
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    // 300 MiB: room for the program and one 200 MiB buffer of a 7240 x 7240
    // frame, not for a second one (the picture's pixels).
    box.limitAddressSpace(300u << 20);
    // The frame is requested by width and height, so its size is fixed only by c.side.
    const auto result = box.run({"out.png", "0", c.side, c.side});
    EXPECT_EQ(result.output,
              "Args: out.png - 0 - " + c.side + " - " + c.side + "\n" + c.expectedLine + "\n");
    EXPECT_EQ(result.status, 2);
    const Lines log = box.callLog();
    // Each pair of checks must agree with opensDevice. The frame-buffer failure happens before the
    // device is opened, and the picture failure happens after it, with the device closed again.
    EXPECT_EQ(hasLinePrefix(log, "initCapture"), c.opensDevice);
    EXPECT_EQ(hasLinePrefix(log, "deinitCapture"), c.opensDevice);
    // Exactly calls.log: neither a picture nor a scratch file may be left behind.
    EXPECT_EQ(box.workFiles(), Lines{"calls.log"});
}

// FrameBuffer asks for 1 GiB, which is more than the whole cap, so the run fails before opening
// the device. Picture gets its 200 MiB frame but not the second buffer, so it fails after
// initCapture.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfMemory,
    testing::Values(MemoryCase{"FrameBuffer", "16384",
                               "Not enough memory for a frame of 16384 x 16384 pixels.", false},
                    MemoryCase{"Picture", "7240",
                               "Not enough memory for a picture of 7240 x 7240 pixels.", true}),
    e2e::ByCaseName());

// The largest frame that the size check lets through (16384 x 16384, 1 GiB a
// buffer) cannot be allocated twice in a 32-bit process: the frame buffer or
// the picture runs out of memory. Either way one out-of-memory line, exit 2,
// the device closed again if it was opened, and nothing left in the folder.
TEST(OutOfMemoryIn32BitProcess, LargestFrameReportsAndLeavesNoFile) {
    // The 32-bit address space only exists for a 32-bit Windows program; every other target skips
    // this test.
    if (!Target::current().is32BitWindowsProgram()) {
        GTEST_SKIP() << "a 32-bit Windows program only (natively: OutOfMemory, with a cap)";
    }
    Sandbox box;
    box.installLibrary();
    const auto result = box.run({"big.png", "0", "16384", "16384"});
    const std::string echo = "Args: big.png - 0 - 16384 - 16384\n";
    const Lines log = box.callLog();
    // Counts the log lines that start with the prefix. Because the match is at position 0,
    // deinitCapture lines never count as initCapture.
    const auto calls = [&](const std::string& prefix) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    // Either failure is accepted. The frame-buffer failure must come before any initCapture; the
    // picture failure needs exactly one initCapture and exactly one deinitCapture.
    if (result.output == echo + "Not enough memory for a frame of 16384 x 16384 pixels.\n") {
        EXPECT_EQ(calls("initCapture"), 0);
    } else {
        EXPECT_EQ(result.output,
                  echo + "Not enough memory for a picture of 16384 x 16384 pixels.\n");
        EXPECT_EQ(calls("initCapture"), 1);
        EXPECT_EQ(calls("deinitCapture"), 1);
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(box.workFiles(), Lines{"calls.log"});
}

// ---------------------------------------------------------------------------
// Exact pixels from a fixed frame, in each lossless format.

struct PixelCase {
    std::string name;
    std::string extension;
    unsigned width, height;
    // One 32-bit word per pixel, row after row. Only the low three bytes reach the picture, as
    // red, green and blue.
    std::vector<std::uint32_t> words;
    std::vector<sf::Color> expected;  // row after row from the top
};

std::vector<PixelCase> pixelCases() {
    // The last word's top byte is 0xFF, yet the expected pixel is (18, 52, 86, 255). The top byte
    // is dropped, and every saved pixel is opaque.
    const std::vector<std::uint32_t> square = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF123456};
    const std::vector<sf::Color> squarePixels = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {18, 52, 86, 255}};
    // The top bytes 0x80 and 0x7F vary here too. 0x7F7F7F7F gives (127, 127, 127, 255), so alpha
    // is 255 whatever the top byte holds.
    const std::vector<std::uint32_t> column = {0x80010203, 0x00A0B0C0, 0x00FFFFFF, 0x00000000,
                                               0x7F7F7F7F};
    const std::vector<sf::Color> columnPixels = {{1, 2, 3, 255},
                                                 {160, 176, 192, 255},
                                                 {255, 255, 255, 255},
                                                 {0, 0, 0, 255},
                                                 {127, 127, 127, 255}};
    const std::vector<std::uint32_t> row = {0x00102030, 0x00405060, 0x00708090};
    const std::vector<sf::Color> rowPixels = {
        {16, 32, 48, 255}, {64, 80, 96, 255}, {112, 128, 144, 255}};
    std::vector<PixelCase> cases;
    // Only these three formats are lossless, so exact pixel checks only make sense for them; JPEG
    // is checked elsewhere with tolerances.
    for (const char* ext : {"png", "bmp", "tga"}) {
        // These sizes cover a square frame, a frame one pixel wide and a frame one pixel tall.
        cases.push_back({std::string("TwoByTwo_") + ext, ext, 2, 2, square, squarePixels});
        cases.push_back({std::string("WidthOne_") + ext, ext, 1, 5, column, columnPixels});
        cases.push_back({std::string("HeightOne_") + ext, ext, 3, 1, row, rowPixels});
    }
    return cases;
}

class ExactPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(ExactPixels, SavedPictureHoldsTheFrame) {
    const PixelCase& c = GetParam();
    Sandbox box;
    const std::string file = "out." + c.extension;
    const auto result = e2e::snapshotOfFixedFrame(box, c.words, file, c.width, c.height);
    ASSERT_EQ(result.output, e2e::echoLine(file, c.width, c.height));
    ASSERT_EQ(result.status, 0);

    sf::Image image;
    // The saved file is read back with the image library, so the format is judged by a decoder and
    // not by the program itself.
    ASSERT_TRUE(image.loadFromFile(box.workPath(file)));
    ASSERT_EQ(image.getSize(), sf::Vector2u(c.width, c.height));
    for (unsigned y = 0; y < c.height; ++y) {
        for (unsigned x = 0; x < c.width; ++x) {
            // Row-major index: pixel (1, 1) of the 2 x 2 case is index 1 * 2 + 1 = 3, which is
            // {18, 52, 86, 255}.
            const sf::Color want = c.expected[y * c.width + x];
            const sf::Color got = image.getPixel(x, y);
            EXPECT_EQ(got, want) << "pixel (" << x << ", " << y << ") is " << describe(got)
                                 << ", want " << describe(want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactPixels, testing::ValuesIn(pixelCases()), e2e::ByCaseName());

// ---------------------------------------------------------------------------
// The format follows the file name's extension.

struct FormatCase {
    std::string name;
    std::string fileName;
    // substr(0, 0) is "", so an empty magic always passes the check at the end of the test.
    std::string magic;  // first bytes of the file; "" where the format has none
};

class SavedFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(SavedFormat, WritesTheFormatTheExtensionNames) {
    const FormatCase& c = GetParam();
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    // No size is given, so the default 320 x 240 frame is expected.
    const auto result = box.run({c.fileName, "0"});
    ASSERT_EQ(result.output, "Args: " + c.fileName + " - 0\n");
    ASSERT_EQ(result.status, 0);
    Lines expectedFiles{"calls.log", c.fileName};
    // EXPECT_EQ on vectors depends on order, so the expected names are sorted first. "OUT.JPG"
    // sorts before "calls.log" because uppercase letters sort before lowercase ones.
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(box.workFiles(), expectedFiles);
    // Into the current folder, nothing beside the program (the Sandbox's bin/).
    Lines besideProgram{Target::current().programName(), Target::current().libraryName};
    std::sort(besideProgram.begin(), besideProgram.end());
    EXPECT_EQ(box.binFiles(), besideProgram);
    // Only the file's leading bytes are compared, as many bytes as the magic has.
    EXPECT_EQ(box.read(c.fileName).substr(0, c.magic.size()), c.magic);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath(c.fileName)));
    EXPECT_EQ(image.getSize(), sf::Vector2u(320, 240));
}

// OUT.JPG expects JPEG bytes, so the extension is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(Cases, SavedFormat,
                         testing::Values(FormatCase{"out.png", "out.png", "\x89PNG"},
                                         FormatCase{"out.bmp", "out.bmp", "BM"},
                                         FormatCase{"out.tga", "out.tga", ""},
                                         FormatCase{"out.jpg", "out.jpg", "\xFF\xD8\xFF"},
                                         FormatCase{"out.jpeg", "out.jpeg", "\xFF\xD8\xFF"},
                                         FormatCase{"OUT.JPG", "OUT.JPG", "\xFF\xD8\xFF"}),
                         e2e::ByCaseName());

TEST(Jpeg, TestCardAt640x480KeepsItsSizeAndBars) {
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    // An explicit 640 x 480 size, twice the default in each direction.
    const auto result = box.run({"snapshot.jpg", "0", "640", "480"});
    ASSERT_EQ(result.output, "Args: snapshot.jpg - 0 - 640 - 480\n");
    ASSERT_EQ(result.status, 0);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("snapshot.jpg")));
    ASSERT_EQ(image.getSize(), sf::Vector2u(640, 480));
    // Middle of the first and of the seventh colour bar: white and blue, within
    // what JPEG's lossy coding changes.
    const sf::Color white = image.getPixel(40, 100), blue = image.getPixel(520, 100);
    // Lossy coding allows a tolerance: white needs every channel of at least 240.
    EXPECT_GE(std::min({white.r, white.g, white.b}), 240) << describe(white);
    EXPECT_GE(blue.b, 230) << describe(blue);
    // Blue needs its blue channel at 230 or more, with red and green at 25 or less.
    EXPECT_LE(std::max(blue.r, blue.g), 25) << describe(blue);
}

// ---------------------------------------------------------------------------
// Ten frames, each requested after the previous one has landed; the tenth is saved.

class TenFrames : public testing::TestWithParam<int> {};

TEST_P(TenFrames, RequestsTenFramesInTurnAndSavesTheTenth) {
    // How many isCaptureDone calls the camera needs before each frame reports done, passed to the
    // camera through VCAM_POLLS.
    const int polls = GetParam();
    constexpr unsigned kWidth = 4, kHeight = 2;
    // Twelve flat frames with different colours: the saved one tells which was used.
    std::vector<std::uint32_t> words;
    for (std::uint32_t f = 0; f < 12; ++f) {
        // Frame f fills 8 pixels with (f + 1) * 0x101010. The tenth frame, f = 9, gives 0xA0A0A0,
        // and frames 10 and 11 are never reached.
        words.insert(words.end(), kWidth * kHeight, (f + 1) * 0x00101010u);
    }
    Sandbox box;
    box.installLibrary();
    box.writeFrames("frames.raw", words);
    box.setEnv("VCAM_FRAME_FILE", "frames.raw");
    box.setEnv("VCAM_POLLS", std::to_string(polls));
    const auto result = box.run({"out.png", "0", "4", "2"});
    ASSERT_EQ(result.output, "Args: out.png - 0 - 4 - 2\n");
    ASSERT_EQ(result.status, 0);

    // The device is opened once at 4x2, the ten frames are requested one after another, and the
    // device is closed once.
    Lines expected = kAccepted;
    expected.push_back("initCapture 0 4x2");
    for (int frame = 0; frame < 10; ++frame) {
        expected.push_back("doCapture 0");
        // With 3 polls, each frame logs two "isCaptureDone 0 0" lines and then "isCaptureDone 0
        // 1"; with 1 poll, only the final line.
        for (int poll = 1; poll < polls; ++poll) expected.push_back("isCaptureDone 0 0");
        expected.push_back("isCaptureDone 0 1");
    }
    expected.push_back("deinitCapture 0");
    EXPECT_EQ(box.callLog(), expected);

    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("out.png")));
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            // sf::Color's alpha defaults to 255, so this also checks that the saved pixel is
            // opaque.
            EXPECT_EQ(image.getPixel(x, y), sf::Color(0xA0, 0xA0, 0xA0)) << x << "," << y;
        }
    }
}

// Parameters 1 and 3 cover a frame that is done at once and one that needs waiting.
INSTANTIATE_TEST_SUITE_P(Polls, TenFrames, testing::Values(1, 3));

TEST(CameraPace, FramesArrivingAtThirtyPerSecondAreAllWaitedFor) {
    // Without any fault setting the camera paces its frames; the saved card
    // shows the number of the tenth frame (9) in its bottom strip.
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_LOG", "");
    // A 160 x 120 frame: 160 pixels hold exactly 16 blocks of 10 pixels.
    const auto result = box.run({"card.png", "0", "160", "120"});
    ASSERT_EQ(result.output, "Args: card.png - 0 - 160 - 120\n");
    ASSERT_EQ(result.status, 0);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("card.png")));
    // 16 binary blocks of 10 px in the bottom strip; frame 9 = ...1001.
    const unsigned y = 115;
    // Samples the middle of each block, so block 15 is read at x = 155. A block counts as lit when
    // its red channel is above 128.
    auto lit = [&](unsigned bit) { return image.getPixel((bit * 10) + 5, y).r > 128; };
    // Block 0 is the leftmost and most significant. Blocks 0 to 11 dark and 12 to 15 reading 1, 0,
    // 0, 1 gives 9; an earlier frame number would show a different pattern.
    for (unsigned bit = 0; bit < 12; ++bit) EXPECT_FALSE(lit(bit)) << bit;
    EXPECT_TRUE(lit(12));
    EXPECT_FALSE(lit(13));
    EXPECT_FALSE(lit(14));
    EXPECT_TRUE(lit(15));
}

// ---------------------------------------------------------------------------
// Command-line cases: what is echoed, which device opens at which size.

struct ArgumentCase {
    std::string name;
    Lines args;
    // The VCAM_DEVICES value, always large enough for the device that the case opens.
    std::string devices;
    // The whole standard output without its final newline, which the test adds.
    std::string expectedEcho;
    // A complete log line that must appear somewhere in the call log.
    std::string expectedInit;
    unsigned width, height;
    std::string file = "out.png";  // the picture it saves
};

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, EchoDeviceAndSize) {
    const ArgumentCase& c = GetParam();
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    box.setEnv("VCAM_DEVICES", c.devices);
    const auto result = box.run(c.args);
    // A successful run prints only the echo line.
    EXPECT_EQ(result.output, c.expectedEcho + "\n");
    EXPECT_EQ(result.status, 0);
    const Lines log = box.callLog();
    EXPECT_NE(std::find(log.begin(), log.end(), c.expectedInit), log.end())
        << testing::PrintToString(log);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath(c.file)));
    EXPECT_EQ(image.getSize(), sf::Vector2u(c.width, c.height));
    Lines expectedFiles{"calls.log", c.file};
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(box.workFiles(), expectedFiles);
}

// Numbers read from their leading digits: "2abc" is 2, " +1" is 1, "+64" is 64 and "48px" is 48. A
// width without a height keeps 320 x 240. A fifth argument is neither echoed nor used, and "--" is
// not echoed.
INSTANTIATE_TEST_SUITE_P(Cases, Arguments,
                         testing::Values(ArgumentCase{"TwoArguments",
                                                      {"out.png", "0"},
                                                      "1",
                                                      "Args: out.png - 0",
                                                      "initCapture 0 320x240",
                                                      320,
                                                      240},
                                         ArgumentCase{"WidthWithoutHeightIgnored",
                                                      {"out.png", "1", "640"},
                                                      "2",
                                                      "Args: out.png - 1",
                                                      "initCapture 1 320x240",
                                                      320,
                                                      240},
                                         ArgumentCase{"FifthArgumentIgnored",
                                                      {"out.png", "1", "64", "48", "extra"},
                                                      "2",
                                                      "Args: out.png - 1 - 64 - 48",
                                                      "initCapture 1 64x48",
                                                      64,
                                                      48},
                                         ArgumentCase{"DeviceWithTrailingText",
                                                      {"out.png", "2abc"},
                                                      "3",
                                                      "Args: out.png - 2abc",
                                                      "initCapture 2 320x240",
                                                      320,
                                                      240},
                                         ArgumentCase{"LeadingSpaceAndSigns",
                                                      {"out.png", " +1", "+64", "48px"},
                                                      "2",
                                                      "Args: out.png -  +1 - +64 - 48px",
                                                      "initCapture 1 64x48",
                                                      64,
                                                      48},
                                         ArgumentCase{"EndOfOptionsBeforeDashName",
                                                      {"--", "-o.png", "0"},
                                                      "1",
                                                      "Args: -o.png - 0",
                                                      "initCapture 0 320x240",
                                                      320,
                                                      240,
                                                      "-o.png"},
                                         ArgumentCase{"EndOfOptionsBeforePlainName",
                                                      {"--", "out.png", "1", "64", "48"},
                                                      "2",
                                                      "Args: out.png - 1 - 64 - 48",
                                                      "initCapture 1 64x48",
                                                      64,
                                                      48},
                                         ArgumentCase{"DashInsideTheName",
                                                      {"out-1.png", "0"},
                                                      "1",
                                                      "Args: out-1.png - 0",
                                                      "initCapture 0 320x240",
                                                      320,
                                                      240,
                                                      "out-1.png"}),
                         e2e::ByCaseName());

// ---------------------------------------------------------------------------
// Replacing an earlier picture.

TEST(Replace, FailedSaveKeepsTheEarlierFile) {
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    // A file of the same name already exists; the .xyz extension makes the save fail.
    box.write("old.xyz", "precious");
    const auto result = box.run({"old.xyz", "0"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output,
              "Args: old.xyz - 0\n" + e2e::couldNotSave("old.xyz", e2e::kNoFormatReason));
    // The failed save leaves the earlier contents untouched.
    EXPECT_EQ(box.read("old.xyz"), "precious");
    // The names are already sorted here, so no sort is needed before the comparison.
    EXPECT_EQ((Lines{"calls.log", "old.xyz"}), box.workFiles());
}

TEST(Replace, SuccessfulSaveReplacesTheFileAndKeepsItsPermissions) {
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    box.write("pic.png", "not a picture");
    // File modes are only set and checked when the target runs natively.
    const bool posixModes = Target::current().runsNatively();
    // 0640 differs from a usual default mode, so the mode check below can tell whether it was
    // kept.
    if (posixModes) chmod(box.workPath("pic.png").c_str(), 0640);
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: pic.png - 0\n");
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("pic.png")));
    EXPECT_EQ(image.getSize(), sf::Vector2u(320, 240));
    EXPECT_EQ((Lines{"calls.log", "pic.png"}), box.workFiles());
    if (posixModes) {
        struct stat st {};
        ASSERT_EQ(stat(box.workPath("pic.png").c_str(), &st), 0);
        // The replaced file keeps the earlier file's 0640 mode.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

// ---------------------------------------------------------------------------
// Interrupted while saving: the half-written file goes, the earlier one stays.

class InterruptedSave : public testing::TestWithParam<int> {};

TEST_P(InterruptedSave, LeavesNoHalfWrittenFile) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX signals only";
    // The signal to send, one of the values listed in the instantiation at the end of the file.
    const int signal = GetParam();
    // Noise compresses slowly, so the save lasts long enough to be interrupted.
    constexpr unsigned kWidth = 3000, kHeight = 2000;
    std::mt19937 random(1);
    std::vector<std::uint32_t> words(kWidth * kHeight);
    for (auto& w : words) w = static_cast<std::uint32_t>(random());
    Sandbox box;
    box.installLibrary();
    box.writeFrames("frames.raw", words);
    // The earlier picture that the interrupted save must not replace.
    box.write("shot.png", "precious");
    box.setEnv("VCAM_FRAME_FILE", "frames.raw");
    box.setEnv("VCAM_NO_DELAY", "1");
    // Sent while the encoder fills the scratch file.
    const auto result = box.runInterruptedWhenNameAppears(
        {"shot.png", "0", std::to_string(kWidth), std::to_string(kHeight)}, signal, "tmp",
        "snapshot-");
    // A matching signal means the program ended from that signal; the status is printed when it
    // did not.
    EXPECT_EQ(result.signal, signal) << "status " << result.status;
    // After the interrupt, the earlier contents are kept, and the folder holds only the three
    // files the test expects.
    EXPECT_EQ(box.read("shot.png"), "precious");
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "frames.raw", "shot.png"}));
    // No scratch file survives the interrupt.
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

TEST(InterruptedSave, SignalIgnoredFromTheStartStaysIgnored) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX signals only";
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    // Here the signal is ignored from the start, so sending it must not stop the save.
    const auto result =
        box.runInterruptedWhenNameAppears({"shot.png", "0"}, SIGHUP, "tmp", "snapshot-", true);
    // No terminating signal and status 0: the run finished as if the signal had never been sent.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: shot.png - 0\n");
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("shot.png")));
    EXPECT_EQ(image.getSize(), sf::Vector2u(320, 240));
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "shot.png"}));
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

// Each instance is named by the signal's abbreviation without "SIG", for example "INT" for SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSave,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace
