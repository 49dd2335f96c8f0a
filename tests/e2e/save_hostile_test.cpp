// End-to-end cases of saving where other users, containers and file systems
// work against the save: links planted in shared folders, scratch folders that
// others could redirect, copy-on-write disks that fill, read-only folders and
// a system without /proc. The program is run by root from cron and services,
// so each row checks that nothing but the named picture is ever written: the
// exit status, the line, the earlier file's bytes and what is left.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "case_table.h"
#include "program_runner.h"
#include "save_checks.h"

namespace {

using e2e::couldNotSave;
using e2e::isPicture;
using e2e::isRoot;
using e2e::kNobody;
using e2e::Sandbox;
using e2e::serveNoise;
using e2e::statOf;
using e2e::Target;
using Lines = std::vector<std::string>;

constexpr unsigned kRoot = 0;

void quickCamera(Sandbox& box) {
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
}

bool sanitized() {
#ifdef SNAPSHOT_E2E_SANITIZED
    return true;  // the sanitizer's runtime needs /proc and refuses preloads
#else
    return false;
#endif
}

// Without /proc the loader cannot tell the program's folder ($ORIGIN), so the
// capture library is named by LD_LIBRARY_PATH, as such systems must do.
void withoutProc(Sandbox& box) {
    box.hideProc();
    box.setEnv("LD_LIBRARY_PATH", box.binPath());
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// ---------------------------------------------------------------------------
// A link in a sticky folder that all may write is followed only as the
// kernel's protected_symlinks rule would: when it is the follower's own or
// the folder owner's.

struct LinkCase {
    std::string name;
    unsigned runner;       // who runs the program
    unsigned folderOwner;  // of the sticky folder that holds the link
    unsigned linkOwner;
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class PlantedLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(PlantedLinks, AreFollowedOnlyAsTheKernelWould) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX links only";
    if (!isRoot()) GTEST_SKIP() << "needs root to give files to other users";
    const LinkCase& c = GetParam();
    Sandbox box;
    quickCamera(box);
    if (c.runner != kRoot) box.runAs(c.runner, c.runner);
    mkdir(box.workPath("shared").c_str(), 0777);
    ASSERT_EQ(chown(box.workPath("shared").c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(box.workPath("shared").c_str(), 01777), 0);
    box.write("secret", "precious");  // the file the link leads to, the runner's
    ASSERT_EQ(chown(box.workPath("secret").c_str(), c.runner, c.runner), 0);
    ASSERT_EQ(symlink("../secret", box.workPath("shared/cam.png").c_str()), 0);
    ASSERT_EQ(lchown(box.workPath("shared/cam.png").c_str(), c.linkOwner, c.linkOwner), 0);

    const auto result = box.run({"shared/cam.png", "0"});
    const std::string echo = "Args: shared/cam.png - 0\n";
    if (c.followed) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, echo);
        EXPECT_TRUE(isPicture(box.workPath("secret"), 320, 240));
    } else {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, echo + couldNotSave("shared/cam.png", EACCES));
        EXPECT_EQ(box.read("secret"), "precious");
    }
    EXPECT_TRUE(S_ISLNK(statOf(box.workPath("shared/cam.png")).st_mode));
    EXPECT_EQ(box.workFiles("shared"), Lines{"cam.png"});
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "secret", "shared"}));
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLinks,
    testing::Values(
        LinkCase{"RootRefusesAnotherUsersLinkInRootsFolder", kRoot, kRoot, kNobody, false},
        LinkCase{"RootFollowsItsOwnLink", kRoot, kRoot, kRoot, true},
        LinkCase{"RootFollowsTheFolderOwnersLink", kRoot, kNobody, kNobody, true},
        LinkCase{"AUserFollowsTheFolderOwnersLink", kNobody, kRoot, kRoot, true},
        LinkCase{"AUserRefusesALinkOfNeitherInAnotherUsersFolder", kNobody, kNobody, kRoot, false}),
    [](const auto& p) { return p.param.name; });

