// What of PipeWire this process may trust: the server's socket, and the folders libpipewire
// takes modules, plugins and configuration from. The program runs from cron, from services and
// as root, whose environment may come from another user (`su` without `-` keeps
// XDG_RUNTIME_DIR, XDG_CONFIG_HOME and PIPEWIRE_*): a server or a folder of that user's would
// feed its buffers to root's process, or have root's process load its code.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace linuxcam {

// Whether `path` names a folder that only `user` and root can change: it and every folder
// above it belong to `user` or root and are writable by neither group nor others, as OpenSSH
// checks the paths it trusts. `resolved` receives the path with its symbolic links resolved,
// the one that was checked; `why` says why not.
bool trustedFolder(const std::string& path, uid_t user, std::string* resolved, std::string* why);

// The socket of the server as libpipewire finds it: PIPEWIRE_REMOTE, else "pipewire-0", in
// PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR (an absolute PIPEWIRE_REMOTE as it is; nullptr
// or "" for a variable that is not set); used only when the socket belongs to `user`, and its
// folder too, writable by nobody else. Nothing, with `why`, when there is no such socket.
std::optional<std::string> pipeWireSocket(const char* remote, const char* pipeWireRuntimeDir,
                                          const char* runtimeDir, uid_t user, std::string* why);
// The same, from this process's environment and effective user.
std::optional<std::string> pipeWireSocket(std::string* why = nullptr);

// A socket connected to the server at `path` whose listener runs as `user` (SO_PEERCRED: a
// socket swapped after it was checked is found out), close-on-exec and non-blocking, as
// libpipewire makes its own; -1 with `why` when there is none.
int connectPipeWire(const std::string& path, uid_t user, std::string* why);

// libpipewire's variables that name folders or files, all read by pw_init and pw_context_new.
// Each folder variable (a ':' list for the module and plugin folders) is kept, with its folders
// resolved, only when every folder it names is a trusted one; the others are unset, and so
// is PIPEWIRE_LOG (a file libpipewire writes) when `user` is root. The user's own configuration
// ($XDG_CONFIG_HOME/pipewire, ~/.config/pipewire) is read only when it is trusted too, else
// PIPEWIRE_NO_CONFIG is set (the system's configuration is used). With `secure` (a setuid or
// setgid program, or one with file capabilities: AT_SECURE), none of them is honoured: the
// environment is its caller's. Returns the names it unset or set, for the log.
std::vector<std::string> confinePipeWireEnvironment(uid_t user, bool secure);
// The same for this process: its effective user, and AT_SECURE from the kernel.
std::vector<std::string> confinePipeWireEnvironment();

}  // namespace linuxcam
