// Runs another program for a benchmark and measures it: wall time, the
// processor time of it and its children, and its own peak memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchrun {

struct Result {
    int status = -1;  // its exit status; -1 when it did not start or end normally
    double wall_s = 0;
    double cpu_s = 0;              // user and system time, its children's included
    double user_s = 0, sys_s = 0;  // the two apart: its own code's, the kernel's for it
    double peak_mb = 0;            // the largest resident set of the process itself
    double anon_mb = 0;            // the most of it that was its own memory, not mapped files (seen while it ran)
};

// A line of a running process's status, in kB; 0 once it is gone.
inline long status_kb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

// Runs `args` (a path, no search) with stdin, stdout and stderr on /dev/null.
// With `watch_memory` the process's own peak is read while it runs (wait4
// would count the peaks of its children too).
inline Result run(const std::vector<std::string>& args, bool watch_memory = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Result r;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    rusage ru{};
    long peak_kb = 0, anon_kb = 0;
    if (watch_memory) {
        siginfo_t info{};
        for (;;) {
            peak_kb = std::max(peak_kb, status_kb(pid, "VmHWM:"));
            anon_kb = std::max(anon_kb, status_kb(pid, "RssAnon:"));
            info.si_pid = 0;
            // Ended, but not yet reaped: its /proc entry says no more.
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    r.user_s = seconds(ru.ru_utime);
    r.sys_s = seconds(ru.ru_stime);
    r.cpu_s = r.user_s + r.sys_s;
    r.peak_mb = watch_memory ? double(peak_kb) / 1024.0 : double(ru.ru_maxrss) / 1024.0;
    r.anon_mb = double(anon_kb) / 1024.0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace benchrun
