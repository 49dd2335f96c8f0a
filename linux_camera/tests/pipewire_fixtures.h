// Fixtures of the PipeWire trust tests: folders in a place only root and this user can change
// (a test's folders are otherwise under /tmp, which everyone may write), listening sockets run
// by a user of the test's choice in a child process, and the user `nobody`.
#pragma once

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux_camera/pipewire/pipewire_trust.h"
#include "platform/unique_fd.h"

namespace linuxcam::testing {

// The user and group of `nobody`, if this machine has one.
inline std::optional<std::pair<uid_t, gid_t>> nobody() {
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr) return std::nullopt;
    return std::make_pair(entry->pw_uid, entry->pw_gid);
}

// A fresh folder whose every step up to "/" only root and this user can change: under /run
// for root, else under HOME; removed with all in it afterwards. valid() is false when this
// machine has no such place.
class TrustedPlace {
  public:
    TrustedPlace() {
        for (const char* base : {geteuid() == 0 ? "/run" : std::getenv("HOME")}) {
            if (base == nullptr || !trustedFolder(base, geteuid(), nullptr, nullptr)) continue;
            std::string pattern = std::string(base) + "/escapi-pw-test-XXXXXX";
            if (mkdtemp(pattern.data()) == nullptr) continue;
            chmod(pattern.c_str(), 0755);
            path_ = pattern;
            return;
        }
    }
    ~TrustedPlace() {
        if (!path_.empty()) {
            const std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) std::perror("rm");
        }
    }
    TrustedPlace(const TrustedPlace&) = delete;
    TrustedPlace& operator=(const TrustedPlace&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // A new folder `name` in it with `mode`, belonging to `owner` (chown: root only).
    std::string folder(const std::string& name, mode_t mode, uid_t owner = geteuid(),
                       gid_t group = getegid()) const {
        const std::string made = path_ + "/" + name;
        if (mkdir(made.c_str(), mode) != 0 || chmod(made.c_str(), mode) != 0 ||
            chown(made.c_str(), owner, group) != 0) {
            return std::string();
        }
        return made;
    }

  private:
    std::string path_;
};

// A listening socket at `path` whose file belongs to `fileOwner` and whose server (the process
// that listens) runs as `server`, in a child process: a server that accepts and never answers,
// as a hung one. connections() lists the user of each client that connected, by SO_PEERCRED.
class Listener {
  public:
    Listener(const std::string& path, std::pair<uid_t, gid_t> fileOwner,
             std::pair<uid_t, gid_t> server) {
        int ready[2];
        int clients[2];
        if (pipe(ready) != 0 || pipe(clients) != 0) return;
        clients_.reset(clients[0]);
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            clients_.reset();
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            const bool listening =
                fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                (fileOwner.first == geteuid() ||
                 chown(path.c_str(), fileOwner.first, fileOwner.second) == 0) &&
                (server.second == getegid() ||
                 setresgid(server.second, server.second, server.second) == 0) &&
                (server.first == geteuid() ||
                 setresuid(server.first, server.first, server.first) == 0) &&
                listen(fd, 8) == 0;
            const char state = listening ? 'y' : 'n';
            if (write(ready[1], &state, 1) != 1 || !listening) _exit(1);
            close(ready[1]);
            for (;;) {
                const int client = accept(fd, nullptr, nullptr);
                if (client < 0) continue;
                ucred peer{};
                socklen_t length = sizeof peer;
                getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length);
                if (write(clients[1], &peer.uid, sizeof peer.uid) != sizeof peer.uid) _exit(1);
                // Kept open and never answered.
            }
        }
        close(ready[1]);
        close(clients[1]);
        char state = 'n';
        ready_ = read(ready[0], &state, 1) == 1 && state == 'y';
        close(ready[0]);
    }
    ~Listener() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ready() const { return ready_; }

    // The users of the clients that connected so far (waiting up to `waitMs` for the first).
    std::vector<uid_t> connections(int waitMs = 200) {
        for (;;) {
            pollfd poll{clients_.get(), POLLIN, 0};
            if (::poll(&poll, 1, seen_.empty() ? waitMs : 50) <= 0) break;
            uid_t uid = 0;
            if (read(clients_.get(), &uid, sizeof uid) != sizeof uid) break;
            seen_.push_back(uid);
        }
        return seen_;
    }

  private:
    pid_t child_ = -1;
    platform::UniqueFd clients_;  // the users of the clients, as the server reads them
    bool ready_ = false;
    std::vector<uid_t> seen_;
};

}  // namespace linuxcam::testing
