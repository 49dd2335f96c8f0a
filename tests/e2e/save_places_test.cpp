// End-to-end cases of saving where people keep pictures: USB sticks and SD
// cards (vfat, exFAT), folders and files with unusual rights, bound files,
// sticky folders, ACLs and extended attributes, a disk that fills and frees
// again, and a program killed mid-save. Each row checks the exit status, the
// line, the earlier picture's bytes and what is left in the folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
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
using e2e::serveNoise;
using e2e::statOf;
using e2e::operator<<;
using e2e::Sandbox;
using e2e::Target;
using Lines = std::vector<std::string>;

constexpr unsigned kUsers = 100;  // the users group on Debian

void quickCamera(Sandbox& box) {
    box.installLibrary();
    box.setEnv("VCAM_NO_DELAY", "1");
}

// ---------------------------------------------------------------------------
// USB sticks and SD cards: no O_TMPFILE, no owners or modes, folders that
// report 0777.

struct FatCase {
    std::string name;
    std::string type;  // vfat or exfat
    std::string file;  // name on the disk
    bool replace;
};

class FatDisks : public testing::TestWithParam<FatCase> {};

TEST_P(FatDisks, SaveNewAndReplacedPictures) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "FUSE mounts on the host only";
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    const FatCase& c = GetParam();
    Sandbox box;
    quickCamera(box);
    if (const std::string why = box.mountFatDisk("stick", c.type); !why.empty()) {
        GTEST_SKIP() << "cannot mount " << c.type << ": " << why;
    }
    const std::string file = "stick/" + c.file;
    if (c.replace) box.write(file, "precious");
    const auto result = box.run({file, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: " + file + " - 0\n");
    EXPECT_TRUE(isPicture(box.workPath(file), 320, 240));
    EXPECT_EQ(box.workFiles("stick"), Lines{c.file});
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatDisks,
    testing::Values(FatCase{"VfatNew", "vfat", "pic.png", false},
                    FatCase{"VfatReplace", "vfat", "pic.jpg", true},
                    FatCase{"VfatLongestName", "vfat", std::string(251, 'v') + ".bmp", false},
                    FatCase{"ExfatNew", "exfat", "pic.png", false},
                    FatCase{"ExfatReplace", "exfat", "pic.tga", true},
                    FatCase{"ExfatLongestName", "exfat", std::string(251, 'e') + ".png", true}),
    e2e::ByCaseName());

// Killed while the picture goes onto a disk that needs a named temporary
// file: the next save into that folder removes what was left.
TEST(FatDisks, WhatAKilledSaveLeftIsRemovedByTheNext) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "FUSE mounts on the host only";
    if (!isRoot()) GTEST_SKIP() << "mounting needs root";
    Sandbox box;
    serveNoise(box, 1280, 720);
    if (const std::string why = box.mountFatDisk("stick", "vfat"); !why.empty()) {
        GTEST_SKIP() << "cannot mount vfat: " << why;
    }
    box.write("stick/pic.bmp", "precious");
    const auto killed = box.runInterruptedWhenNameAppears({"stick/pic.bmp", "0", "1280", "720"},
                                                          SIGKILL, "stick", ".snapshot-");
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(box.read("stick/pic.bmp"), "precious");
    const auto next = box.run({"stick/pic.bmp", "0", "1280", "720"});
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(isPicture(box.workPath("stick/pic.bmp"), 1280, 720));
    EXPECT_EQ(box.workFiles("stick"), Lines{"pic.bmp"});
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

// ---------------------------------------------------------------------------
// The user's file-mode creation mask: the program's own scratch files work
// under any mask; a new picture gets the mode the mask gives, a replaced one
// keeps its own.

class Umask : public testing::TestWithParam<unsigned> {};

TEST_P(Umask, NewAndReplacedPicturesAreSaved) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX modes only";
    const unsigned mask = GetParam();
    Sandbox box;
    quickCamera(box);
    box.setUmask(mask);
    box.write("old.png", "precious");
    chmod(box.workPath("old.png").c_str(), 0640);
    for (const std::string file : {"new.png", "old.png"}) {
        const auto result = box.run({file, "0"});
        EXPECT_EQ(result.status, 0) << file;
        EXPECT_EQ(result.output, "Args: " + file + " - 0\n");
    }
    // Root reads whatever the mode; the pictures must be whole.
    EXPECT_TRUE(isPicture(box.workPath("new.png"), 320, 240));
    EXPECT_TRUE(isPicture(box.workPath("old.png"), 320, 240));
    EXPECT_EQ(statOf(box.workPath("new.png")).st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(statOf(box.workPath("old.png")).st_mode & 07777, 0640u);
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "new.png", "old.png"}));
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Masks, Umask, testing::Values(0400u, 0200u, 0100u, 0000u, 0077u),
                         [](const auto& p) {
                             return "Mask0" + std::to_string(p.param / 64) +
                                    std::to_string(p.param / 8 % 8) + std::to_string(p.param % 8);
                         });

