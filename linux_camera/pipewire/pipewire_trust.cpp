// Which PipeWire socket and which of libpipewire's folders this process trusts.
#include "linux_camera/pipewire/pipewire_trust.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/unique_fd.h"

namespace linuxcam {
namespace {

// Examples: "/a/b" gives "/a", "/a" gives "/", and "a" with no slash gives "."; a trailing slash
// gives the path without it.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Everything after the last slash: "/run/x" gives "x", and a path without a slash is returned
// whole.
std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// Whether `path` has a ".." step.
bool climbs(const std::string& path) {
    // Walks the '/'-separated steps, the last one after the final slash included: "a/../b" and
    // "a/.." climb, "a..b" and "..." do not.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and "" gives one empty part, which
// trustedFolder then refuses.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The nearest of `path` and the folders above it that exists.
std::string existingAncestor(std::string path) {
    // Uses lstat, so a dangling link counts as existing. Example: when only /home/u exists,
    // /home/u/.config/pipewire yields /home/u; the climb stops at "/" or ".".
    struct stat status {};
    while (lstat(path.c_str(), &status) != 0 && path != "/" && path != ".") path = parentOf(path);
    return path;
}

// The home folder libpipewire looks in: HOME, else the real user's entry.
std::string homeFolder() {
    // A HOME that is set is used even when empty, and the caller then skips it; a failed lookup,
    // including an entry too long for the 16384-byte buffer, also gives an empty string.
    if (const char* home = std::getenv("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return std::string();
}

// Folder variables: each of its folders (a ':' list when `list`) must be trusted.
struct FolderVariable {
    const char* name;
    bool list;
};
constexpr FolderVariable kFolderVariables[] = {
    {"PIPEWIRE_MODULE_DIR", true},  {"SPA_PLUGIN_DIR", true},      {"SPA_DATA_DIR", false},
    {"PIPEWIRE_CONFIG_DIR", false}, {"PIPEWIRE_STATE_DIR", false},
};
// Names joined to trusted folders by libpipewire: a climbing or absolute one leaves them.
constexpr const char* kNameVariables[] = {"PIPEWIRE_CONFIG_NAME", "PIPEWIRE_CONFIG_PREFIX",
                                          "SPA_SUPPORT_LIB"};

}  // namespace

// realpath resolves every link first, so the walk checks the real folders. Each step from the
// folder up to "/" must belong to `user` or root and not be writable by group or others: for
// /run/user/1000 that is /run/user/1000, /run/user, /run and /. A world-writable step such as /tmp
// fails whatever its sticky bit.
bool trustedFolder(const std::string& path, uid_t user, std::string* resolved, std::string* why) {
    if (path.empty()) {
        if (why != nullptr) *why = "an empty folder name";
        return false;
    }
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) {
        if (why != nullptr) *why = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string start = real.get();
    struct stat status {};
    if (stat(start.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        if (why != nullptr) *why = start + ": not a folder";
        return false;
    }
    for (std::string step = start;; step = parentOf(step)) {
        if (lstat(step.c_str(), &status) != 0) {
            if (why != nullptr) *why = step + ": " + std::strerror(errno);
            return false;
        }
        if (status.st_uid != user && status.st_uid != 0) {
            if (why != nullptr) {
                *why = step + " belongs to user " + std::to_string(status.st_uid);
            }
            return false;
        }
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            if (why != nullptr) *why = step + " is writable by others";
            return false;
        }
        if (step == "/") break;
    }
    if (resolved != nullptr) *resolved = start;
    return true;
}

// The name defaults to pipewire-0; an absolute remote is used as given, any other is looked for in
// pipeWireRuntimeDir, or in runtimeDir when that is unset or empty.
std::optional<std::string> pipeWireSocket(const char* remote, const char* pipeWireRuntimeDir,
                                          const char* runtimeDir, uid_t user, std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    const std::string name = empty(remote) ? "pipewire-0" : remote;
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char* folder = !empty(pipeWireRuntimeDir) ? pipeWireRuntimeDir : runtimeDir;
        if (empty(folder)) {
            *why = "no runtime folder (XDG_RUNTIME_DIR) to find " + name + " in";
            return std::nullopt;
        }
        path = std::string(folder) + "/" + name;
    }
    // The socket's folder is the user's own, and nobody else may swap what is in it.
    std::string folder;
    // trustedFolder also accepts root's folders; the socket's own folder must in addition belong
    // to `user` itself.
    if (!trustedFolder(parentOf(path), user, &folder, why)) return std::nullopt;
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || status.st_uid != user) {
        *why = folder + " is not user " + std::to_string(user) + "'s own";
        return std::nullopt;
    }
    // Rebuilt from the resolved folder and checked with lstat, so a link in the socket's place is
    // refused, not followed.
    const std::string socket = folder + "/" + baseOf(path);
    if (lstat(socket.c_str(), &status) != 0) {
        *why = socket + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISSOCK(status.st_mode)) {
        *why = socket + " is not a socket";
        return std::nullopt;
    }
    if (status.st_uid != user) {
        *why = socket + " belongs to user " + std::to_string(status.st_uid);
        return std::nullopt;
    }
    return socket;
}

// Ownership is checked against the effective uid.
std::optional<std::string> pipeWireSocket(std::string* why) {
    return pipeWireSocket(std::getenv("PIPEWIRE_REMOTE"), std::getenv("PIPEWIRE_RUNTIME_DIR"),
                          std::getenv("XDG_RUNTIME_DIR"), geteuid(), why);
}

// sun_path must also hold the terminating NUL, hence the >= test. Every failure path closes the
// socket through UniqueFd; on success the caller owns the returned fd.
int connectPipeWire(const std::string& path, uid_t user, std::string* why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *why = path + ": too long a socket name";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        *why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *why = "cannot connect to " + path + ": " + std::strerror(errno);
        return -1;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof peer) {
        *why = std::string("SO_PEERCRED: ") + std::strerror(errno);
        return -1;
    }
    // SO_PEERCRED reports the server process's own user, so a socket whose file passed every check
    // is still refused when another user's process serves it.
    if (peer.uid != user) {
        *why = "the server at " + path + " runs as user " + std::to_string(peer.uid);
        return -1;
    }
    return fd.release();
}

// In secure mode every folder variable is dropped outright. Otherwise each folder in it must pass
// trustedFolder; the variable is rewritten with the resolved folders, and one failing folder drops
// it whole: "/opt/a:/tmp/b" is dropped because /tmp fails.
std::vector<std::string> confinePipeWireEnvironment(uid_t user, bool secure) {
    std::vector<std::string> changed;
    auto drop = [&](const char* name) {
        if (std::getenv(name) == nullptr) return;
        unsetenv(name);
        changed.push_back(std::string("unset ") + name);
    };
    for (const FolderVariable& variable : kFolderVariables) {
        const char* value = std::getenv(variable.name);
        if (value == nullptr) continue;
        if (secure) {
            drop(variable.name);
            continue;
        }
        const std::vector<std::string> folders =
            variable.list ? split(value) : std::vector<std::string>{value};
        std::string kept;
        bool trusted = true;
        for (const std::string& folder : folders) {
            std::string resolved;
            if (!trustedFolder(folder, user, &resolved, nullptr)) {
                trusted = false;
                break;
            }
            kept += (kept.empty() ? "" : ":") + resolved;
        }
        // The resolved names: a link on the way cannot be turned elsewhere afterwards.
        if (trusted) {
            setenv(variable.name, kept.c_str(), 1);
        } else {
            drop(variable.name);
        }
    }
    for (const char* name : kNameVariables) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        const std::string text = value;
        // Relative names without ".." are kept; absolute ones are kept only when their folder
        // passes trustedFolder.
        if (secure || climbs(text)) {
            drop(name);
        } else if (text[0] == '/') {
            // A file (the configuration's name) or a folder (the others) of its own.
            const std::string folder =
                std::strcmp(name, "PIPEWIRE_CONFIG_NAME") == 0 ? parentOf(text) : text;
            if (!trustedFolder(folder, user, nullptr, nullptr)) drop(name);
        }
    }
    // A log file is written: never where another user's environment says, for root.
    if (secure || user == 0) drop("PIPEWIRE_LOG");