TEST(Links, ALoopIsReportedAsOne) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX links only";
    Sandbox box;
    quickCamera(box);
    ASSERT_EQ(symlink("b.png", box.workPath("a.png").c_str()), 0);
    ASSERT_EQ(symlink("a.png", box.workPath("b.png").c_str()), 0);
    const auto result = box.run({"a.png", "0"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "Args: a.png - 0\n" + couldNotSave("a.png", ELOOP));
    EXPECT_EQ(box.workFiles(), (Lines{"a.png", "b.png", "calls.log"}));
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

// ---------------------------------------------------------------------------
// The scratch folder is made only where no other user can redirect it: every
// folder on the way is root's or the user's, and one that others may write is
// sticky. Without /proc the encoder writes by that path, so it matters most.

struct RootCase {
    std::string name;
    std::string folder;  // TMPDIR, in the work folder
    bool used;
    bool withoutProc;
};

void PrintTo(const RootCase& c, std::ostream* out) { *out << c.name; }

class ScratchRoots : public testing::TestWithParam<RootCase> {};

TEST_P(ScratchRoots, AreUsedOnlyWhenNoOtherUserCanRedirectThem) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX folders only";
    if (!isRoot()) GTEST_SKIP() << "needs root to give folders to other users";
    const RootCase& c = GetParam();
    if (c.withoutProc && sanitized()) GTEST_SKIP() << "the sanitizers need /proc";
    Sandbox box;
    serveNoise(box, 2000, 1500);
    const auto folder = [&](const std::string& name, unsigned owner, mode_t mode) {
        mkdir(box.workPath(name).c_str(), 0700);
        ASSERT_EQ(chown(box.workPath(name).c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(box.workPath(name).c_str(), mode), 0);
    };
    folder("hers", kNobody, 0755);
    folder("hers/inner", kRoot, 0700);
    folder("open", kRoot, 0777);
    folder("sticky", kRoot, 01777);
    folder("private", kRoot, 0700);
    if (c.withoutProc) withoutProc(box);
    box.setEnv("TMPDIR", box.workPath(c.folder));
    // The signal is sent only if the scratch folder appears in TMPDIR.
    const Lines args{"pic.bmp", "0", "2000", "1500"};
    const auto result = box.runInterruptedWhenNameAppears(args, SIGTERM, c.folder, "snapshot-");
    if (c.used) {
        EXPECT_EQ(result.signal, SIGTERM) << "status " << result.status;
        EXPECT_FALSE(box.exists("pic.bmp"));
    } else {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, e2e::echoLine("pic.bmp", 2000, 1500));
        EXPECT_TRUE(isPicture(box.workPath("pic.bmp"), 2000, 1500));
    }
    // Nothing of the save's is left there.
    EXPECT_EQ(box.workFiles(c.folder), c.folder == "hers" ? Lines{"inner"} : Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScratchRoots,
    testing::Values(RootCase{"AnotherUsersFolder", "hers", false, false},
                    RootCase{"AnotherUsersFolderWithoutProc", "hers", false, true},
                    RootCase{"AFolderInsideAnotherUsersFolder", "hers/inner", false, false},
                    RootCase{"AFolderInsideAnotherUsersFolderWithoutProc", "hers/inner", false,
                             true},
                    RootCase{"AFolderAllMayWriteWithoutTheStickyBit", "open", false, false},
                    RootCase{"AStickyFolder", "sticky", true, false},
                    RootCase{"AStickyFolderWithoutProc", "sticky", true, true},
                    RootCase{"ThisUsersPrivateFolder", "private", true, false}),
    [](const auto& p) { return p.param.name; });

// A read-only (or full) /tmp and /dev/shm, no TMPDIR or XDG_RUNTIME_DIR: the
// scratch folder goes beside the target, and goes again.
TEST(ScratchRoots, AReadOnlyTmpFallsBackToTheTargetsFolder) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX mounts only";
    if (!isRoot()) GTEST_SKIP() << "needs root for a mount namespace";
    Sandbox box;
    quickCamera(box);
    box.setEnv("TMPDIR", "");
    box.makeReadOnly("/tmp");
    if (access("/dev/shm", F_OK) == 0) box.makeReadOnly("/dev/shm");
    box.write("old.png", "precious");
    for (const std::string file : {"new.png", "old.png"}) {
        const auto result = box.run({file, "0"});
        EXPECT_EQ(result.status, 0) << file;
        EXPECT_EQ(result.output, "Args: " + file + " - 0\n");
        EXPECT_TRUE(isPicture(box.workPath(file), 320, 240));
    }
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "new.png", "old.png"}));
}

// ---------------------------------------------------------------------------
// Without /proc an unnamed temporary file can be linked only through
// AT_EMPTY_PATH, which kernels before 6.10 refuse to ordinary users: a named
// temporary file is made instead.

TEST(WithoutProc, AnOrdinaryUsersSaveNeedsNoLinkOfADescriptor) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "preloading is for the host's build";
    if (!isRoot()) GTEST_SKIP() << "needs root for a mount namespace";
    if (sanitized()) GTEST_SKIP() << "the sanitizers need /proc";
