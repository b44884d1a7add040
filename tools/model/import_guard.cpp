#include "tools/model/import_guard.h"

#include "tools/model/child_output_relay.h"
#include "tools/model/printable_text.h"

#ifdef SV_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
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
#include <string>
#include <thread>

GuardLimits guardLimitsFor(std::uint64_t modelBytes) {
    GuardLimits limits;
    const auto pages = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PHYS_PAGES)));
    const auto pageSize = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PAGESIZE)));
    const std::uint64_t ram = pages * pageSize;
    std::uint64_t bytes = (2ULL << 30) + std::min<std::uint64_t>(modelBytes, 1ULL << 40) * 32;
    if (ram > 0)
        bytes = std::min(bytes, ram / 4 * 3);
    bytes = std::max<std::uint64_t>(bytes, 1ULL << 30);
#ifdef SV_SANITIZED
    limits.residentBytes = bytes + (1ULL << 30);
#else
    limits.addressSpaceBytes = bytes;
#endif
    limits.seconds = static_cast<unsigned>(
        (kImportBaseSeconds +
         std::min<std::uint64_t>((modelBytes + kImportBytesPerSecond - 1) / kImportBytesPerSecond,
                                 1000000)) *
        kImportSlowdown);
    if (const char* s = std::getenv("SCENETOOL_IMPORT_SECONDS"); s != nullptr) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (end != s && *end == '\0' && v > 0 && v < 100000)
            limits.seconds = static_cast<unsigned>(v);
    }
    return limits;
}

namespace {

// The stop signal noted while a StopSignalWatch lives (set by its handler).
volatile std::sig_atomic_t g_interruption = 0;
int g_watchDepth = 0;

void noteInterruption(int sig) {
    g_interruption = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kStopSignals)];

// Resident memory of a process, 0 when it cannot be read.
std::uint64_t residentBytesOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Sets up the child before its work: dies with the parent, no core file,
// its own CPU limit, the address-space limit.
void prepareChild(pid_t parent, const GuardLimits& limits) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent died before the line above
        ::_exit(1);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef SV_SANITIZED
    // Nor through a core handler that ignores the limit (the leak checker of
    // sanitized builds needs the process traceable).
    ::prctl(PR_SET_DUMPABLE, 0);
#endif
    if (limits.seconds > 0) {
        const rlim_t cpu = static_cast<rlim_t>(limits.seconds) + 2;
        const rlimit rl{cpu, cpu + 1};
        ::setrlimit(RLIMIT_CPU, &rl);
    }
    if (limits.addressSpaceBytes > 0) {
        const rlimit rl{limits.addressSpaceBytes, limits.addressSpaceBytes};
        ::setrlimit(RLIMIT_AS, &rl);
    }
    // The stop signals act on the child as by default (the parent's handlers
    // are for the parent).
    for (const int sig : kStopSignals)
        std::signal(sig, SIG_DFL);
}

} // namespace

StopSignalWatch::StopSignalWatch() {
    if (g_watchDepth++ > 0)
        return;
    g_interruption = 0;
    struct sigaction action {};
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a waiting poll() returns at once
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &action, &g_previous[i]);
}

