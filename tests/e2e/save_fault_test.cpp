// End-to-end cases of saving under the faults a machine really has: a full
// disk, a file-size limit, links, owners, folders closed to the user, long
// names, huge frames and another user racing the save.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "case_table.h"
#include "program_runner.h"
#include "save_checks.h"

namespace {

using e2e::couldNotSave;
using e2e::isPicture;
using e2e::isRoot;
using e2e::kNobody;
using e2e::statOf;
using e2e::operator<<;
using e2e::Sandbox;
using e2e::Target;
using Lines = std::vector<std::string>;

// A frame of noise, which no encoder compresses: every format's file is
// larger than 600 KiB at 1280 x 720.
constexpr unsigned kNoiseWidth = 1280, kNoiseHeight = 720;

// Every case in this file serves the same 1280 x 720 noise frame. The shared version installs the
// full virtual camera and points VCAM_FRAME_FILE at the frame it writes.
void serveNoise(Sandbox& box) { e2e::serveNoise(box, kNoiseWidth, kNoiseHeight); }

// Picture, device 0, width, height. These are the four arguments whose echo line echoLine(file,
// kNoiseWidth, kNoiseHeight) gives, and the checks compare the output against it.
Lines noiseArgs(const std::string& file) {
    return {file, "0", std::to_string(kNoiseWidth), std::to_string(kNoiseHeight)};
}

// ---------------------------------------------------------------------------
// Write faults: the file cannot be written whole. The earlier picture stays
// byte for byte, nothing else is left, and the failure is reported.

enum class Fault { DiskFull, FileSizeLimit, FileSizeLimitSignal };

struct FaultCase {
    std::string name;
    Fault fault;
    std::string extension;
};

// Three faults for each of four extensions make 12 cases, named like "DiskFull_png",
// "FileSizeLimit_png" and "FileSizeLimitSignal_png".
std::vector<FaultCase> faultCases() {
    std::vector<FaultCase> cases;
    for (const char* ext : {"png", "jpg", "bmp", "tga"}) {
        cases.push_back({std::string("DiskFull_") + ext, Fault::DiskFull, ext});
        cases.push_back({std::string("FileSizeLimit_") + ext, Fault::FileSizeLimit, ext});
        cases.push_back(
            {std::string("FileSizeLimitSignal_") + ext, Fault::FileSizeLimitSignal, ext});
    }
    return cases;
}

class WriteFault : public testing::TestWithParam<FaultCase> {};

// Each case puts "precious" where the picture goes, then saves a picture too large to fit. The
// earlier bytes must survive, and no other name may be left behind.
TEST_P(WriteFault, KeepsTheEarlierPictureAndReports) {
    const FaultCase& c = GetParam();
    // Only the full disk runs under a runner. The two file-size faults need the limit and the
    // ignored signal set in a native child.
    if (c.fault != Fault::DiskFull && !Target::current().runsNatively()) {
        GTEST_SKIP() << "file-size limits are POSIX only";
    }
    Sandbox box;
    serveNoise(box);
    std::string folder;
    if (c.fault == Fault::DiskFull) {
        folder = "disk";
        // 600 << 10 = 614400 bytes (600 KiB) of tmpfs. Every noise file is larger than that, so
        // every format runs out of room and should report ENOSPC.
        if (const int error = box.mountSmallDisk(folder, 600 << 10); error != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(error);
        }
    } else {
        // 100 << 10 = 102400 bytes, far below the noise file of more than 600 KiB, so the write
        // that crosses it always hits the limit.
        box.limitFileSize(100 << 10);  // ulimit -f 100
        // With SIGXFSZ ignored, the write past the limit fails with EFBIG and the program can
        // report it. Otherwise the default action of the signal ends the process, which is the
        // FileSizeLimitSignal case.
        if (c.fault == Fault::FileSizeLimit) box.ignoreSignal(SIGXFSZ);
    }
    // For example "disk/pic.png" for a full disk, or "pic.png" in the work folder for the size
    // limits.
    const std::string file = (folder.empty() ? "" : folder + "/") + "pic." + c.extension;
    box.write(file, "precious");
    const auto result = box.run(noiseArgs(file));

    const std::string echo = e2e::echoLine(file, kNoiseWidth, kNoiseHeight);
    // The process was ended by the signal, so status stays -1 and only the echo line was printed,
    // with no failure line after it.
    if (c.fault == Fault::FileSizeLimitSignal) {
        EXPECT_EQ(result.signal, SIGXFSZ) << "status " << result.status;
        EXPECT_EQ(result.output, echo);
    } else {
        // A failed save exits with 2 and adds the failure line for ENOSPC on the full disk, or
        // EFBIG at the size limit.
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output,
                  echo + couldNotSave(file, c.fault == Fault::DiskFull ? ENOSPC : EFBIG));
    }
    // This holds even when the signal killed the program midway, so the picture must not be
    // written over before it is whole.
    EXPECT_EQ(box.read(file), "precious");
    // Nothing is left over. The work folder holds just the call log, the frame and the picture,
    // and the small disk holds just the picture.
    if (folder.empty()) {
        EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "noise.raw", "pic." + c.extension}));
    } else {
        EXPECT_EQ(box.workFiles(folder), Lines{"pic." + c.extension});
    }
    // The device was closed in every case.
    const Lines log = box.callLog();
    // A process killed by SIGXFSZ runs none of its own closing code, so the last log line is
    // checked only in the two reported cases.
    if (c.fault != Fault::FileSizeLimitSignal) {
        // The empty check keeps back() off an empty log. An empty log then fails as "" against the
        // expected line.
        EXPECT_EQ(log.empty() ? "" : log.back(), "deinitCapture 0");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFault, testing::ValuesIn(faultCases()), e2e::ByCaseName());

