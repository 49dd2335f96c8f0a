// Tests of what the PipeWire back end trusts: which server socket it uses (only its own user's,
// in its own user's folder), whom it connects to (a listener of its own user, by SO_PEERCRED),
// and which of libpipewire's folder variables it leaves set. The cases with another user's
// folders need root (chown, setuid), as in CI; `nobody` is the other user.
#include "linux_camera/pipewire/pipewire_trust.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "linux_camera/pipewire/pipewire_api.h"
#include "pipewire_fixtures.h"
#include "platform/unique_fd.h"
#include "tests/support/scoped_environment.h"

namespace linuxcam::testing {
namespace {

using testsupport::ScopedEnvironment;

std::pair<uid_t, gid_t> me() { return {geteuid(), getegid()}; }

class PipeWireTrust : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!place.valid()) GTEST_SKIP() << "no folder only root and this user can change";
    }
    // Needs root and `nobody`: the other user's folders and servers.
    bool otherUser() {
        other = nobody();
        return geteuid() == 0 && other.has_value();
    }

    TrustedPlace place;
    std::optional<std::pair<uid_t, gid_t>> other;
};

// ---- folders --------------------------------------------------------------------------------

TEST_F(PipeWireTrust, FoldersOfRootOrTheUserWritableByNobodyElseAreTrusted) {
    const std::string own = place.folder("own", 0755);
    ASSERT_FALSE(own.empty());
    std::string resolved, why;
    EXPECT_TRUE(trustedFolder(own, geteuid(), &resolved, &why)) << why;
    EXPECT_EQ(resolved, own);
    // Through a symbolic link: the folder it leads to is the one checked and given back.
    const std::string link = place.path() + "/link";
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    EXPECT_TRUE(trustedFolder(link, geteuid(), &resolved, &why)) << why;
    EXPECT_EQ(resolved, own);
    // Writable by the group, or by all (as /tmp is): not trusted, nor anything in it.
    const std::string shared = place.folder("shared", 0775);
    EXPECT_FALSE(trustedFolder(shared, geteuid(), nullptr, &why));
    EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
    const std::string inside = shared + "/inside";
    ASSERT_EQ(mkdir(inside.c_str(), 0755), 0);
    EXPECT_FALSE(trustedFolder(inside, geteuid(), nullptr, nullptr));
    EXPECT_FALSE(trustedFolder("/tmp", geteuid(), nullptr, nullptr));
    EXPECT_FALSE(trustedFolder(place.path() + "/missing", geteuid(), nullptr, nullptr));
    EXPECT_FALSE(trustedFolder("", geteuid(), nullptr, nullptr));
}

TEST_F(PipeWireTrust, AnotherUsersFolderIsNotTrusted) {
    if (!otherUser()) GTEST_SKIP() << "needs root and the user nobody";
    const std::string theirs = place.folder("theirs", 0755, other->first, other->second);
    ASSERT_FALSE(theirs.empty());
    std::string why;
    EXPECT_FALSE(trustedFolder(theirs, geteuid(), nullptr, &why));
    EXPECT_NE(why.find("belongs to user"), std::string::npos) << why;
    // Though nobody trusts their own folder in root's place.
    EXPECT_TRUE(trustedFolder(theirs, other->first, nullptr, &why)) << why;
}

// ---- the server's socket -------------------------------------------------------------------

