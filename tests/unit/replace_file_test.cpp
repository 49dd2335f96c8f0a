// The replace's own writes under injected faults: every write that fails, is
// cut short or interrupted, a flush that fails, and a reservation refused.
// Whatever happens, the earlier file is byte for byte as it was unless the
// save is reported as done, and no temporary file is left beside it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "memory_reader.h"
#include "platform/save_file.h"

namespace {

enum class Fault { Fails, Short, Interrupted };

// The system's calls, but writing at most kChunk bytes a call (as a pipe or
// a busy file system may), so that a file takes several writes, with one
// fault on the k-th write, the file flush or the reservation.
class FaultyDisk final : public platform::DiskCalls {
  public:
    static constexpr std::size_t kChunk = 64 << 10;

    int failWrite = 0;  // 1-based; 0 for none
    Fault fault = Fault::Fails;
    int error = 0;
    int failFlush = 0;  // 1-based count of flushes (the file's, then the folder's)
    int failReserve = 0;
    int writes = 0, flushes = 0;

    std::int64_t write(platform::NativeFile file, const void* data, std::size_t count,
                       int& out) override {
        ++writes;
        count = std::min(count, kChunk);
        if (writes == failWrite) {
            switch (fault) {
                case Fault::Fails:
                    out = error;
                    return -1;
                case Fault::Interrupted:
                    out = EINTR;
                    return -1;
                case Fault::Short:
                    count = count / 2 + 1;
                    break;
            }
        }
        return DiskCalls::write(file, data, count, out);
    }
    bool flush(platform::NativeFile file, int& out) override {
        if (++flushes == failFlush) {
            out = error;
            return false;
        }
        return DiskCalls::flush(file, out);
    }
    bool reserve(platform::NativeFile file, std::uint64_t size, int& out) override {
        if (failReserve != 0) {
            out = error;
            return false;
        }
        return DiskCalls::reserve(file, size, out);
    }
};

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A fresh folder, removed with everything in it afterwards.
class Folder {
  public:
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/replace-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~Folder() {
        for (const std::string& name : names()) unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string path(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    names.emplace_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

using Names = std::vector<std::string>;

// Five writes of at most 64 KiB for the whole file.
const std::string& newBytes() {
    static const std::string bytes = randomBytes(5 * FaultyDisk::kChunk - 1000, 7);
    return bytes;
}

struct WriteFaultCase {
    std::string name;
    Fault fault;
    int error;
};

class WriteFaults : public testing::TestWithParam<WriteFaultCase> {};

TEST_P(WriteFaults, EveryWriteFailingOnceIsReportedOrWrittenOn) {
    const WriteFaultCase& c = GetParam();
    const bool completes = c.fault != Fault::Fails;
    for (bool replacing : {true, false}) {
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE((replacing ? "replacing, write " : "new file, write ") +
                         std::to_string(k));
            Folder folder;
            if (replacing) folder.write("pic.png", "precious");
            FaultyDisk disk;
            disk.failWrite = k;
            disk.fault = c.fault;
            disk.error = c.error;
            std::string reason;
            const bool saved = platform::replaceFile(folder.path("pic.png"),
                                                     MemoryReader(newBytes()), reason, disk);
            EXPECT_GE(disk.writes, k);
            if (completes) {
                EXPECT_TRUE(saved) << reason;
                EXPECT_EQ(folder.read("pic.png"), newBytes());
                EXPECT_EQ(folder.names(), Names{"pic.png"});
            } else {
                EXPECT_FALSE(saved);
                EXPECT_EQ(reason, std::strerror(c.error));
                EXPECT_EQ(folder.names(), replacing ? Names{"pic.png"} : Names{});
                if (replacing) {
                    EXPECT_EQ(folder.read("pic.png"), "precious");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFaults,
                         testing::Values(WriteFaultCase{"DiskFull", Fault::Fails, ENOSPC},
                                         WriteFaultCase{"InputOutput", Fault::Fails, EIO},
                                         WriteFaultCase{"Quota", Fault::Fails, EDQUOT},
                                         WriteFaultCase{"FileTooLarge", Fault::Fails, EFBIG},
                                         WriteFaultCase{"Short", Fault::Short, 0},
                                         WriteFaultCase{"Interrupted", Fault::Interrupted, 0}),
                         [](const auto& p) { return p.param.name; });

TEST(FlushFaults, AFailedFileFlushKeepsTheEarlierFile) {
    Folder folder;
    folder.write("pic.png", "precious");
    FaultyDisk disk;
    disk.failFlush = 1;
    disk.error = EIO;
    std::string reason;
    EXPECT_FALSE(
        platform::replaceFile(folder.path("pic.png"), MemoryReader(newBytes()), reason, disk));
    EXPECT_EQ(reason, std::strerror(EIO));
    EXPECT_EQ(folder.read("pic.png"), "precious");
    EXPECT_EQ(folder.names(), Names{"pic.png"});
}

TEST(FlushFaults, AFailedFolderFlushIsReported) {
    // The file is in place by then, but may not survive a crash: not a save
    // to report as done.
    Folder folder;
    FaultyDisk disk;
    disk.failFlush = 2;
    disk.error = EIO;
    std::string reason;
    EXPECT_FALSE(
        platform::replaceFile(folder.path("pic.png"), MemoryReader(newBytes()), reason, disk));
    EXPECT_EQ(disk.flushes, 2);
    EXPECT_EQ(reason, std::strerror(EIO));
}

TEST(FlushFaults, AFolderThatCannotBeFlushedIsNoFailure) {
    Folder folder;
    FaultyDisk disk;
    disk.failFlush = 2;
    disk.error = EINVAL;  // what file systems that cannot flush a folder say
    std::string reason;
    EXPECT_TRUE(
        platform::replaceFile(folder.path("pic.png"), MemoryReader(newBytes()), reason, disk));
    EXPECT_EQ(folder.read("pic.png"), newBytes());
}

// A file bound over the target, as a container's volume is: it cannot be
// renamed over, so it is written in place, after its whole size is reserved.
class BoundTarget : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "binding a file needs root";
        folder_.write("pic.png", "precious");
        folder_.write("outside.png", "precious");
        if (mount(folder_.path("outside.png").c_str(), folder_.path("pic.png").c_str(), nullptr,
                  MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "cannot bind a file here: " << std::strerror(errno);
        }
        bound_ = true;
    }
    void TearDown() override {
        if (bound_) umount2(folder_.path("pic.png").c_str(), MNT_DETACH);
    }

    Folder folder_;
    bool bound_ = false;
};

TEST_F(BoundTarget, IsWrittenInPlace) {
    FaultyDisk disk;
    std::string reason;
    EXPECT_TRUE(
        platform::replaceFile(folder_.path("pic.png"), MemoryReader(newBytes()), reason, disk))
        << reason;
    EXPECT_EQ(folder_.read("outside.png"), newBytes());
    EXPECT_EQ(folder_.names(), (Names{"outside.png", "pic.png"}));
}

TEST_F(BoundTarget, ARefusedReservationLeavesItUntouched) {
    FaultyDisk disk;
    disk.failReserve = 1;
    disk.error = ENOSPC;
    std::string reason;
    EXPECT_FALSE(
        platform::replaceFile(folder_.path("pic.png"), MemoryReader(newBytes()), reason, disk));
    EXPECT_EQ(reason, std::strerror(ENOSPC));
    EXPECT_EQ(folder_.read("outside.png"), "precious");
    EXPECT_EQ(folder_.names(), (Names{"outside.png", "pic.png"}));
}

TEST_F(BoundTarget, AFailedWriteAfterTheReservationIsReported) {
    FaultyDisk disk;
    disk.failWrite = 3;
    disk.error = EIO;
    std::string reason;
    EXPECT_FALSE(
        platform::replaceFile(folder_.path("pic.png"), MemoryReader(newBytes()), reason, disk));
    EXPECT_EQ(reason, std::strerror(EIO));
    EXPECT_EQ(folder_.names(), (Names{"outside.png", "pic.png"}));
}

TEST(StaleTemporaryFiles, OnlyThisUsersOfEndedProcessesAreRemoved) {
    Folder folder;
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string uid = std::to_string(geteuid());
    const std::string stale = ".snapshot-" + uid + "-" + std::to_string(ended) + "-abcdefgh.tmp";
    const std::string running =
        ".snapshot-" + uid + "-" + std::to_string(getppid()) + "-abcdefgh.tmp";
    const std::string otherUser =
        ".snapshot-" + std::to_string(geteuid() + 1) + "-" + std::to_string(ended) + "-a.tmp";
    const std::string notOurs = ".snapshot-notes.tmp";
    for (const std::string& name : {stale, running, otherUser, notOurs}) folder.write(name, "x");
    std::string reason;
    EXPECT_TRUE(platform::replaceFile(folder.path("pic.png"), MemoryReader(newBytes()), reason));
    Names expected{notOurs, otherUser, running, "pic.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
}

// A save that is alive holds a lock on its temporary file; the sweep goes by
// that lock, not by the age of the file or the number of its process (which
// means nothing in another PID namespace sharing the folder).
struct SweepCase {
    std::string name;
    bool ownerAlive;  // the process number in the name is a live process
    bool locked;      // a live save holds the file's lock
    long ageSeconds;  // how long ago it was written; negative: in the future
    bool removed;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class StaleByLock : public testing::TestWithParam<SweepCase> {};

TEST_P(StaleByLock, TheLockDecides) {
    const SweepCase& c = GetParam();
    Folder folder;
    pid_t pid = getppid();
    if (!c.ownerAlive) {
        pid = fork();
        if (pid == 0) _exit(0);
        waitpid(pid, nullptr, 0);
    }
    const std::string name =
        ".snapshot-" + std::to_string(geteuid()) + "-" + std::to_string(pid) + "-abcdefgh.tmp";
    folder.write(name, "x");
    const timespec when[2] = {{std::time(nullptr) - c.ageSeconds, 0},
                              {std::time(nullptr) - c.ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.path(name).c_str(), when, 0), 0);
    const int held = open(folder.path(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.locked) {
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    // The sweep runs in another process, so that this one's lock is foreign.
    const pid_t saver = fork();
    if (saver == 0) {
        std::string reason;
        _exit(platform::replaceFile(folder.path("pic.png"), MemoryReader(newBytes()), reason) ? 0
                                                                                              : 1);
    }
    int status = 0;
    waitpid(saver, &status, 0);
    close(held);
    EXPECT_EQ(status, 0);
    const Names expected = c.removed ? Names{"pic.png"} : Names{name, "pic.png"};
    EXPECT_EQ(folder.names(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleByLock,
    testing::Values(SweepCase{"LockedLongAgoBySomeoneWhoseNumberIsGone", false, true, 3600, false},
                    SweepCase{"LockedAndOld", true, true, 3600, false},
                    SweepCase{"UnlockedOldAndItsNumberInUse", true, false, 3600, true},
                    SweepCase{"UnlockedAndItsProcessGone", false, false, 0, true},
                    SweepCase{"UnlockedBeingMadeThisMoment", true, false, 0, false},
                    SweepCase{"UnlockedAndDatedInTheFuture", true, false, -3600, false}),
    [](const auto& p) { return p.param.name; });

}  // namespace