StopSignalWatch::~StopSignalWatch() {
    if (--g_watchDepth > 0)
        return;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

namespace {

// The child's result travels back on a pipe of its own: the status byte, then
// the reason (cut at kReasonBytes, so that the write never waits on a full
// pipe).
constexpr std::size_t kReasonBytes = 4096;

void sendResult(int fd, const StepResult& result) {
    std::string frame(1, static_cast<char>(result.status & 0xFF));
    frame += result.reason.substr(0, kReasonBytes);
    for (std::size_t at = 0; at < frame.size();) {
        const ssize_t n = ::write(fd, frame.data() + at, frame.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += static_cast<std::size_t>(n);
    }
}

// What the child sent before it ended ("" when it sent nothing); the child
// has ended, so what it wrote is all there (the read end does not wait).
std::string receivedResult(int fd) {
    std::string frame;
    char buffer[1024];
    while (frame.size() <= kReasonBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        frame.append(buffer, static_cast<std::size_t>(n));
    }
    return frame.substr(0, kReasonBytes + 1);
}

void closeBoth(const int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

// Which limit made the guard stop the child.
enum class GuardStop { none, signal, time, memory };

// Watches a child against the limits; kills it when one is passed.
struct ChildWatch {
    pid_t child;
    const GuardLimits& limits;
    std::chrono::steady_clock::time_point deadline;
    GuardStop stop = GuardStop::none;

    void check() {
        if (stop != GuardStop::none)
            return;
        if (g_interruption != 0)
            stop = GuardStop::signal;
        else if (std::chrono::steady_clock::now() >= deadline)
            stop = GuardStop::time;
        else if (limits.residentBytes > 0 && residentBytesOf(child) > limits.residentBytes)
            stop = GuardStop::memory;
        if (stop != GuardStop::none)
            ::kill(child, SIGKILL);
    }

    // Passes what the child writes to fd on to relay until it closes fd or
    // is stopped.
    void relayUntilClosed(int fd, ChildOutputRelay& relay) {
        const int pollMs = limits.residentBytes > 0 ? 50 : 1000;
        char buffer[4096];
        for (;;) {
            check();
            if (stop != GuardStop::none)
                return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd pfd{fd, POLLIN, 0};
            const int ready =
                ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left, 0, pollMs)));
            if (ready < 0 && errno != EINTR)
                return;
            if (ready > 0) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    relay.take(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    return; // the child (and anything it started) closed it
            }
        }
    }

    // Reaps the child (still watching: a child that closed its stderr may
    // run on); returns its wait status.
    int reap() {
        int waitStatus = 0;
        for (;;) {
            const pid_t done = ::waitpid(child, &waitStatus, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR))
                return waitStatus;
            check();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

// Why the guard stopped the child, or why the child ended without a result
// of its own (a signal); "" when it ended by itself.
std::string stopReason(GuardStop stop, int waitStatus, const GuardLimits& limits,
                       bool callerDeadline, const ChildOutputRelay& relay) {
    switch (stop) {
    case GuardStop::signal:
        return "the import was interrupted";
    case GuardStop::time:
        return callerDeadline ? std::string("the import was stopped at the time limit")
                              : "the import took longer than " + std::to_string(limits.seconds) +
                                    " s and was stopped";
    case GuardStop::memory:
        return "the import needed more than " + std::to_string(limits.residentBytes >> 20) +
               " MiB of memory and was stopped";
    case GuardStop::none:
        break;
    }
    if (WIFEXITED(waitStatus))
        return {};
    const int sig = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
    if (sig == SIGXCPU)
        return "the import used more than " + std::to_string(limits.seconds) +
               " s of processor time and was stopped";
    if (!relay.held().empty())
        return "the model library stopped on an inconsistent file (" + relay.held() + ")";
    return "the model library stopped on signal " + std::to_string(sig) + " (" +
           (sig == SIGKILL ? std::string("out of memory") : std::string(strsignal(sig))) +
           ") while reading the file";
}

} // namespace

StepResult runGuarded(const std::function<StepResult()>& work, const GuardLimits& limits,
                      const std::string& label, std::ostream& passOn) {
    const std::string name = printableText(label);
    passOn.flush();
    std::fflush(nullptr);
    int pipeFds[2];
    int resultFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {1, name + ": cannot start the import: " + std::strerror(errno)};
    if (::pipe2(resultFds, O_CLOEXEC) != 0) {
        const int error = errno;
        closeBoth(pipeFds);
        return {1, name + ": cannot start the import: " + std::strerror(error)};
    }
    const StopSignalWatch watch;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        closeBoth(pipeFds);
        closeBoth(resultFds);
        return {1, name + ": cannot start the import: " + std::strerror(error)};
    }
    if (child == 0) {
        // Set up before its stderr becomes the pipe: a child whose stderr is
        // the pipe dies with its parent.
        prepareChild(parent, limits);
        ::close(pipeFds[0]);
        ::close(resultFds[0]);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[1]);
        const StepResult result = work();
        std::cerr.flush();
        std::cout.flush();
#ifdef SV_SANITIZED
        // Leaks are looked for now, so that the work's own status is the
        // exit status (the checker's report passes the relay like any other).
        __lsan_do_recoverable_leak_check();
#endif
        sendResult(resultFds[1], result);
        // The caller's exit handlers and static objects are the caller's: the
        // child ends without running them.
        std::fflush(nullptr);
        ::_exit(result.status & 0xFF);
    }
    ::close(pipeFds[1]);
    ::close(resultFds[1]);
    ChildOutputRelay relay(passOn);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    const bool callerDeadline = limits.deadline && *limits.deadline < deadline;
    if (callerDeadline)
        deadline = *limits.deadline;
    ChildWatch watching{child, limits, deadline};
    watching.relayUntilClosed(pipeFds[0], relay);
    ::close(pipeFds[0]);
    relay.finish();
    const int waitStatus = watching.reap();
    const std::string frame = receivedResult(resultFds[0]);
    ::close(resultFds[0]);
    if (const std::string why =
            stopReason(watching.stop, waitStatus, limits, callerDeadline, relay);
        !why.empty())
        return {1, name + ": " + why};
    const int status = WEXITSTATUS(waitStatus);
    // The reason counts when the child sent it for the status it ended with.
    if (!frame.empty() && static_cast<unsigned char>(frame[0]) == status)
        return {status, frame.substr(1)};
    return {status};
}

int guardInterruption() {
    return g_interruption;
}

void endByGuardSignal() {
    const int sig = g_interruption;
    if (sig == 0)
        return;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    ::_exit(128 + sig);
}