TEST_F(PipeWireTrust, OwnSocketInOwnFolderIsUsedAndNamedAsLibpipewireNamesIt) {
    const std::string runtime = place.folder("runtime", 0700);
    ASSERT_FALSE(runtime.empty());
    Listener server(runtime + "/pipewire-0", me(), me());
    ASSERT_TRUE(server.ready());
    std::string why;
    EXPECT_EQ(pipeWireSocket(nullptr, nullptr, runtime.c_str(), geteuid(), &why),
              runtime + "/pipewire-0")
        << why;
    // PIPEWIRE_RUNTIME_DIR before XDG_RUNTIME_DIR; PIPEWIRE_REMOTE a name in it, or a path.
    EXPECT_EQ(pipeWireSocket("", runtime.c_str(), "/nowhere", geteuid(), &why),
              runtime + "/pipewire-0");
    EXPECT_FALSE(pipeWireSocket("pipewire-1", nullptr, runtime.c_str(), geteuid(), &why));
    const std::string absolute = runtime + "/pipewire-0";
    EXPECT_EQ(pipeWireSocket(absolute.c_str(), nullptr, nullptr, geteuid(), &why), absolute);
    // No runtime folder, no server.
    EXPECT_FALSE(pipeWireSocket(nullptr, nullptr, nullptr, geteuid(), &why));
    EXPECT_FALSE(pipeWireSocket("pipewire-0", "", "", geteuid(), &why));

    const platform::UniqueFd fd(connectPipeWire(absolute, geteuid(), &why));
    EXPECT_GE(fd.get(), 0) << why;
    EXPECT_EQ(server.connections(), std::vector<uid_t>{geteuid()});
}