#ifdef SNAPSHOT_E2E_WRITE_FAULT
    Sandbox box;
    quickCamera(box);
    box.runAs(kNobody, kNobody);
    withoutProc(box);
    box.setEnv("LD_PRELOAD", SNAPSHOT_E2E_WRITE_FAULT);
    box.setEnv("SNAPSHOT_REFUSE_EMPTY_PATH_LINK", "1");
    box.write("old.png", "precious");
    ASSERT_EQ(chown(box.workPath("old.png").c_str(), kNobody, kNobody), 0);
    for (const std::string file : {"new.png", "old.png"}) {
        const auto result = box.run({file, "0"});
        EXPECT_EQ(result.status, 0) << file;
        EXPECT_EQ(result.output, "Args: " + file + " - 0\n");
        EXPECT_TRUE(isPicture(box.workPath(file), 320, 240));
        EXPECT_EQ(statOf(box.workPath(file)).st_uid, kNobody);
    }
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "new.png", "old.png"}));
    EXPECT_EQ(box.scratchFiles(), Lines{});
#else
    GTEST_SKIP() << "built without the fault library";
#endif
}

// ---------------------------------------------------------------------------
// Targets written in place: a writable file bound into a read-only folder,
// and a file on a copy-on-write disk, where reserving the file's blocks makes
// no room for the copies of the blocks that are overwritten.

TEST(InPlace, AWritableFileBoundIntoAReadOnlyFolder) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX mounts only";
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    Sandbox box;
    quickCamera(box);
    ASSERT_EQ(box.mountSmallDisk("ro", 1 << 20), 0);
    box.write("ro/pic.png", "");
    ASSERT_EQ(mount(nullptr, box.workPath("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    box.write("host.png", "precious");
    ASSERT_EQ(box.bindFile("host.png", "ro/pic.png"), 0);
    const auto result = box.run({"ro/pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: ro/pic.png - 0\n");
    EXPECT_TRUE(isPicture(box.workPath("host.png"), 320, 240));
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "host.png", "ro"}));
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

// Fills the disk at `folder` until a write fails, then frees about `room`
// bytes (a file put aside first: on a full btrfs even a truncate may fail).
void fillDisk(const std::string& folder, std::size_t room) {
    const auto writeUntilFull = [](const std::string& path, std::size_t most) {
        std::ofstream out(path, std::ios::binary);
        const std::string block = randomBytes(1 << 16, 5);
        for (std::size_t written = 0; written < most; written += block.size()) {
            if (!out.write(block.data(), static_cast<std::streamsize>(block.size()))) break;
        }
    };
    writeUntilFull(folder + "/room", room);
    sync();
    writeUntilFull(folder + "/filler", SIZE_MAX);
    sync();
    ASSERT_EQ(unlink((folder + "/room").c_str()), 0);
    sync();
}

struct CopyOnWriteCase {
    std::string name;
    std::size_t room;  // bytes left free on the disk; 0: no filling
    bool saved;
};

void PrintTo(const CopyOnWriteCase& c, std::ostream* out) { *out << c.name; }

class CopyOnWriteDisk : public testing::TestWithParam<CopyOnWriteCase> {};

TEST_P(CopyOnWriteDisk, ABoundFileIsWholeOrUntouched) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX mounts only";
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    const CopyOnWriteCase& c = GetParam();
    Sandbox box;
    serveNoise(box, 1280, 720);  // a BMP of 2.7 MB
    if (const std::string why = box.mountBtrfsDisk("disk", 128 << 20); !why.empty()) {
        GTEST_SKIP() << "cannot mount btrfs: " << why;
    }
    // Larger than the new picture: its own blocks cover the whole new size.
    const std::string precious = randomBytes(3 << 20, 9);
    box.write("disk/host.bmp", precious);
    box.write("pic.bmp", "");
    ASSERT_EQ(box.bindFile("disk/host.bmp", "pic.bmp"), 0);
    if (c.room != 0) fillDisk(box.workPath("disk"), c.room);
    const ino_t before = statOf(box.workPath("disk/host.bmp")).st_ino;
    const auto result = box.run({"pic.bmp", "0", "1280", "720"});
    const std::string echo = e2e::echoLine("pic.bmp", 1280, 720);
    if (c.saved) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, echo);
        EXPECT_TRUE(isPicture(box.workPath("disk/host.bmp"), 1280, 720));
    } else {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, echo + couldNotSave("pic.bmp", ENOSPC));
        EXPECT_TRUE(box.read("disk/host.bmp") == precious) << "the earlier picture was torn";
    }
    EXPECT_EQ(statOf(box.workPath("disk/host.bmp")).st_ino, before) << "written in place";
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyOnWriteDisk,
                         testing::Values(CopyOnWriteCase{"WithRoom", 0, true},
                                         CopyOnWriteCase{"WithOneMegabyteFree", 1 << 20, false}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