// ---------------------------------------------------------------------------
// Rights of folders and files, for a user other than root.

TEST(Rights, ACurrentFolderThatCannotBeSearchedDoesNotMatter) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX users only";
    if (!isRoot()) GTEST_SKIP() << "needs root to run the program as another user";
    Sandbox box;
    quickCamera(box);
    box.runAs(kNobody, kNobody);
    mkdir(box.workPath("closed").c_str(), 0700);  // root's: nobody may not search it
    box.setCurrentFolder("closed");
    const std::string file = box.workPath("pic.png");
    const auto result = box.run({file, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: " + file + " - 0\n");
    EXPECT_TRUE(isPicture(file, 320, 240));
    EXPECT_EQ(statOf(file).st_uid, kNobody);
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

TEST(Rights, TheUsersOwnReadOnlyPictureIsReplacedAndStaysReadOnly) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX users only";
    if (!isRoot()) GTEST_SKIP() << "needs root to run the program as another user";
    Sandbox box;
    quickCamera(box);
    box.runAs(kNobody, kNobody);
    box.write("pic.png", "precious");
    ASSERT_EQ(chown(box.workPath("pic.png").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(box.workPath("pic.png").c_str(), 0444), 0);
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: pic.png - 0\n");
    EXPECT_TRUE(isPicture(box.workPath("pic.png"), 320, 240));
    const struct stat st = statOf(box.workPath("pic.png"));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "pic.png"}));
}

TEST(Rights, RootKeepsAnotherUsersReadOnlyPictureReadOnly) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX users only";
    if (!isRoot()) GTEST_SKIP() << "needs root";
    Sandbox box;
    quickCamera(box);
    box.write("pic.png", "precious");
    ASSERT_EQ(chown(box.workPath("pic.png").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(box.workPath("pic.png").c_str(), 0444), 0);
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(isPicture(box.workPath("pic.png"), 320, 240));
    const struct stat st = statOf(box.workPath("pic.png"));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
}

TEST(Rights, TheGroupIsKeptWhereTheOwnerCannotBe) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX users only";
    if (!isRoot()) GTEST_SKIP() << "needs root to run the program as another user";
    Sandbox box;
    quickCamera(box);
    // nobody, whose own group is nogroup, is also in users: it may give its
    // new file to users, but not to root.
    box.runAs(kNobody, kNobody, {kUsers});
    box.write("pic.png", "precious");
    ASSERT_EQ(chown(box.workPath("pic.png").c_str(), 0, kUsers), 0);
    ASSERT_EQ(chmod(box.workPath("pic.png").c_str(), 0664), 0);
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(isPicture(box.workPath("pic.png"), 320, 240));
    const struct stat st = statOf(box.workPath("pic.png"));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kUsers);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

std::string attribute(const std::string& path, const char* name) {
    std::vector<char> value(4096);
    const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
    return n < 0 ? "<" + std::string(std::strerror(errno)) + ">"
                 : std::string(value.data(), static_cast<std::size_t>(n));
}

