// Runs one command and writes to RESULT_FILE what it cost: wall time from fork to exit, user
// and system CPU time and peak resident memory (as wait4 reports them).
// Being tiny, it adds nothing of its own to the child's peak memory, which a
// big parent (an interpreter holding frames) would, through fork.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_timed RESULT_FILE COMMAND [ARG...]\n");
        return 125;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("run_timed: fork");
        return 125;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("run_timed: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("run_timed: wait4");
        return 125;
    }
    const auto end = std::chrono::steady_clock::now();
    const auto wall = end - start;
    const auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        std::perror("run_timed: result file");
        return 125;
    }
    // The clock readings let a probe inside the child place its own stamps.
    const auto ns = [](std::chrono::steady_clock::time_point t) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    std::fprintf(result, "start_ns %lld end_ns %lld\n", ns(start), ns(end));
    std::fprintf(
        result, "status %d wall_us %lld user_us %ld sys_us %ld maxrss_kb %ld\n", code,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()),
        micros(usage.ru_utime), micros(usage.ru_stime), usage.ru_maxrss);
    std::fclose(result);
    return code;
}