// This is the control for the full-disk cases. It shows that the same noise saves whole when there
// is room, so the failures above come from size alone.
TEST(WriteFault, DiskWithRoomSavesTheWholePicture) {
    // The same picture on a disk large enough: the check accepts it.
    Sandbox box;
    serveNoise(box);
    // 16 << 20 is 16 MiB, which has room for all four noise pictures at once, since they stay on
    // the disk one after another.
    if (const int error = box.mountSmallDisk("disk", 16 << 20); error != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(error);
    }
    for (const char* ext : {"png", "jpg", "bmp", "tga"}) {
        const std::string file = std::string("disk/pic.") + ext;
        const auto result = box.run(noiseArgs(file));
        EXPECT_EQ(result.status, 0) << ext;
        EXPECT_EQ(result.output, e2e::echoLine(file, kNoiseWidth, kNoiseHeight));
        EXPECT_TRUE(isPicture(box.workPath(file), kNoiseWidth, kNoiseHeight));
    }
    // The sorted listing holds only the four pictures: no run left anything else on the disk.
    EXPECT_EQ(box.workFiles("disk"), (Lines{"pic.bmp", "pic.jpg", "pic.png", "pic.tga"}));
}

// ---------------------------------------------------------------------------
// Symbolic links: the file at the end of the link is replaced, the link stays.

struct LinkCase {
    std::string name;
    // Links are made in this order, each as a name in the work folder pointing to a target that is
    // kept verbatim, relative or not.
    std::vector<std::pair<std::string, std::string>> links;  // name -> where it points
    std::string argument;                                    // what the user names
    std::string realFile;                                    // what must hold the picture
    // When false, the link dangles until the save creates the file at its end.
    bool realExists;
};

class Links : public testing::TestWithParam<LinkCase> {};