TEST(Rights, AnAclAndUserAttributesAreKept) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX ACLs only";
    if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl (acl) is not installed";
    Sandbox box;
    quickCamera(box);
    box.write("pic.png", "precious");
    const std::string path = box.workPath("pic.png");
    chmod(path.c_str(), 0640);
    if (std::system(("/usr/bin/setfacl -m u:nobody:rw '" + path + "'").c_str()) != 0) {
        GTEST_SKIP() << "this file system takes no ACL";
    }
    if (setxattr(path.c_str(), "user.camera", "porch", 5, 0) != 0) {
        GTEST_SKIP() << "this file system takes no user attribute: " << std::strerror(errno);
    }
    const std::string acl = attribute(path, "system.posix_acl_access");
    const mode_t mode = statOf(path).st_mode & 07777;
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(isPicture(path, 320, 240));
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(path, "user.camera"), "porch");
    EXPECT_EQ(statOf(path).st_mode & 07777, mode) << "the group bits show the ACL's mask";
}

// ---------------------------------------------------------------------------
// Targets that cannot be renamed over but may be written: written in place.

TEST(InPlace, ABoundFileIsWrittenThrough) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX mounts only";
    if (!isRoot()) GTEST_SKIP() << "binding a file needs root";
    Sandbox box;
    quickCamera(box);
    box.write("host.png", "precious");
    box.write("pic.png", "");
    if (const int error = box.bindFile("host.png", "pic.png"); error != 0) {
        GTEST_SKIP() << "cannot bind a file here: " << std::strerror(error);
    }
    const auto result = box.run({"pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: pic.png - 0\n");
    EXPECT_TRUE(isPicture(box.workPath("host.png"), 320, 240));
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "host.png", "pic.png"}));
}

TEST(InPlace, AnotherUsersWritablePictureInAStickyFolder) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX users only";
    if (!isRoot()) GTEST_SKIP() << "needs root to run the program as another user";
    Sandbox box;
    quickCamera(box);
    box.runAs(kNobody, kNobody);
    mkdir(box.workPath("shared").c_str(), 0777);
    chmod(box.workPath("shared").c_str(), 01777);
    box.write("shared/pic.png", "precious");  // root's, writable by all
    chmod(box.workPath("shared/pic.png").c_str(), 0666);
    const ino_t before = statOf(box.workPath("shared/pic.png")).st_ino;
    const auto result = box.run({"shared/pic.png", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Args: shared/pic.png - 0\n");
    EXPECT_TRUE(isPicture(box.workPath("shared/pic.png"), 320, 240));
    const struct stat st = statOf(box.workPath("shared/pic.png"));
    EXPECT_EQ(st.st_ino, before) << "written in place";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(box.workFiles("shared"), Lines{"pic.png"});
}

// ---------------------------------------------------------------------------
// A disk that fills for a moment: a write of the picture fails once and the
// disk has room again at once. The save is reported and the earlier picture
// stays, whichever write it is; with no failure the whole picture lands.

class FreedDisk : public testing::TestWithParam<std::string> {};

TEST_P(FreedDisk, AWriteThatFailsOnceIsReportedNotSkipped) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "preloading is for the host's build";
#ifdef SNAPSHOT_E2E_WRITE_FAULT
    const std::string file = "pic." + GetParam();
    // Every format's picture of this noise takes at least two writes.
    for (int k = 0; k <= 2; ++k) {
        SCOPED_TRACE("failing write " + std::to_string(k));
        Sandbox box;
        serveNoise(box, 1280, 720);
        box.setEnv("LD_PRELOAD", SNAPSHOT_E2E_WRITE_FAULT);
        box.setEnv("ASAN_OPTIONS", "verify_asan_link_order=0");
        box.setEnv("SNAPSHOT_FAIL_WRITE", std::to_string(k) + ":" + std::to_string(ENOSPC));
        box.write(file, "precious");
        const auto result = box.run({file, "0", "1280", "720"});
        const std::string echo = e2e::echoLine(file, 1280, 720);
        if (k == 0) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, echo);
            EXPECT_TRUE(isPicture(box.workPath(file), 1280, 720));
        } else {
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.output, echo + couldNotSave(file, ENOSPC));
            EXPECT_EQ(box.read(file), "precious");
        }
        EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "noise.raw", file}));
        EXPECT_EQ(box.scratchFiles(), Lines{});
    }
