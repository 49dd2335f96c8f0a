// Tests of the reason lines on standard error: one line for each failed entry point, in the
// tools' own form "PROGRAM: REASON", and nothing on success.
#include "linux_camera/failure_reason.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "linux_camera/v4l2/device_list.h"
#include "test_support.h"

namespace linuxcam::testing {
namespace {

// The line the library writes for `reason`.
std::string told(const std::string& reason) {
    // program_invocation_short_name is glibc's last part of argv[0], so this builds the exact
    // "PROGRAM: REASON" line, newline included.
    return std::string(program_invocation_short_name) + ": " + reason + "\n";
}

// A folder of its own standing in for /dev: the fake driver's nodes are listed there, and real
// files can be made there for a holder to open. Removed afterwards.
class NodeFolder {
  public:
    NodeFolder() {
        char name[] = "/tmp/failure-reason-XXXXXX";
        // mkdtemp replaces the XXXXXX in place. On failure path_ stays empty and the destructor
        // skips rmdir.
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~NodeFolder() {
        // Files are unlinked first because rmdir removes only an empty directory. Only files made
        // through makeFile are in files_.
        for (const std::string& file : files_) unlink(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // Copying is deleted so the same folder and files are not removed twice.
    NodeFolder(const NodeFolder&) = delete;
    NodeFolder& operator=(const NodeFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string node(const std::string& name) const { return path_ + "/" + name; }
    // A real file at node `name`.
    std::string makeFile(const std::string& name) {
        const std::string file = node(name);
        // Only the file's existence is needed, so the descriptor is closed at once. The name is
        // recorded even if the create fails.
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        files_.push_back(file);
        return file;
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

// Another process, named `name`, that holds `path` open until it is ended.
class HoldingProcess {
  public:
    HoldingProcess(const std::string& path, const char* name) {
        int ready[2];
        // The pipe lets the parent wait until the child has tried its open, so holding() is true
        // only once the file is really held. O_CLOEXEC keeps both ends out of any exec.
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // PR_SET_NAME sets the name other processes read for this one, and the holder lookup
            // reports it. The descriptor is never closed, and pause() keeps the child alive until
            // SIGKILL. _exit skips the parent's exit handlers and test teardown in the child.
            prctl(PR_SET_NAME, name);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const char byte = fd >= 0 ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // The write end was closed just before this read, so if the child dies without writing,
        // read returns end-of-file instead of waiting forever. Only a 'y' counts as holding.
        holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~HoldingProcess() {
        if (pid_ > 0) {
            // SIGKILL ends the paused child, and waitpid reaps it so it does not linger as a
            // zombie among the processes a holder search walks.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

    bool holding() const { return holding_; }
    long pid() const { return static_cast<long>(pid_); }

  private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// The library over the fake driver with its nodes in a NodeFolder; V4L2 only, without its log.
class ReasonTest : public ::testing::Test {
  protected:
    ReasonTest() {
        // The fake and the library both look in the temporary folder, so every path in a reason is
        // folder.node(name). The environment selects V4L2 and clears its log variable, so captured
        // standard error holds only reason lines.
        fake.setFolder(folder.path());
        setDeviceFolder(folder.path());
        environment.set("ESCAPI_BACKEND", "v4l2");
        environment.set("ESCAPI_V4L2_LOG", nullptr);
    }
    ~ReasonTest() override {
        // closeCamera(0) runs even when no camera was opened. Resetting the folder keeps later
        // tests from looking in one that is about to be removed.
        closeCamera(0);
        setDeviceFolder("");
    }

    // initCapture of `device` at 64x48; what it returned, and what it wrote on standard error.
    int open(unsigned int device, std::string* errors) {
        // One uint32 per pixel of the 64x48 request. params points into frame, so frame must
        // outlive any open camera; it is a member for that reason.
        frame.assign(64 * 48, 0);
        params = CaptureParams{frame.data(), 64, 48};
        ::testing::internal::CaptureStderr();
        const int result = openCamera(device, &params);
        *errors = ::testing::internal::GetCapturedStderr();
        return result;
    }

    int count(std::string* errors) {
        ::testing::internal::CaptureStderr();
        const int result = countCameras();
        *errors = ::testing::internal::GetCapturedStderr();
        return result;
    }

    // folder is declared first so it is destroyed last, after fake and the environment have been
    // torn down.
    NodeFolder folder;
    testsupport::ScopedEnvironment environment;
    FakeSystem fake;
    std::vector<std::uint32_t> frame;
    CaptureParams params{};
};

// arrange alters the fake before the open. reason takes the node path because the folder differs
// in every test.
struct OpenCase {
    const char* name;
    std::function<void(FakeSystem&, FakeCamera&)> arrange;
    unsigned int device;
    // The reason, given the node's path.
    std::function<std::string(const std::string&)> reason;
};

// A case by its name in failure messages.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenFailures : public ReasonTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailures, SayWhyInOneLine) {
    const OpenCase& c = GetParam();
    FakeCamera& camera = fake.addCamera("video0");
    c.arrange(fake, camera);
    std::string errors;
    // Every failure here returns 0, writes exactly one told line, and must leave no descriptor
    // open.
    EXPECT_EQ(open(c.device, &errors), 0);
    EXPECT_EQ(errors, told(c.reason(folder.node("video0"))));
    EXPECT_EQ(fake.openFds(), 0);
}

// Leaves the fake camera exactly as added.
const auto kAsIs = [](FakeSystem&, FakeCamera&) {};

// JustBeyondTheCount asks for device 1 with one camera present. Numbering starts at 0, so 1 is
// already past the end.
INSTANTIATE_TEST_SUITE_P(
    Causes, OpenFailures,
    ::testing::ValuesIn(std::vector<OpenCase>{
        {"BeyondTheCount", kAsIs, 5,
         [](const std::string&) { return std::string("camera 5 requested, 1 present"); }},
        {"JustBeyondTheCount", kAsIs, 1,
         [](const std::string&) { return std::string("camera 1 requested, 1 present"); }},
        // Listed while it could be opened, refused when it is opened to stream.
        {"PermissionDenied",
         [](FakeSystem& f, FakeCamera&) {
             f.scriptOpens({0, EACCES});
         },
         0,
         [](const std::string& node) {
             return node + ": Permission denied (is the user in the \"video\" group?)";
         }},
        {"FormatBusy", [](FakeSystem& f, FakeCamera&) { f.failIoctl(VIDIOC_S_FMT, EBUSY); }, 0,
         [](const std::string& node) { return node + " is in use (busy)"; }},
        {"BuffersBusy", [](FakeSystem& f, FakeCamera&) { f.failIoctl(VIDIOC_REQBUFS, EBUSY); }, 0,
         [](const std::string& node) { return node + " is in use (busy)"; }},
        {"H264Only", [](FakeSystem&, FakeCamera& c) { c.formats = {V4L2_PIX_FMT_H264}; }, 0,
         [](const std::string& node) {
             return node + ": offers no pixel format that can be converted (H264 only)";
         }},
        {"CompressedFormatsOnly",
         [](FakeSystem&, FakeCamera& c) {
             // The duplicate H264 is reported once, and the formats keep the order offered, giving
             // "H264, HEVC only".
             c.formats = {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC, V4L2_PIX_FMT_H264};
         },
         0,
         [](const std::string& node) {
             return node + ": offers no pixel format that can be converted (H264, HEVC only)";
         }},
        {"StreamOnFails", [](FakeSystem& f, FakeCamera&) { f.failIoctl(VIDIOC_STREAMON, EIO); }, 0,
         [](const std::string& node) { return node + ": Input/output error"; }},
        // A convertible format offered but another set: the driver's fault, not the formats.
        {"DriverSwitchesToUnconvertibleFormat",
         [](FakeSystem&, FakeCamera& c) {
             // The fake driver answers the library's format request with H264. The library must
             // report that answer as EINVAL, whose text is "Invalid argument", not as a lack of
             // formats.
             c.adjustFormat = [](v4l2_format& f) { f.fmt.pix.pixelformat = V4L2_PIX_FMT_H264; };
         },
         0, [](const std::string& node) { return node + ": Invalid argument"; }},
    }),
    [](const ::testing::TestParamInfo<OpenCase>& c) { return c.param.name; });

TEST_F(ReasonTest, BusyNamesTheProcessThatHoldsTheNode) {
    fake.addCamera("video0");
    fake.failIoctl(VIDIOC_S_FMT, EBUSY);
    // The node must be a real file so the child can open it. With S_FMT failing EBUSY, the reason
    // names the holder's pid and the name it set, "obs".
    const std::string node = folder.makeFile("video0");
    const HoldingProcess holder(node, "obs");
    ASSERT_TRUE(holder.holding());
    std::string errors;
    EXPECT_EQ(open(0, &errors), 0);
    EXPECT_EQ(errors,
              told(node + " is in use by process " + std::to_string(holder.pid()) + " (obs)"));
}

TEST_F(ReasonTest, NoRecordIsRefusedWithItsReason) {
    fake.addCamera("video0");
    ::testing::internal::CaptureStderr();
    // A null params pointer is refused with a reason naming camera 0.
    EXPECT_EQ(openCamera(0, nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              told("camera 0: no frame buffer or size given"));
}

// The whole run is captured, from counting to closing, and must write nothing. Ten grey frames are
// queued, and for each frame frameDone must turn nonzero within 100 calls.
TEST_F(ReasonTest, NothingOnStandardErrorWhenTheFramesArrive) {
    FakeCamera& camera = fake.addCamera("video0");
    std::string errors;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(countCameras(), 1);
    frame.assign(64 * 48, 0);
    params = CaptureParams{frame.data(), 64, 48};
    ASSERT_EQ(openCamera(0, &params), 1);
    FakeFrame grey;
    grey.planes = solidFrame(camera.format, 128, 128, 128);
    for (int i = 0; i < 10; ++i) camera.script.push_back(grey);
    for (int i = 0; i < 10; ++i) {
        requestFrame(0);
        int polls = 0;
        while (frameDone(0) == 0 && ++polls < 100) {
        }
        EXPECT_LT(polls, 100) << "frame " << i;
    }
    closeCamera(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ReasonTest, NodesOfNoPermissionAreSaidWhenNoCameraIsCounted) {
    // Both nodes refuse, but only the first node's reason is printed, and only because no camera
    // was counted.
    fake.addCamera("video0").openError = EACCES;
    fake.addCamera("video1").openError = EACCES;
    std::string errors;
    EXPECT_EQ(count(&errors), 0);
    EXPECT_EQ(errors, told(folder.node("video0") +
                           ": Permission denied (is the user in the \"video\" group?)"));
}

TEST_F(ReasonTest, ANodeOpenedByOneProgramAloneIsSaidBusyWhenNoCameraIsCounted) {
    // EBUSY at open, not at a later ioctl, gives the same busy line when nothing is counted.
    fake.addCamera("video0").openError = EBUSY;
    std::string errors;
    EXPECT_EQ(count(&errors), 0);
    EXPECT_EQ(errors, told(folder.node("video0") + " is in use (busy)"));
}

TEST_F(ReasonTest, ANodeOfNoPermissionBesideACameraIsNotAFailure) {
    fake.addCamera("video0").openError = EACCES;
    fake.addCamera("video1");
    std::string errors;
    // An unreadable node next to a working camera gives a count of 1 and nothing on standard
    // error.
    EXPECT_EQ(count(&errors), 1);
    EXPECT_EQ(errors, "");
}

TEST_F(ReasonTest, NoNodeAtAllIsSaid) {
    std::string errors;
    EXPECT_EQ(count(&errors), 0);
    // With nothing in the folder, the reason names the folder that was searched.
    EXPECT_EQ(errors, told("no camera found in " + folder.path()));
}

TEST_F(ReasonTest, OnlyOtherNodesIsNoCamera) {
    FakeCamera& metadata = fake.addCamera("video0");
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    // capabilities equals deviceCaps here, so neither field claims video capture. The node is not
    // a camera, and the reason is the same as for an empty folder.
    metadata.capabilities = metadata.deviceCaps;
    std::string errors;
    EXPECT_EQ(count(&errors), 0);
    EXPECT_EQ(errors, told("no camera found in " + folder.path()));
}

TEST_F(ReasonTest, ABackendOfNoSuchNameIsSaidOnlyOnce) {
    // "pipwire" names no backend, so both count and open return 0.
    environment.set("ESCAPI_BACKEND", "pipwire");
    fake.addCamera("video0");
    std::string first, second;
    EXPECT_EQ(count(&first), 0);
    EXPECT_EQ(open(0, &second), 0);
    // backendFromEnvironment's own line, once per process: no second line for the same cause.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n') +
                  std::count(second.begin(), second.end(), '\n'),
              first.empty() && second.empty() ? 0 : 1);
    // The single line comes from backendFromEnvironment, not from the told form, so it carries no
    // program-name prefix.
    EXPECT_EQ(first.find(program_invocation_short_name), std::string::npos);
    EXPECT_EQ(second.find(program_invocation_short_name), std::string::npos);
}

TEST(Holders, AreTheOtherProcessesWithTheFileOpen) {
    NodeFolder folder;
    const std::string node = folder.makeFile("video0");
    const std::string other = folder.makeFile("video1");
    const HoldingProcess first(node, "cheese");
    const HoldingProcess second(node, "obs");
    const HoldingProcess elsewhere(other, "vlc");
    // Two children hold the same node and a third holds another file. Holders must exclude this
    // process and the third child, come sorted by pid, and carry the names set through prctl.
    ASSERT_TRUE(first.holding() && second.holding() && elsewhere.holding());
    // This process holds it too, but is no other program.
    const int own = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    // holdersOf runs while own is still open, so leaving out the calling process is really tested.
    const std::vector<Holder> holders = holdersOf(node);
    ::close(own);
    ASSERT_EQ(holders.size(), 2U);
    EXPECT_EQ(holders[0].pid, std::min(first.pid(), second.pid()));
    EXPECT_EQ(holders[1].pid, std::max(first.pid(), second.pid()));
    EXPECT_EQ(holders[first.pid() < second.pid() ? 0 : 1].name, "cheese");
    EXPECT_EQ(holders[first.pid() < second.pid() ? 1 : 0].name, "obs");
}

TEST(Holders, AnotherNameOfTheSameNodeCountsAndAnotherFileOfTheSameNameDoesNot) {
    NodeFolder folder, elsewhere, unrelated;
    const std::string node = folder.makeFile("video0");
    // The same node through another folder (as another mount of /dev shows it).
    const std::string alias = elsewhere.node("video0");
    // A hard link gives a second path to the same file, so a holder opening the alias counts for
    // node. A file of the same base name in a third folder is a different file and must not count.
    ASSERT_EQ(link(node.c_str(), alias.c_str()), 0);
    const HoldingProcess holder(alias, "obs");
    const HoldingProcess other(unrelated.makeFile("video0"), "vlc");
    ASSERT_TRUE(holder.holding() && other.holding());
    const std::vector<Holder> holders = holdersOf(node);
    // NodeFolder removes only files it made itself, so the link is removed here. Otherwise rmdir
    // of elsewhere would fail.
    unlink(alias.c_str());
    ASSERT_EQ(holders.size(), 1U);
    EXPECT_EQ(holders[0].pid, holder.pid());
    EXPECT_EQ(holders[0].name, "obs");
}

TEST(Holders, NoneForAFileNobodyHolds) {
    NodeFolder folder;
    EXPECT_TRUE(holdersOf(folder.makeFile("video0")).empty());
    // A path that does not exist gives an empty list, the same as a file nobody holds.
    EXPECT_TRUE(holdersOf(folder.node("missing")).empty());
}

TEST(Reasons, BusyListsEveryHolder) {
    // Holders are listed in the order given, not sorted, so 1234 comes before 99. An empty list
    // falls back to "(busy)".
    EXPECT_EQ(busyReason("/dev/video0", {{1234, "obs"}, {99, "cheese"}}),
              "/dev/video0 is in use by process 1234 (obs), process 99 (cheese)");
    EXPECT_EQ(busyReason("/dev/video0", {}), "/dev/video0 is in use (busy)");
}

}  // namespace
}  // namespace linuxcam::testing
