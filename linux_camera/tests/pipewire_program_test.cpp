// The program with the V4L2 library, forced through PipeWire (ESCAPI_BACKEND=pipewire), run as
// root and as `nobody` against servers and folders of its own user and of the other: it
// speaks only to its own user's server, loads no module or plugin from a folder another user
// could write, and gives the busy line when its own server is there but hung. The servers are
// listeners that accept and never answer (pipewire_fixtures.h), which see who connected.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pipewire_fixtures.h"
#include "tests/e2e/program_runner.h"

namespace linuxcam::testing {
namespace {

const std::string kNoDevices = "ESCAPI initialization failure or no devices found.\n";
using e2e::kBusy;

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return in && out && chmod(to.c_str(), mode) == 0;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether libpipewire, its modules and its client configuration are installed here, so that a
// context can be made (a package build has the headers and the library only): the cases that
// reach a server need them.
bool libpipewireWorks() {
    static const bool works = [] {
        void* library = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        auto init = reinterpret_cast<decltype(&pw_init)>(dlsym(library, "pw_init"));
        auto loopNew = reinterpret_cast<decltype(&pw_loop_new)>(dlsym(library, "pw_loop_new"));
        auto contextNew =
            reinterpret_cast<decltype(&pw_context_new)>(dlsym(library, "pw_context_new"));
        if (init == nullptr || loopNew == nullptr || contextNew == nullptr) return false;
        init(nullptr, nullptr);
        pw_loop* loop = loopNew(nullptr);
        // Kept: this process only asks once, and libpipewire is not unloaded.
        return loop != nullptr && contextNew(loop, nullptr, 0) != nullptr;
    }();
    return works;
}

enum class Who { Root, Nobody };
// What a planted library stands in for, in a folder of `plantedBy`.
enum class Plant { None, ModuleDir, PluginDir };

struct ProgramCase {
    const char* name;
    Who runs;          // who runs the program
    Who runtimeOwner;  // whose XDG_RUNTIME_DIR (and server in it) it is given
    Plant plant;
    Who plantedBy;
    const char* line;  // the program's second line
    bool connects;     // whether the server sees the program connect
    bool plantedRuns;  // whether the planted library is loaded
};

class ForcedPipeWireProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ForcedPipeWireProgram, SpeaksOnlyToItsOwnUsersServerAndFolders) {
    const ProgramCase& c = GetParam();
    if (!e2e::Target::current().runsNatively()) GTEST_SKIP() << "runs the program natively";
    const auto other = nobody();
    if (geteuid() != 0 || !other) GTEST_SKIP() << "needs root and the user nobody";
    if (c.connects && !libpipewireWorks()) {
        GTEST_SKIP() << "libpipewire, its modules or client.conf are not installed";
    }
    TrustedPlace place;
    ASSERT_TRUE(place.valid());
    const std::pair<uid_t, gid_t> root{0, 0};
    auto user = [&](Who who) { return who == Who::Root ? root : *other; };

    // The runtime folder as a user session has it, and a hung server in it.
    const auto owner = user(c.runtimeOwner);
    const std::string runtime = place.folder("runtime", 0700, owner.first, owner.second);
    ASSERT_FALSE(runtime.empty());
    Listener server(runtime + "/pipewire-0", owner, owner);
    ASSERT_TRUE(server.ready());
    // Root's runtime folder and socket given to nobody: reachable, so that only the trust
    // rule keeps nobody out.
    if (c.runtimeOwner == Who::Root && c.runs == Who::Nobody) {
        ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
        ASSERT_EQ(chmod((runtime + "/pipewire-0").c_str(), 0777), 0);
    }

    e2e::Sandbox box;
    ASSERT_TRUE(copyFile(V4L2_CAMERA_LIBRARY, box.binPath() + "/libescapi.so", 0755));
    box.setEnv("ESCAPI_BACKEND", "pipewire");
    box.setEnv("ESCAPI_V4L2_LOG", "1");
    box.setEnv("XDG_RUNTIME_DIR", runtime);
    box.setEnv("HOME", place.path());
    const std::string marker = box.workPath("marker");
    box.setEnv("ESCAPI_TEST_MARKER", marker);
    if (c.plant != Plant::None) {
        const auto planter = user(c.plantedBy);
        const std::string folder = place.folder("planted", 0755, planter.first, planter.second);
        ASSERT_FALSE(folder.empty());
        if (c.plant == Plant::ModuleDir) {
            ASSERT_TRUE(
                copyFile(PLANTED_MODULE, folder + "/libpipewire-module-protocol-native.so", 0755));
            box.setEnv("PIPEWIRE_MODULE_DIR", folder);
        } else {
            const std::string support = folder + "/support";
            ASSERT_EQ(mkdir(support.c_str(), 0755), 0);
            ASSERT_TRUE(copyFile(PLANTED_MODULE, support + "/libspa-support.so", 0755));
            box.setEnv("SPA_PLUGIN_DIR", folder);
        }
    }
    if (c.runs == Who::Nobody) {
        box.openToOthers();
        box.runAs(other->first, other->second);
    }

