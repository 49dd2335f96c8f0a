// Process and folder handling for the end-to-end tests (POSIX host).
#include "program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    if (!out) throw std::runtime_error("cannot write " + to);
    chmod(to.c_str(), 0755);
}

void removeTree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st {};
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                removeTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

const Target& Target::current() {
    static const Target target = [] {
        Target t;
        t.program = envOr("SNAPSHOT_E2E_PROGRAM", SNAPSHOT_E2E_DEFAULT_PROGRAM);
        t.runner = splitWords(envOr("SNAPSHOT_E2E_RUNNER", ""));
        t.libraries = envOr("SNAPSHOT_E2E_LIBRARIES", SNAPSHOT_E2E_DEFAULT_LIBRARIES);
        t.libraryName = envOr("SNAPSHOT_E2E_LIBRARY_NAME", "libescapi.so");
        return t;
    }();
    return target;
}

Sandbox::Sandbox() {
    std::string pattern = envOr("TMPDIR", "/tmp") + "/snapshot-e2e-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = buffer.data();
    bin_ = root_ + "/bin";
    work_ = root_ + "/work";
    mkdir(bin_.c_str(), 0755);
    mkdir(work_.c_str(), 0755);
    const Target& target = Target::current();
    program_ = bin_ + "/" + baseName(target.program);
    copyFile(target.program, program_);
    env_["VCAM_LOG"] = "calls.log";
}

Sandbox::~Sandbox() {
    for (const std::string& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
    removeTree(root_);
}

void Sandbox::openToOthers() const {
    chmod(root_.c_str(), 0755);
    chmod(work_.c_str(), 0777);
}

void Sandbox::runAs(unsigned uid, unsigned gid) {
    uid_ = static_cast<int>(uid);
    gid_ = static_cast<int>(gid);
    openToOthers();
}

int Sandbox::mountSmallDisk(const std::string& name, std::uint64_t bytes) {
    const std::string path = workPath(name);
    mkdir(path.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return errno;
    mounts_.push_back(path);
    return 0;
}

void Sandbox::installLibrary(const std::string& variant, bool inWorkFolder) {
    const Target& target = Target::current();
    const std::string from =
        target.libraries + (variant.empty() ? "" : "/" + variant) + "/" + target.libraryName;
    copyFile(from, (inWorkFolder ? work_ : bin_) + "/" + target.libraryName);
}

RunResult Sandbox::run(const std::vector<std::string>& args) const {
    return runWith(args, 0, false);
}

RunResult Sandbox::runInterruptedWhenHiddenFileAppears(const std::vector<std::string>& args,
                                                       int signal, bool ignored) const {
    return runWith(args, signal, ignored);
}

bool Sandbox::hasHiddenFile() const {
    for (const std::string& name : workFiles()) {
        if (name[0] == '.') return true;
    }
    return false;
}

void Sandbox::waitForHiddenFileThenSignal(int pid, int signal) const {
    // inotify wakes this process the moment the file is made, which polling
    // the folder under a loaded machine can miss.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, work_.c_str(), IN_CREATE) < 0) {
        if (watch >= 0) close(watch);
        return;
    }
    for (int waited = 0; waited < 20000; waited += 10) {
        if (hasHiddenFile()) {
            kill(pid, signal);
            break;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            break;  // the program ended first
        }
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    close(watch);
}

namespace {

// A limit in rlimit's own width: on a 32-bit system (armhf) rlim_t is 32
// bits, and a cap beyond what it holds is no cap.
rlim_t limitValue(std::uint64_t bytes) {
    return bytes >= std::numeric_limits<rlim_t>::max() ? RLIM_INFINITY : static_cast<rlim_t>(bytes);
}

}  // namespace

RunResult Sandbox::runWith(const std::vector<std::string>& args, int interruptSignal,
                           bool ignored) const {
    std::vector<std::string> argv = Target::current().runner;
    argv.push_back(program_);
    argv.insert(argv.end(), args.begin(), args.end());

    // The child sees this process's environment without anything that could
    // point the program at another capture library, plus the case's settings.
    std::vector<std::string> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("VCAM_", 0) == 0) continue;
        envp.push_back(entry);
    }
    for (const auto& [name, value] : env_) envp.push_back(name + "=" + value);
#ifdef SNAPSHOT_E2E_SANITIZED
    // The sanitizer runtime intercepts dlopen, so the loader applies its own
    // RUNPATH instead of the program's $ORIGIN; point the search at bin/ the
    // way $ORIGIN would.
    if (Target::current().runsNatively() && env_.count("LD_LIBRARY_PATH") == 0) {
        envp.push_back("LD_LIBRARY_PATH=" + bin_);
    }
#endif

    std::vector<char*> cargv, cenvp;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envp) cenvp.push_back(e.data());
    cenvp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        if (chdir(work_.c_str()) != 0) _exit(126);
        // Start the program as a shell in the foreground would, whatever
        // this test process inherited (a background job ignores SIGINT).
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) std::signal(sig, SIG_DFL);
        if (ignored) std::signal(interruptSignal, SIG_IGN);
        for (int sig : ignoredSignals_) std::signal(sig, SIG_IGN);
        // No core files: a program ended by a signal must leave only what it wrote.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (fileSizeLimit_ != 0) {
            const rlimit limit{limitValue(fileSizeLimit_), limitValue(fileSizeLimit_)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (uid_ >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid_)) != 0 ||
                          setuid(static_cast<uid_t>(uid_)) != 0)) {
            _exit(126);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (addressSpaceLimit_ != 0) {
            const rlimit limit{limitValue(addressSpaceLimit_), limitValue(addressSpaceLimit_)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        execvpe(cargv[0], cargv.data(), cenvp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (interruptSignal != 0) waitForHiddenFileThenSignal(pid, interruptSignal);
    RunResult result;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.output.erase(std::remove(result.output.begin(), result.output.end(), '\r'),
                        result.output.end());
    return result;
}

bool Sandbox::exists(const std::string& name) const {
    struct stat st {};
    return stat(workPath(name).c_str(), &st) == 0;
}

std::string Sandbox::read(const std::string& name) const {
    std::ifstream in(workPath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Sandbox::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(workPath(name), std::ios::binary) << bytes;
}

void Sandbox::writeFrames(const std::string& name, const std::vector<std::uint32_t>& words) const {
    std::string bytes;
    for (std::uint32_t w : words) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(w >> shift));
    }
    write(name, bytes);
}

std::vector<std::string> Sandbox::workFiles(const std::string& folder) const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.empty() ? work_.c_str() : workPath(folder).c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Sandbox::callLog() const {
    std::istringstream in(read("calls.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

RunResult snapshotOfFixedFrame(Sandbox& box, const std::vector<std::uint32_t>& words,
                               const std::string& file, unsigned width, unsigned height) {
    box.installLibrary();
    box.writeFrames("frame.raw", words);
    box.setEnv("VCAM_FRAME_FILE", "frame.raw");
    box.setEnv("VCAM_NO_DELAY", "1");
    return box.run({file, "0", std::to_string(width), std::to_string(height)});
}

std::string echoLine(const std::string& file, unsigned width, unsigned height) {
    return "Args: " + file + " - 0 - " + std::to_string(width) + " - " + std::to_string(height) +
           "\n";
}

}  // namespace e2e