TEST_F(PipeWireTrust, SocketsThatAreNotTheUsersOwnAreRefused) {
    // A file, a link to a real socket, a folder others may write to.
    const std::string runtime = place.folder("runtime", 0700);
    const std::string shared = place.folder("shared", 0770);
    ASSERT_FALSE(runtime.empty());
    ASSERT_FALSE(shared.empty());
    Listener real(runtime + "/real", me(), me());
    Listener inShared(shared + "/pipewire-0", me(), me());
    ASSERT_TRUE(real.ready());
    ASSERT_TRUE(inShared.ready());
    FILE* file = std::fopen((runtime + "/pipewire-0").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(symlink((runtime + "/real").c_str(), (runtime + "/link").c_str()), 0);
    std::string why;
    EXPECT_FALSE(pipeWireSocket(nullptr, nullptr, runtime.c_str(), geteuid(), &why));
    EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
    EXPECT_FALSE(pipeWireSocket("link", nullptr, runtime.c_str(), geteuid(), &why));
    EXPECT_FALSE(pipeWireSocket(nullptr, nullptr, shared.c_str(), geteuid(), &why));
    EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
    EXPECT_FALSE(pipeWireSocket(nullptr, nullptr, "/tmp", geteuid(), &why));
    EXPECT_TRUE(real.connections(0).empty());
}

struct OtherCase {
    const char* name;
    bool folderTheirs, socketTheirs, serverTheirs;
};

class OtherUsersServer : public PipeWireTrust, public ::testing::WithParamInterface<OtherCase> {};

// As `su` without `-` leaves it: root with a user's XDG_RUNTIME_DIR and server in it.
TEST_P(OtherUsersServer, IsNeverConnectedTo) {
    if (!otherUser()) GTEST_SKIP() << "needs root and the user nobody";
    const OtherCase& c = GetParam();
    const auto folderOwner = c.folderTheirs ? *other : me();
    const std::string runtime =
        place.folder("runtime", 0700, folderOwner.first, folderOwner.second);
    ASSERT_FALSE(runtime.empty());
    const std::string path = runtime + "/pipewire-0";
    Listener server(path, c.socketTheirs ? *other : me(), c.serverTheirs ? *other : me());
    ASSERT_TRUE(server.ready());
    std::string why;
    const std::optional<std::string> socket =
        pipeWireSocket(nullptr, nullptr, runtime.c_str(), geteuid(), &why);
    if (c.folderTheirs || c.socketTheirs) {
        EXPECT_FALSE(socket) << "accepted " << *socket;
    } else {
        // Only the listener is theirs: the socket is found, the connection refused.
        ASSERT_TRUE(socket) << why;
        EXPECT_LT(connectPipeWire(*socket, geteuid(), &why), 0);
        EXPECT_NE(why.find("runs as user " + std::to_string(other->first)), std::string::npos)
            << why;
    }
    {
        ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.c_str());
        environment.set("PIPEWIRE_REMOTE", nullptr);
        environment.set("PIPEWIRE_RUNTIME_DIR", nullptr);
        EXPECT_EQ(pipeWireReachable(), !c.folderTheirs && !c.socketTheirs);
        PipeWireConnection connection;
        EXPECT_FALSE(connection.valid());
    }
    // The server saw a connection only from the check of SO_PEERCRED, which said nothing.
    const std::vector<uid_t> clients = server.connections();
    EXPECT_LE(clients.size(), c.folderTheirs || c.socketTheirs ? 0U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherUsersServer,
                         ::testing::Values(OtherCase{"folder_socket_and_server", true, true, true},
                                           OtherCase{"socket_and_server", false, true, true},
                                           OtherCase{"folder_only", true, false, false},
                                           OtherCase{"server_only", false, false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- libpipewire's folder variables ----------------------------------------------------------

// The variables confinePipeWireEnvironment looks at, saved and cleared for each case.
constexpr const char* kVariables[] = {
    "PIPEWIRE_MODULE_DIR", "SPA_PLUGIN_DIR",  "SPA_DATA_DIR",         "PIPEWIRE_CONFIG_DIR",
    "PIPEWIRE_STATE_DIR",  "PIPEWIRE_LOG",    "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_CONFIG_PREFIX",
    "SPA_SUPPORT_LIB",     "XDG_CONFIG_HOME", "PIPEWIRE_NO_CONFIG",   "HOME"};

class ConfinedEnvironment : public PipeWireTrust {
  protected:
    void SetUp() override {
        PipeWireTrust::SetUp();
        if (IsSkipped()) return;
        for (const char* name : kVariables) environment.set(name, nullptr);
        own = place.folder("own", 0755);
        shared = place.folder("shared", 0777);
        ASSERT_FALSE(own.empty());
        ASSERT_FALSE(shared.empty());
        // A home of root's or this user's, with no configuration in it.
        environment.set("HOME", own.c_str());
    }
    static std::string value(const char* name) {
        const char* text = std::getenv(name);
        return text != nullptr ? text : "(unset)";
    }

    ScopedEnvironment environment;
    std::string own, shared;
};

TEST_F(ConfinedEnvironment, TrustedFoldersStayResolvedOthersAreUnset) {
    const std::string link = place.path() + "/link";
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    environment.set("PIPEWIRE_MODULE_DIR", (link + ":" + own).c_str());
    environment.set("SPA_PLUGIN_DIR", (own + ":" + shared).c_str());
    environment.set("PIPEWIRE_CONFIG_DIR", shared.c_str());
    environment.set("SPA_DATA_DIR", "/tmp");
    environment.set("PIPEWIRE_STATE_DIR", own.c_str());
    environment.set("PIPEWIRE_CONFIG_NAME", "../../../tmp/x.conf");
    environment.set("PIPEWIRE_CONFIG_PREFIX", "client-rt");
    environment.set("SPA_SUPPORT_LIB", "support/../../../tmp/evil");
    confinePipeWireEnvironment(geteuid(), false);
    EXPECT_EQ(value("PIPEWIRE_MODULE_DIR"), own + ":" + own);
    // One folder of a list others could write is enough to drop the list.
    EXPECT_EQ(value("SPA_PLUGIN_DIR"), "(unset)");
    EXPECT_EQ(value("PIPEWIRE_CONFIG_DIR"), "(unset)");
    EXPECT_EQ(value("SPA_DATA_DIR"), "(unset)");
    EXPECT_EQ(value("PIPEWIRE_STATE_DIR"), own);
    EXPECT_EQ(value("PIPEWIRE_CONFIG_NAME"), "(unset)");
    EXPECT_EQ(value("PIPEWIRE_CONFIG_PREFIX"), "client-rt");
    EXPECT_EQ(value("SPA_SUPPORT_LIB"), "(unset)");
    EXPECT_EQ(value("PIPEWIRE_NO_CONFIG"), "(unset)");
}

TEST_F(ConfinedEnvironment, AnotherUsersFoldersAndConfigurationAreNotHonoured) {
    if (!otherUser()) GTEST_SKIP() << "needs root and the user nobody";
    const std::string theirs = place.folder("theirs", 0755, other->first, other->second);
    ASSERT_FALSE(theirs.empty());
    environment.set("PIPEWIRE_MODULE_DIR", theirs.c_str());
    environment.set("SPA_PLUGIN_DIR", theirs.c_str());
    environment.set("PIPEWIRE_CONFIG_DIR", theirs.c_str());
    environment.set("PIPEWIRE_CONFIG_NAME", (theirs + "/client.conf").c_str());
    environment.set("PIPEWIRE_LOG", (own + "/log").c_str());
    // Their configuration folder, as `su` without `-` keeps XDG_CONFIG_HOME.
    environment.set("XDG_CONFIG_HOME", theirs.c_str());
    const std::vector<std::string> changed = confinePipeWireEnvironment(geteuid(), false);
    for (const char* name : {"PIPEWIRE_MODULE_DIR", "SPA_PLUGIN_DIR", "PIPEWIRE_CONFIG_DIR",
                             "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_LOG"}) {
        EXPECT_EQ(value(name), "(unset)") << name;
    }
    EXPECT_EQ(value("PIPEWIRE_NO_CONFIG"), "true");
    EXPECT_EQ(changed.size(), 6U);
    // The same folders are nobody's own, and root's log is not theirs to refuse.
    environment.set("PIPEWIRE_MODULE_DIR", theirs.c_str());
    environment.set("PIPEWIRE_LOG", (theirs + "/log").c_str());
    environment.set("PIPEWIRE_NO_CONFIG", nullptr);
    environment.set("HOME", theirs.c_str());
    confinePipeWireEnvironment(other->first, false);
    EXPECT_EQ(value("PIPEWIRE_MODULE_DIR"), theirs);
    EXPECT_EQ(value("PIPEWIRE_LOG"), theirs + "/log");
    EXPECT_EQ(value("PIPEWIRE_NO_CONFIG"), "(unset)");
}

TEST_F(ConfinedEnvironment, UntrustedConfigurationFolderSkipsTheUsersConfiguration) {
    // XDG_CONFIG_HOME's pipewire folder, or the place it would be made in, others may write.
    environment.set("XDG_CONFIG_HOME", shared.c_str());
    confinePipeWireEnvironment(geteuid(), false);
    EXPECT_EQ(value("PIPEWIRE_NO_CONFIG"), "true");
    environment.set("PIPEWIRE_NO_CONFIG", nullptr);
    environment.set("XDG_CONFIG_HOME", own.c_str());
    confinePipeWireEnvironment(geteuid(), false);
    EXPECT_EQ(value("PIPEWIRE_NO_CONFIG"), "(unset)");
}

TEST_F(ConfinedEnvironment, SetuidProgramHonoursNoneOfThem) {
    environment.set("PIPEWIRE_MODULE_DIR", own.c_str());
    environment.set("SPA_PLUGIN_DIR", own.c_str());
    environment.set("PIPEWIRE_CONFIG_DIR", own.c_str());
    environment.set("PIPEWIRE_CONFIG_NAME", "client.conf");
    environment.set("PIPEWIRE_LOG", (own + "/log").c_str());
    confinePipeWireEnvironment(12345, true);
    for (const char* name : {"PIPEWIRE_MODULE_DIR", "SPA_PLUGIN_DIR", "PIPEWIRE_CONFIG_DIR",
                             "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_LOG"}) {
        EXPECT_EQ(value(name), "(unset)") << name;
    }
    EXPECT_EQ(value("PIPEWIRE_NO_CONFIG"), "true");
}

}  // namespace
}  // namespace linuxcam::testing
