#include "tools/model/import_guard.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

GuardLimits guardLimitsFor(std::uint64_t modelBytes) {
    GuardLimits limits;
#ifndef SV_SANITIZED
    const auto pages = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PHYS_PAGES)));
    const auto pageSize = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PAGESIZE)));
    const std::uint64_t ram = pages * pageSize;
    std::uint64_t bytes = (2ULL << 30) + std::min<std::uint64_t>(modelBytes, 1ULL << 40) * 32;
    if (ram > 0)
        bytes = std::min(bytes, ram / 4 * 3);
    limits.addressSpaceBytes = std::max<std::uint64_t>(bytes, 1ULL << 30);
#endif
    limits.seconds =
        static_cast<unsigned>(120 + std::min<std::uint64_t>(modelBytes / (2ULL << 20), 1000000));
    if (const char* s = std::getenv("SCENETOOL_IMPORT_SECONDS"); s != nullptr) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (end != s && *end == '\0' && v > 0 && v < 100000)
            limits.seconds = static_cast<unsigned>(v);
    }
    return limits;
}

int runGuarded(const std::function<int()>& work, const GuardLimits& limits,
               const std::string& label, std::ostream& err) {
    err.flush();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        err << "scenetool: " << label << ": cannot start the import: " << std::strerror(errno)
            << "\n";
        return 1;
    }
    if (child == 0) {
        if (limits.addressSpaceBytes > 0) {
            const rlimit rl{limits.addressSpaceBytes, limits.addressSpaceBytes};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        const int status = work();
        std::cerr.flush();
        std::exit(status & 0xFF);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    int status = 0;
    bool timedOut = false;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR) {
            err << "scenetool: " << label << ": lost the import: " << std::strerror(errno) << "\n";
            return 1;
        }
        if (!timedOut && std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            ::kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (timedOut) {
        err << "scenetool: " << label << ": the import took longer than " << limits.seconds
            << " s and was stopped\n";
        return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    err << "scenetool: " << label << ": the model library stopped on signal " << sig << " ("
        << (sig == SIGKILL ? "out of memory" : strsignal(sig)) << ") while reading the file\n";
    return 1;
}