#else
    GTEST_SKIP() << "built without the write-fault library";
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, FreedDisk, testing::Values("jpg", "png", "bmp", "tga"),
                         [](const auto& p) { return p.param; });

// ---------------------------------------------------------------------------
// Signals that end the program mid-save. Those a program may catch remove the
// scratch file first; after SIGKILL the next save removes what was left.

class KilledSave : public testing::TestWithParam<int> {};

TEST_P(KilledSave, LeavesNothingOrTheNextSaveRemovesIt) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX signals only";
    const int signal = GetParam();
    Sandbox box;
    serveNoise(box, 2000, 1500);
    box.write("pic.bmp", "precious");
    const Lines args{"pic.bmp", "0", "2000", "1500"};
    const auto killed = box.runInterruptedWhenNameAppears(args, signal, "tmp", "snapshot-");
    EXPECT_EQ(killed.signal, signal);
    EXPECT_EQ(box.read("pic.bmp"), "precious");
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "noise.raw", "pic.bmp"}));
    if (signal != SIGKILL) {
        EXPECT_EQ(box.scratchFiles(), Lines{});
    }
    const auto next = box.run(args);
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(isPicture(box.workPath("pic.bmp"), 2000, 1500));
    EXPECT_EQ(box.scratchFiles(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledSave,
                         testing::Values(SIGKILL, SIGQUIT, SIGUSR1, SIGALRM, SIGTERM),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// The scratch file goes to the user's own runtime folder, never to one of
// another user's (sudo keeps the invoking user's XDG_RUNTIME_DIR).
TEST(ScratchFolder, IsTheUsersOwnRuntimeFolderOrTheTemporaryFolder) {
    if (!Target::current().runsNatively()) GTEST_SKIP() << "POSIX folders only";
    if (!isRoot()) GTEST_SKIP() << "needs root to run the program as another user";
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own runtime folder" : "another user's runtime folder");
        Sandbox box;
        serveNoise(box, 2000, 1500);
        mkdir(box.workPath("run").c_str(), 0700);
        // Root's own, private; or root's, open to the user, and so no one's own.
        if (!own) {
            chmod(box.workPath("run").c_str(), 0777);
            box.runAs(kNobody, kNobody);
        }
        box.setEnv("XDG_RUNTIME_DIR", box.workPath("run"));
        // The signal is sent only if the scratch folder appears where expected.
        const auto result = box.runInterruptedWhenNameAppears(
            {"pic.bmp", "0", "2000", "1500"}, SIGTERM, own ? "run" : "tmp", "snapshot-");
        EXPECT_EQ(result.signal, SIGTERM) << "status " << result.status;
        EXPECT_EQ(box.workFiles("run"), Lines{});
        EXPECT_EQ(box.scratchFiles(), Lines{});
    }
}

// ---------------------------------------------------------------------------
// JPEG sides end at 65,500, the most that decoders read.

TEST(JpegLimit, SidesOf65500AreSavedAnd65501Refused) {
    Sandbox box;
    quickCamera(box);
    const auto saved = box.run({"wide.jpg", "0", "65500", "2"});
    EXPECT_EQ(saved.status, 0);
    EXPECT_EQ(saved.output, e2e::echoLine("wide.jpg", 65500, 2));
    EXPECT_TRUE(isPicture(box.workPath("wide.jpg"), 65500, 2));
    for (const Lines& args :
         {Lines{"wide.jpeg", "0", "65501", "2"}, Lines{"tall.JPG", "0", "2", "65501"}}) {
        const auto refused = box.run(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.output, "Args: " + args[0] + " - 0 - " + args[2] + " - " + args[3] +
                                      "\nCannot capture a frame of " + args[2] + " x " + args[3] +
                                      " pixels.\n");
    }
    // The other formats go on to 65,535.
    const auto png = box.run({"wide.png", "0", "65501", "2"});
    EXPECT_EQ(png.status, 0);
    EXPECT_EQ(box.workFiles(), (Lines{"calls.log", "wide.jpg", "wide.png"}));
}

}  // namespace