    // The user's own configuration may load modules: it is skipped when another user could
    // have written it.
    const char* noConfig = std::getenv("PIPEWIRE_NO_CONFIG");
    // Only "true" or "1" counts as already set; any other value leaves the check below to run.
    const bool skipped = noConfig != nullptr &&
                         (std::strcmp(noConfig, "true") == 0 || std::strcmp(noConfig, "1") == 0);
    if (!skipped) {
        std::vector<std::string> folders;
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
            folders.push_back(std::string(config) + "/pipewire");
        }
        const std::string home = homeFolder();
        if (!home.empty()) folders.push_back(home + "/.config/pipewire");
        // In secure mode the user's configuration is always skipped; otherwise each candidate
        // folder, or its nearest existing ancestor, must pass.
        bool trusted = !secure;
        for (const std::string& folder : folders) {
            if (!trusted) break;
            // One that does not exist yet is safe when only trusted users could make it.
            trusted = trustedFolder(existingAncestor(folder), user, nullptr, nullptr);
        }
        if (!trusted) {
            setenv("PIPEWIRE_NO_CONFIG", "true", 1);
            changed.emplace_back("set PIPEWIRE_NO_CONFIG");
        }
    }
    // Each entry names one change, such as "unset SPA_PLUGIN_DIR".
    return changed;
}

std::vector<std::string> confinePipeWireEnvironment() {
    // The kernel sets AT_SECURE for a process run setuid, setgid or with gained capabilities.
    return confinePipeWireEnvironment(geteuid(), getauxval(AT_SECURE) != 0);
}

}  // namespace linuxcam