// The real/ and sub/ folders exist in every case. Only the file at the end of the links may
// change, and every link must keep its exact target.
TEST_P(Links, ReplaceTheFileTheLinkPointsTo) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX links only";
    const LinkCase& c = GetParam();
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    mkdir(box.workPath("real").c_str(), 0755);
    mkdir(box.workPath("sub").c_str(), 0755);
    if (c.realExists) box.write(c.realFile, "precious");
    for (const auto& [name, to] : c.links) {
        ASSERT_EQ(symlink(to.c_str(), box.workPath(name).c_str()), 0) << name;
    }
    const auto result = box.run({c.argument, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: " + c.argument + " - 0\n");
    EXPECT_TRUE(isPicture(box.workPath(c.realFile), 320, 240));
    // statOf uses lstat, so a regular file here means the picture did not land as a link.
    EXPECT_TRUE(S_ISREG(statOf(box.workPath(c.realFile)).st_mode));
    for (const auto& [name, to] : c.links) {
        // readlink writes no terminator. The zeroed buffer and the size-1 limit keep the target a
        // terminated string.
        char target[4096] = {};
        EXPECT_TRUE(S_ISLNK(statOf(box.workPath(name)).st_mode)) << name;
        EXPECT_EQ(readlink(box.workPath(name).c_str(), target, sizeof target - 1),
                  static_cast<ssize_t>(to.size()));
        EXPECT_EQ(std::string(target), to);
    }
    // real/ must hold just the picture, with nothing else left beside it.
    EXPECT_EQ(box.workFiles("real"), Lines{"pic.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Links,
    testing::Values(
        LinkCase{"Relative", {{"pic.png", "real/pic.png"}}, "pic.png", "real/pic.png", true},
        LinkCase{"Chain",
                 {{"a.png", "b.png"}, {"b.png", "real/pic.png"}},
                 "a.png",
                 "real/pic.png",
                 true},
        LinkCase{
            "ToAFileNotYetThere", {{"pic.png", "real/pic.png"}}, "pic.png", "real/pic.png", false},
        LinkCase{"RelativeToTheLinksFolder",
                 {{"sub/pic.png", "../real/pic.png"}},
                 "sub/pic.png",
                 "real/pic.png",
                 true}),
    e2e::ByCaseName());

// ---------------------------------------------------------------------------
// Owners, modes, and folders the user may not write to.

TEST(Owner, ReplacedFileKeepsOwnerGroupAndMode) {
    // When root saves over a file of nobody (65534) with mode 0640, the replaced picture keeps
    // that owner, group and mode. Masking with 07777 drops the file-type bits from st_mode.
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX owners only";
    if (!isRoot()) GTEST_SKIP() << "only root can give a file to another user";
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    box.write("pic.png", "precious");
    ASSERT_EQ(chown(box.workPath("pic.png").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(box.workPath("pic.png").c_str(), 0640), 0);
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(isPicture(box.workPath("pic.png"), 320, 240));
    const struct stat st = statOf(box.workPath("pic.png"));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

struct ClosedFolderCase {
    std::string name;
    // A mode of 0 means no picture is created before the run.
    mode_t fileMode;  // of the picture, owned by the user; 0 for none
    bool saved;
};

class ClosedFolder : public testing::TestWithParam<ClosedFolderCase> {};

// The program runs as nobody in a folder owned by root with mode 0755, so it cannot create a name
// there. It can save only by writing into an existing picture that nobody may write.
TEST_P(ClosedFolder, WritesAWritablePictureInPlace) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX users only";
    if (!isRoot()) GTEST_SKIP() << "needs root to run the program as another user";
    const ClosedFolderCase& c = GetParam();
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    box.runAs(kNobody, kNobody);
    const std::string file = "closed/pic.png";
    mkdir(box.workPath("closed").c_str(), 0755);  // root's, not writable by the user
    if (c.fileMode != 0) {
        box.write(file, "precious");
        ASSERT_EQ(chown(box.workPath(file).c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(box.workPath(file).c_str(), c.fileMode), 0);
    }
    // The inode before the run. When the save succeeds, an unchanged inode shows the file was
    // written in place rather than replaced by a new one.
    const ino_t before = c.fileMode != 0 ? statOf(box.workPath(file)).st_ino : 0;
    const auto result = box.run({file, "0"});
    if (c.saved) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "Args: " + file + " - 0\n");
        EXPECT_TRUE(isPicture(box.workPath(file), 320, 240));
        EXPECT_EQ(statOf(box.workPath(file)).st_ino, before) << "written in place";
        EXPECT_EQ(statOf(box.workPath(file)).st_mode & 07777, c.fileMode);
    } else {
        // A read-only picture, or no picture at all, in the closed folder fails with EACCES and
        // leaves any earlier bytes as they were.
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, "Args: " + file + " - 0\n" + couldNotSave(file, EACCES));
        if (c.fileMode != 0) {
            EXPECT_EQ(box.read(file), "precious");
        }
    }
    // In every case the closed folder ends up holding only what it held before.
    EXPECT_EQ(box.workFiles("closed"), c.fileMode != 0 ? Lines{"pic.png"} : Lines{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedFolder,
                         testing::Values(ClosedFolderCase{"WritablePicture", 0644, true},
                                         ClosedFolderCase{"ReadOnlyPicture", 0444, false},
                                         ClosedFolderCase{"NoPicture", 0, false}),
                         e2e::ByCaseName());

// ---------------------------------------------------------------------------
// Names and sizes at the limits.

TEST(Limits, NameOfTheFileSystemsLongestLength) {
    if (!Target::current().runsNatively()) {
        GTEST_SKIP() << "a Windows path stops at MAX_PATH characters in all";
    }
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    // 251 'n' plus ".png" makes 255 bytes, the longest name a common Linux file system takes. The
    // save must still succeed, and the listing shows nothing else was left.
    const std::string name = std::string(251, 'n') + ".png";  // 255 bytes
    const auto result = box.run({name, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: " + name + " - 0\n");
    EXPECT_TRUE(isPicture(box.workPath(name), 320, 240));
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", name}));
}

// A FIFO and a folder named like pictures both fail with exit 2 and stay what they were. The FIFO
// gets the program's own reason, and the folder gets the system's EISDIR message.
TEST(Limits, NotARegularFileIsNeverReplaced) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX FIFOs only";
    Sandbox box;
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
    ASSERT_EQ(mkfifo(box.workPath("pipe.png").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(box.workPath("folder.png").c_str(), 0755), 0);
    // Each const char* is copied into a std::string, so == below compares contents.
    for (const std::string name : {"pipe.png", "folder.png"}) {
        const auto result = box.run({name, "0"});
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_EQ(result.output,
                  "Args: " + name + " - 0\n" +
                      couldNotSave(name, name == "pipe.png" ? e2e::kNotRegularReason
                                                            : std::string(std::strerror(EISDIR))));
    }
    EXPECT_TRUE(S_ISFIFO(statOf(box.workPath("pipe.png")).st_mode));
    EXPECT_TRUE(S_ISDIR(statOf(box.workPath("folder.png")).st_mode));
    // No temporary name or picture appears beside them.
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "folder.png", "pipe.png"}));
}

// ---------------------------------------------------------------------------
// Another user swaps whatever appears in a folder open to all (0777, no
// sticky bit) for a link to a file of the program's user. The picture never
// goes through such a link, and never lands as one.

TEST(Race, SwappedTemporaryFolderNeverRedirectsThePicture) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX users only";
    if (!isRoot()) GTEST_SKIP() << "needs root to start the other user";
    Sandbox box;
    serveNoise(box);
    // The sandbox folders are made reachable so the child, running as nobody, can reach open/.
    box.openToOthers();
    // mkdir's mode is cut by the umask, so chmod sets 0777 exactly, with no sticky bit. Any user
    // may then rename and replace names in open/.
    mkdir(box.workPath("open").c_str(), 0777);
    chmod(box.workPath("open").c_str(), 0777);
    mkdir(box.workPath("victim").c_str(), 0755);
    // The victim/ files belong to the test's user, and their content must still read "victim"
    // after the run.
    for (const char* name : {"picture.png", "pic.png"}) {
        box.write(std::string("victim/") + name, "victim");
    }
    // The child never touches pic.png itself, nor names ending in '~', which are the originals it
    // has already moved aside.
    box.write("open/pic.png", "precious");

    // After each swap the child writes its running count to the pipe, and the parent keeps the
    // last count it reads.
    int swaps[2];
    ASSERT_EQ(pipe(swaps), 0);
    const pid_t attacker = fork();
    if (attacker == 0) {
        close(swaps[0]);
        // The group is dropped before the user, because once the process is nobody it may no
        // longer change its group.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        const std::string open = box.workPath("open"), victim = box.workPath("victim");
        // The child rescans open/ for at most 20 seconds, and is killed as soon as the run ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        unsigned count = 0;
        while (std::chrono::steady_clock::now() < until) {
            DIR* dir = opendir(open.c_str());
            if (dir == nullptr) break;
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || name == "pic.png" || name.back() == '~') {
                    continue;
                }
                const std::string path = open + "/" + name;
                struct stat st {};
                // Entries that are already links are skipped, so each name is swapped at most once
                // while it exists.
                if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
                // A folder becomes a link to the victim's folder, a file a
                // link to the victim's picture.
                const std::string to = S_ISDIR(st.st_mode) ? victim : victim + "/pic.png";
                // The name is moved aside and a link put in its place. Only when both steps
                // succeed does the swap count.
                if (rename(path.c_str(), (path + "~").c_str()) == 0 &&
                    symlink(to.c_str(), path.c_str()) == 0) {
                    ++count;
                    if (write(swaps[1], &count, sizeof count) < 0) _exit(1);
                }
            }
            closedir(dir);
        }
        _exit(0);
    }
    // The parent closes its write end so the read loop ends at end of file once the child is dead.
    close(swaps[1]);
    const auto result = box.run(noiseArgs("open/pic.png"));
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    unsigned count = 0;
    // Counts only grow, so the last complete value read is the total number of swaps.
    while (read(swaps[0], &count, sizeof count) == sizeof count) {
    }
    close(swaps[0]);

    // The program makes no name there but for the instant between linking
    // its finished file and renaming it over the picture, so the other user
    // rarely finds anything to swap; whatever it swaps must change nothing.
    RecordProperty("swaps", static_cast<int>(count));
    // Whatever was swapped, no write reached the victim's files, and no name appeared in victim/.
    EXPECT_EQ(box.read("victim/picture.png"), "victim");
    EXPECT_EQ(box.read("victim/pic.png"), "victim");
    EXPECT_EQ(box.workFiles("victim"), (Lines{"pic.png", "picture.png"}));
    // The picture name must still be a regular file, not a link. The message lists the output, the
    // swap count and open/ so that a failure can be traced.
    ASSERT_TRUE(S_ISREG(statOf(box.workPath("open/pic.png")).st_mode))
        << result.output << " swaps " << count << " "
        << testing::PrintToString(box.workFiles("open"));
    // Either the save finished with the whole noise picture, or it gave up with 2 and left the
    // earlier bytes untouched.
    if (result.status == 0) {
        EXPECT_TRUE(isPicture(box.workPath("open/pic.png"), kNoiseWidth, kNoiseHeight));
    } else {
        // The swap may also make the save give up: then nothing changed.
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(box.read("open/pic.png"), "precious");
    }
}

}  // namespace