    const e2e::RunResult result = box.run({"picture.png", "0"});
    EXPECT_EQ(result.output, "Args: picture.png - 0\n" + std::string(c.line));
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(box.exists("picture.png"));
    const std::vector<uid_t> clients = server.connections();
    if (c.connects) {
        ASSERT_FALSE(clients.empty());
        for (uid_t client : clients) EXPECT_EQ(client, user(c.runs).first);
    } else {
        EXPECT_TRUE(clients.empty()) << "the server saw user " << clients.front() << " connect";
    }
    EXPECT_EQ(!contentsOf(marker).empty(), c.plantedRuns) << contentsOf(marker);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForcedPipeWireProgram,
    ::testing::Values(
        // `su` without `-`: root with a user's runtime folder, whose server it must not use.
        ProgramCase{"root_given_nobodys_server", Who::Root, Who::Nobody, Plant::None, Who::Root,
                    kNoDevices.c_str(), false, false},
        ProgramCase{"nobody_given_roots_server", Who::Nobody, Who::Root, Plant::None, Who::Root,
                    kNoDevices.c_str(), false, false},
        // Its own server, hung: the busy line, for root and for an ordinary user.
        ProgramCase{"root_own_hung_server", Who::Root, Who::Root, Plant::None, Who::Root,
                    kBusy.c_str(), true, false},
        ProgramCase{"nobody_own_hung_server", Who::Nobody, Who::Nobody, Plant::None, Who::Root,
                    kBusy.c_str(), true, false},
        // A protocol module or a support plugin planted in nobody's folder is never loaded by
        // root; nobody's own, in their own folder, is theirs to load; root's own is loaded too
        // (it replaces the real module: the socket is connected, but nothing speaks on it).
        ProgramCase{"root_given_nobodys_module_dir", Who::Root, Who::Root, Plant::ModuleDir,
                    Who::Nobody, kBusy.c_str(), true, false},
        ProgramCase{"root_given_nobodys_plugin_dir", Who::Root, Who::Root, Plant::PluginDir,
                    Who::Nobody, kBusy.c_str(), true, false},
        ProgramCase{"nobody_with_own_module_dir", Who::Nobody, Who::Nobody, Plant::ModuleDir,
                    Who::Nobody, kNoDevices.c_str(), true, true},
        ProgramCase{"root_with_own_module_dir", Who::Root, Who::Root, Plant::ModuleDir, Who::Root,
                    kNoDevices.c_str(), true, true}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- a server's buffers ---------------------------------------------------------------------

struct BufferCase {
    const char* shape;  // ESCAPI_FAKE_PW_BUFFER: what the fake server hands out
    bool saved;         // a picture, or the line of a camera whose frames never convert
};

class ServerBuffers : public ::testing::TestWithParam<BufferCase> {};

// The program against the stand-in libpipewire, whose camera's every buffer is shaped by the
// case: a block that claims more than its file is never read past the file (a SIGBUS would end
// the program), and one unconvertible stride costs only its frame.
TEST_P(ServerBuffers, AreReadOnlyAsFarAsTheirFilesGo) {
    const BufferCase& c = GetParam();
    if (!e2e::Target::current().runsNatively()) GTEST_SKIP() << "runs the program natively";
    TrustedPlace place;
    if (!place.valid()) GTEST_SKIP() << "no folder only root and this user can change";
    const std::string runtime = place.folder("runtime", 0700);
    ASSERT_FALSE(runtime.empty());
    Listener server(runtime + "/pipewire-0", {geteuid(), getegid()}, {geteuid(), getegid()});
    ASSERT_TRUE(server.ready());

    e2e::Sandbox box;
    ASSERT_TRUE(copyFile(V4L2_CAMERA_LIBRARY, box.binPath() + "/libescapi.so", 0755));
    box.setEnv("LD_LIBRARY_PATH", std::string(FAKE_LIBPIPEWIRE_DIR) + ":" + box.binPath());
    box.setEnv("ESCAPI_BACKEND", "pipewire");
    box.setEnv("ESCAPI_V4L2_LOG", "1");
    box.setEnv("XDG_RUNTIME_DIR", runtime);
    box.setEnv("ESCAPI_FAKE_PW_BUFFER", c.shape);
    const e2e::RunResult result = box.run({"picture.png", "0", "32", "24"});
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    if (c.saved) {
        EXPECT_EQ(result.output, "Args: picture.png - 0 - 32 - 24\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(box.exists("picture.png"));
    } else {
        EXPECT_EQ(result.output,
                  "Args: picture.png - 0 - 32 - 24\nCapture failed - no frame "
                  "from device 0 within 5 seconds.\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(box.exists("picture.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ServerBuffers,
                         ::testing::Values(BufferCase{"claims_twice_the_file", false},
                                           BufferCase{"chunk_far_into_a_large_claim", false},
                                           BufferCase{"map_offset_past_the_end", false},
                                           BufferCase{"empty_file", false},
                                           BufferCase{"memfd_labelled_dmabuf", false},
                                           BufferCase{"whole", true},
                                           BufferCase{"every_other_stride_unconvertible", true}),
                         [](const auto& test) { return std::string(test.param.shape); });

}  // namespace
}  // namespace linuxcam::testing
